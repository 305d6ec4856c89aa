// NTS key exchange answers: the bytes as they arrive over TLS, in pieces of
// sizes the input chooses. Where the answer ends does not depend on how it
// was cut; a session comes only from an answer that ends with an empty End
// of Message record and nothing after it, with everything in it in bounds: one
// to eight cookies of 1 to 1024 bytes, a port other than 0, a server name of
// printable ASCII.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "net/Nts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // First byte: the size of the pieces the answer arrives in (1 to 256).
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  TNtsKeAnswerScan whole;
  const std::size_t end = whole.Feed(bytes);
  TNtsKeAnswerScan scan;
  std::string arrived;
  std::size_t found = 0;
  for (std::size_t at = 0; at < bytes.size() && found == 0; at += piece) {
    arrived += bytes.substr(at, piece);
    found = scan.Feed(arrived);
  }
  FUZZ_CHECK(found == end, "the end of the answer does not depend on how it arrived");
  FUZZ_CHECK(end <= bytes.size(), "the end lies within what arrived");
  if (end == 0) return 0;

  const std::string answer = bytes.substr(0, end);
  TNtsSession session;
  if (ParseNtsKeRecords(answer, session) != TNtsFailure::None) return 0;
  FUZZ_CHECK(end >= 4 && (static_cast<unsigned char>(answer[end - 4]) & 0x7F) == 0 &&
                 answer.compare(end - 3, 3, std::string(3, '\0')) == 0,
             "a usable answer ends with an empty End of Message record");
  FUZZ_CHECK(!session.cookies.empty() && session.cookies.size() <= TNtsClient::kCookiesKept,
             "one to eight cookies");
  for (const std::string& cookie : session.cookies) {
    FUZZ_CHECK(!cookie.empty() && cookie.size() <= 1024, "a cookie of 1 to 1024 bytes");
  }
  FUZZ_CHECK(session.ntpPort != 0, "a port other than 0");
  FUZZ_CHECK(session.ntpHost.size() <= 255, "a server name of at most 255 bytes");
  for (const char ch : session.ntpHost) {
    FUZZ_CHECK(ch > ' ' && ch <= '~', "a server name of printable ASCII");
  }
  // Bytes after End of Message make the whole answer unusable.
  if (end < bytes.size()) {
    TNtsSession other;
    FUZZ_CHECK(ParseNtsKeRecords(bytes, other) != TNtsFailure::None,
               "nothing may follow End of Message");
  }
  return 0;
}
