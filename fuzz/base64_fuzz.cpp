// Base64: the decoder agrees with a plain reference decoder written from the
// rules in Base64.h (whole groups of four, then the leftover), the encoder
// gives the canonical form, and both round trips hold: bytes -> text -> the
// same bytes, and canonical text -> bytes -> the same text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "platform/Base64.h"

namespace {

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string ReferenceDecode(std::string_view text) {
  std::vector<std::uint32_t> s;
  for (const char c : text) {
    if (c == '=') break;
    const int v = SextetOf(c);
    if (v >= 0) s.push_back(static_cast<std::uint32_t>(v));
  }
  std::string out;
  std::size_t i = 0;
  for (; i + 4 <= s.size(); i += 4) {
    const std::uint32_t v = s[i] << 18 | s[i + 1] << 12 | s[i + 2] << 6 | s[i + 3];
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }
  const std::size_t rest = s.size() - i;  // 1 leftover gives nothing
  if (rest >= 2) out += static_cast<char>(s[i] << 2 | s[i + 1] >> 4);
  if (rest == 3) out += static_cast<char>((s[i + 1] & 15) << 4 | s[i + 2] >> 2);
  return out;
}

// Canonical text: alphabet only, length a multiple of four, "=" or "==" only
// at the end, and the bits a padded group does not use all zero.
bool IsCanonical(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    if (SextetOf(text[i]) < 0) return false;
  }
  if (pad == 0) return true;
  const int last = SextetOf(text[text.size() - pad - 1]);
  return pad == 1 ? (last & 3) == 0 : (last & 15) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string decoded = DecodeBase64(input);
  FUZZ_CHECK(decoded == ReferenceDecode(input), "decoder agrees with the reference decoder");

  const std::string encoded = EncodeBase64(input);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4, "encoding length");
  FUZZ_CHECK(IsCanonical(encoded), "encoding is canonical");
  FUZZ_CHECK(DecodeBase64(encoded) == input, "bytes -> text -> bytes");

  if (IsCanonical(input)) {
    FUZZ_CHECK(EncodeBase64(decoded) == input, "canonical text -> bytes -> text");
  }
  return 0;
}
