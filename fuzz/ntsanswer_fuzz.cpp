// Answers of an authenticated (NTS) exchange. The harness holds the keys of
// a session and seals one genuine answer with them; the input is either a
// datagram of its own (first byte even) or a change laid over the genuine
// answer (odd: the bytes are XORed onto it, any excess appended). Whatever
// the datagram, it counts as authentic only when its header and the fields
// before its authenticator are the genuine answer's and the encrypted
// fields open to the genuine ones: no time is ever taken from anything else.
// The cookies taken are then exactly the genuine answer's.
#include <nettle/siv-cmac.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "net/Nts.h"

namespace {

void PutU16(std::string& b, unsigned v) {
  b.push_back(static_cast<char>(v >> 8));
  b.push_back(static_cast<char>(v & 0xFF));
}

void PutField(std::string& b, unsigned type, const std::string& body) {
  PutU16(b, type);
  PutU16(b, static_cast<unsigned>(4 + body.size()));  // bodies here are multiples of 4
  b += body;
}

struct TGenuine {
  std::vector<std::uint8_t> key = std::vector<std::uint8_t>(32);
  std::string id = std::string(32, '\0');
  std::string cookie = "a cookie of the server, 32 bytes";
  std::string answer;
  std::size_t authStart = 0;
  std::string plain;
};

const TGenuine& Genuine() {
  static const TGenuine g = [] {
    TGenuine t;
    for (std::size_t i = 0; i < t.key.size(); ++i) t.key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < t.id.size(); ++i) t.id[i] = static_cast<char>(0xA0 + i);
    std::string header(48, '\0');
    header[0] = 0x24;  // leap 0, version 4, server
    header[1] = 2;     // stratum
    for (int i = 24; i < 48; ++i) header[i] = static_cast<char>(0x10 + i);
    t.answer = header;
    PutField(t.answer, 0x0104, t.id);
    t.authStart = t.answer.size();
    PutField(t.plain, 0x0204, t.cookie);
    const std::string nonce(16, '\x5A');
    std::string sealed(SIV_DIGEST_SIZE + t.plain.size(), '\0');
    siv_cmac_aes128_ctx ctx;
    siv_cmac_aes128_set_key(&ctx, t.key.data());
    siv_cmac_aes128_encrypt_message(
        &ctx, nonce.size(), reinterpret_cast<const std::uint8_t*>(nonce.data()), t.answer.size(),
        reinterpret_cast<const std::uint8_t*>(t.answer.data()), sealed.size(),
        reinterpret_cast<std::uint8_t*>(sealed.data()),
        reinterpret_cast<const std::uint8_t*>(t.plain.data()));
    std::string auth;
    PutU16(auth, static_cast<unsigned>(nonce.size()));
    PutU16(auth, static_cast<unsigned>(sealed.size()));
    auth += nonce + sealed;
    PutField(t.answer, 0x0404, auth);
    return t;
  }();
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const TGenuine& g = Genuine();
  std::string plain;
  static const bool genuineOpens =
      OpenNtsAnswer(g.answer, g.id, g.key, plain) == TNtsFailure::None && plain == g.plain;
  FUZZ_CHECK(genuineOpens, "the genuine answer is authentic");

  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string datagram;
  if (data[0] & 1) {
    datagram = g.answer;
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (i < datagram.size()) {
        datagram[i] = static_cast<char>(datagram[i] ^ input[i]);
      } else {
        datagram.push_back(input[i]);
      }
    }
  } else {
    datagram = input;
  }

  plain.clear();
  const TNtsFailure result = OpenNtsAnswer(datagram, g.id, g.key, plain);
  if (result != TNtsFailure::None) {
    FUZZ_CHECK(result == TNtsFailure::Forged || result == TNtsFailure::WrongIdentifier ||
                   result == TNtsFailure::Refused,
               "a rejected answer is forged, another request's or a refusal");
    return 0;
  }
  FUZZ_CHECK(datagram.compare(0, g.authStart, g.answer, 0, g.authStart) == 0,
             "an authentic answer has the genuine header and fields");
  FUZZ_CHECK(plain == g.plain, "an authentic answer opens to the genuine fields");
  std::deque<std::string> cookies;
  TakeNtsCookies(plain, cookies);
  FUZZ_CHECK(cookies.size() == 1 && cookies.front() == g.cookie, "the genuine cookie is taken");
  return 0;
}
