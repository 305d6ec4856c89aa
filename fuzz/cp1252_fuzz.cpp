// Windows-1252 <-> UTF-8, the conversion every text takes on its way to a
// widget and back: every byte string survives Windows-1252 -> UTF-8 ->
// Windows-1252 and gives well-formed UTF-8 on the way; any byte string read
// as UTF-8 comes back as its characters, each one the code page lacks (and
// each broken sequence) as '?'.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "locale/Locale.h"

namespace {

// The code page's characters at 0x80..0x9F; the five bytes it leaves open
// stand for the C1 control of the same number.
constexpr char32_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

bool InCodePage(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return true;
  for (const char32_t h : kHigh)
    if (h == cp) return true;
  return false;
}

// Length of the well-formed sequence at text[i], or 0 when it is broken there.
std::size_t SequenceAt(std::string_view text, std::size_t i) {
  for (std::size_t n = 1; n <= 4 && i + n <= text.size(); ++n) {
    if (IsUtf8(text.substr(i, n))) return n;
  }
  return 0;
}

char32_t CodePoint(std::string_view seq) {
  const auto b = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 1) return b;
  char32_t cp = b & (0x7F >> seq.size());
  for (std::size_t k = 1; k < seq.size(); ++k) cp = cp << 6 | (seq[k] & 0x3F);
  return cp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string utf8 = Cp1252ToUtf8(input);
  FUZZ_CHECK(IsUtf8(utf8), "Windows-1252 -> UTF-8 is well-formed");
  FUZZ_CHECK(Utf8ToCp1252(utf8) == input, "Windows-1252 -> UTF-8 -> Windows-1252");

  const std::string ansi = Utf8ToCp1252(input);
  FUZZ_CHECK(ansi.size() <= size, "UTF-8 -> Windows-1252 never grows");
  if (IsUtf8(input)) {
    // Each character stands for itself or for '?'.
    std::string expected;
    for (std::size_t i = 0; i < size;) {
      const std::size_t n = SequenceAt(input, i);
      const char32_t cp = CodePoint(input.substr(i, n));
      expected += InCodePage(cp) ? input.substr(i, n) : "?";
      i += n;
    }
    FUZZ_CHECK(Cp1252ToUtf8(ansi) == expected, "UTF-8 -> Windows-1252 -> UTF-8");
  } else {
    FUZZ_CHECK(ansi.find('?') != std::string::npos, "a broken sequence shows as '?'");
  }
  return 0;
}
