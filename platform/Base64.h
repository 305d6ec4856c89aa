// Base64 with the standard alphabet and "=" padding, as used by the server
// list. Decoding never fails: characters outside the alphabet (line breaks,
// blanks, anything else) are skipped, the first "=" ends the data, and the
// bits of a trailing incomplete group that do not fill a whole byte are
// dropped (a lone leftover character gives nothing).
#pragma once

#include <string>
#include <string_view>

// The encoding of bytes, padded with "=" to a multiple of four characters.
std::string EncodeBase64(std::string_view bytes);
// The bytes text stands for; malformed input decodes by the rules above.
std::string DecodeBase64(std::string_view text);
// Whether text is base64 with nothing else in it: not empty, only characters
// of the alphabet, a length that is a multiple of four, and "=" only as the
// last one or two characters.
bool IsStrictBase64(std::string_view text);
