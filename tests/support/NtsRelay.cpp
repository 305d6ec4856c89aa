/*
 * Test tools that sit on loopback between a client and a real NTP or NTS key exchange server, plus
 * helpers that take an NTS answer apart. TUdpRelay forwards each datagram from its front socket to
 * the server over a connected back socket on its own thread. It passes each answer through alter
 * and can send a stray datagram first. TTcpDelayRelay accepts one connection at a time, waits,
 * then copies bytes both ways. FindAuthenticator walks the extension fields after the 48-byte
 * header, and NtsTagOffset, WithoutNtsAuthenticator and ResealNtsAnswer build on it;
 * ResealNtsAnswer opens and reseals the authenticator with Siv.
 */
#include "support/NtsRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace {

constexpr std::size_t kHeader = 48;
constexpr unsigned kAuthenticator = 0x0404;
constexpr int kTagLength = 16;

// Big-endian 16-bit read; the caller must ensure at + 1 is inside b.
unsigned U16(const std::string &b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]);
}

// The authenticator field: where it starts, and its nonce and sealed parts.
struct Authenticator {
  // start stays npos when no usable authenticator was found, and callers test only that.
  std::size_t start = std::string::npos;
  std::size_t nonceAt = 0, nonceLength = 0, sealedAt = 0, sealedLength = 0;
};

// Each extension field holds a 2-byte type, then a 2-byte length counting the whole field, then a
// body. The authenticator's body opens with the nonce and sealed lengths. For example, a field at
// 48 with length 40 moves the walk to 88.
Authenticator FindAuthenticator(const std::string &packet) {
  Authenticator a;
  std::size_t at = kHeader;
  while (at + 8 <= packet.size()) {
    const unsigned length = U16(packet, at + 2);
    if (U16(packet, at) == kAuthenticator) {
      a.nonceLength = U16(packet, at + 4);
      a.sealedLength = U16(packet, at + 6);
      a.nonceAt = at + 8;
      // The nonce is padded to a multiple of 4, so a nonce of 16 puts sealedAt 16 bytes after
      // nonceAt, and a nonce of 18 puts it 20 bytes after.
      a.sealedAt = a.nonceAt + ((a.nonceLength + 3) & ~std::size_t{3});
      // A sealed part running past the packet, or holding no more than the tag, counts as no
      // authenticator.
      if (a.sealedAt + a.sealedLength > packet.size() || a.sealedLength <= kTagLength) return {};
      a.start = at;
      return a;
    }
    // A length below 4 would not move past the field's own header, so the walk stops instead of
    // looping.
    if (length < 4) break;
    at += length;
  }
  return a;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using Cipher = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;

const unsigned char *Bytes(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

// AES-SIV with the packet before the authenticator and the nonce as the two
// associated data items; sealed is the tag followed by the ciphertext.
bool Siv(bool encrypt, const std::vector<std::uint8_t> &key, const std::string &ad,
         const std::string &nonce, const std::string &in, std::string &out) {
  Cipher cipher(EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr), EVP_CIPHER_free);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!cipher || !ctx) return false;
  int len = 0;
  if (encrypt) {
    // SIV output is laid out as tag then ciphertext, with ciphertext as long as plaintext, so out
    // has 16 + in.size() bytes.
    out.assign(kTagLength + in.size(), '\0');
    auto *body = reinterpret_cast<unsigned char *>(out.data()) + kTagLength;
    // The two updates with a null output pass ad and then nonce as associated data, in that order.
    // The tag can only be read after Final.
    return EVP_EncryptInit_ex2(ctx.get(), cipher.get(), key.data(), nullptr, nullptr) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(ad), static_cast<int>(ad.size())) ==
               1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(nonce),
                             static_cast<int>(nonce.size())) == 1 &&
           EVP_EncryptUpdate(ctx.get(), body, &len, Bytes(in), static_cast<int>(in.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagLength, out.data()) == 1;
  }
  // Callers pass sealed parts longer than the tag, which FindAuthenticator guarantees. The tag is
  // set before Final, and Final fails when it does not match, so a wrong key or changed data gives
  // false.
  std::string tag = in.substr(0, kTagLength);
  const std::string body = in.substr(kTagLength);
  out.assign(body.size(), '\0');
  auto *plain = reinterpret_cast<unsigned char *>(out.data());
  return EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key.data(), nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagLength, tag.data()) == 1 &&
         EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(ad), static_cast<int>(ad.size())) == 1 &&
         EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(nonce),
                           static_cast<int>(nonce.size())) == 1 &&
         EVP_DecryptUpdate(ctx.get(), plain, &len, Bytes(body), static_cast<int>(body.size())) ==
             1 &&
         EVP_DecryptFinal_ex(ctx.get(), plain + len, &len) == 1;
}

}  // namespace

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. On failure
// the descriptor is still returned, possibly -1, with port 0.
int LoopbackSocket(int type, std::uint16_t &port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    port = 0;
    return fd;
  }
  port = ntohs(a.sin_port);
  return fd;
}

TUdpRelay::TUdpRelay(std::uint16_t serverPort, Alter alter, Stray stray)
    : alter_(std::move(alter)), stray_(std::move(stray)) {
  front_ = LoopbackSocket(SOCK_DGRAM, port_);
  std::uint16_t ignored;
  back_ = LoopbackSocket(SOCK_DGRAM, ignored);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(serverPort);
  // Connecting back_ fixes its peer, so plain send and recv reach only the server.
  connect(back_, reinterpret_cast<sockaddr *>(&to), sizeof to);
  // The thread starts last because Run uses both sockets at once.
  thread_ = std::thread([this] { Run(); });
}

TUdpRelay::~TUdpRelay() {
  // Run sees stop_ within one 50 ms poll, or up to 2 s while waiting for an answer. The join comes
  // before the closes, so Run never touches a closed socket.
  stop_ = true;
  thread_.join();
  close(front_);
  close(back_);
}

void TUdpRelay::Run() {
  char buffer[4096];
  // Requests are handled one at a time; a request arriving while an answer is awaited waits in the
  // front socket's queue. index advances only when an answer arrives.
  for (int index = 0; !stop_;) {
    pollfd p{front_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    sockaddr_in client{};
    socklen_t len = sizeof client;
    const ssize_t n =
        recvfrom(front_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&client), &len);
    if (n <= 0) continue;
    // A request is counted on receipt, even if the server never answers it.
    ++requests_;
    const std::string request(buffer, static_cast<std::size_t>(n));
    send(back_, buffer, static_cast<std::size_t>(n), 0);
    pollfd q{back_, POLLIN, 0};
    // With no answer within 2 s, the request is dropped and the client gets nothing.
    if (poll(&q, 1, 2000) <= 0) continue;
    const ssize_t m = recv(back_, buffer, sizeof buffer, 0);
    if (m <= 0) continue;
    const std::string answer = alter_(std::string(buffer, static_cast<std::size_t>(m)), index++);
    if (stray_) {
      const std::string stray = stray_(request, answer);
      sendto(front_, stray.data(), stray.size(), 0, reinterpret_cast<sockaddr *>(&client), len);
      // The pause keeps the stray ahead of the answer at the client.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sendto(front_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&client), len);
  }
}

TTcpDelayRelay::TTcpDelayRelay(std::uint16_t serverPort, int delayMs)
    : serverPort_(serverPort), delayMs_(delayMs) {
  listen_ = LoopbackSocket(SOCK_STREAM, port_);
  listen(listen_, 4);
  thread_ = std::thread([this] { Run(); });
}

TTcpDelayRelay::~TTcpDelayRelay() {
  stop_ = true;
  thread_.join();
  close(listen_);
}

void TTcpDelayRelay::Run() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int front = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (front < 0) continue;
    // The delay runs in 10 ms steps so that stop_ can cut it short. A delay of 25 ms waits 30 ms.
    for (int waited = 0; waited < delayMs_ && !stop_; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The server is reached only after the delay, so it sees nothing before then.
    const int back = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(serverPort_);
    if (connect(back, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
      // Both ways until either side closes.
      char buffer[4096];
      // A read of 0 or an error, or a short write, ends the copying in both directions.
      for (bool open = true; open && !stop_;) {
        pollfd both[2] = {{front, POLLIN, 0}, {back, POLLIN, 0}};
        if (poll(both, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (!(both[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = read(both[i].fd, buffer, sizeof buffer);
          open = n > 0 && write(both[1 - i].fd, buffer, static_cast<std::size_t>(n)) == n;
        }
      }
    }
    // When connect failed, the client's connection is simply closed.
    close(back);
    close(front);
  }
}

std::string NtsNakFor(const std::string &request) {
  std::string nak(kHeader, '\0');
  nak[0] = 0x24;  // leap 0, version 4, mode 4 (server); stratum 0
  nak.replace(12, 4, "NTSN");
  // The request's transmit timestamp (bytes 40 to 47) becomes the origin timestamp (bytes 24 to
  // 31), which the client matches against.
  if (request.size() >= kHeader) nak.replace(24, 8, request.substr(40, 8));
  // The request's unique identifier, the field right after the header.
  if (request.size() >= kHeader + 4 && U16(request, kHeader) == 0x0104) {
    // The field is copied whole using its own length, and substr clips a length that runs past the
    // request.
    nak += request.substr(kHeader, U16(request, kHeader + 2));
  }
  return nak;
}

std::size_t NtsTagOffset(const std::string &answer) {
  const Authenticator a = FindAuthenticator(answer);
  return a.start == std::string::npos ? a.start : a.sealedAt;
}

std::string WithoutNtsAuthenticator(const std::string &answer) {
  // With no authenticator, start is npos and substr returns the whole answer.
  return answer.substr(0, FindAuthenticator(answer).start);
}

std::string ResealNtsAnswer(const std::string &answer, const std::vector<std::uint8_t> &key,
                            const std::function<void(std::string &header)> &edit) {
  const Authenticator a = FindAuthenticator(answer);
  if (a.start == std::string::npos) return {};
  const std::string nonce = answer.substr(a.nonceAt, a.nonceLength);
  std::string plain;
  // Opening first checks that key really seals this answer; with any other key the result is
  // empty.
  if (!Siv(false, key, answer.substr(0, a.start), nonce, answer.substr(a.sealedAt, a.sealedLength),
           plain)) {
    return {};
  }
  std::string header = answer.substr(0, kHeader);
  edit(header);
  // The offsets found in answer are reused on changed, which holds only while edit keeps the
  // header at 48 bytes.
  std::string changed = header + answer.substr(kHeader);
  std::string sealed;
  // The reseal uses the same nonce and plaintext over the edited prefix. The size check keeps the
  // replace from changing the packet's length.
  if (!Siv(true, key, changed.substr(0, a.start), nonce, plain, sealed) ||
      sealed.size() != a.sealedLength) {
    return {};
  }
  changed.replace(a.sealedAt, a.sealedLength, sealed);
  return changed;
}
