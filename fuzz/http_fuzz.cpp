// The list download over HTTP: a loopback server answers the request with the
// input's bytes and closes. A cut answer (fewer body bytes than its
// Content-Length, a chunked body without its last chunk) is never a complete
// 200; a complete 200 delivers exactly the body; the body bound holds. One
// input is one real transfer, so CI replays the corpus rather than fuzzing.
//
// An input may start with a line "PAD <n>" (n up to 4 MiB): the server then
// sends n more bytes of 'x' after the rest, for answers past the body bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "FuzzCheck.h"
#include "platform/Http.h"

namespace {

// Serves one connection at a time: reads the request head, sends the answer,
// closes.
class TServer {
 public:
  TServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd_, 4) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
    std::thread([this] { Run(); }).detach();
  }
  std::uint16_t Port() const { return port_; }
  void SetAnswer(std::string answer, std::size_t pad) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
    pad_ = pad;
  }

 private:
  void Run() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::string answer;
      std::size_t pad = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        answer = answer_;
        pad = pad_;
      }
      bool open = SendAll(c, answer);
      const std::string filler(65536, 'x');
      for (std::size_t sent = 0; open && sent < pad; sent += filler.size())
        open = SendAll(c, std::string_view(filler).substr(0, pad - sent));
      shutdown(c, SHUT_WR);
      close(c);
    }
  }
  static bool SendAll(int c, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;  // the client stopped reading
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answer_;
  std::size_t pad_ = 0;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What a plain reading of the answer expects. Only answers with CR LF line
// ends, one status line and simple framing are judged; others are left to the
// no-crash and body-bound checks.
struct TFraming {
  int status = 0;
  std::string body;                   // the bytes after the head (padding included)
  std::optional<std::size_t> length;  // one decimal Content-Length
  bool chunked = false;
  std::optional<std::string> unchunked;  // the chunked body decoded, when complete
};

std::optional<TFraming> Frame(const std::string& answer, std::size_t pad) {
  const auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos || answer.compare(0, 7, "HTTP/1.") != 0 || answer.size() < 12 ||
      answer[8] != ' ')
    return std::nullopt;
  TFraming f;
  f.status = std::atoi(answer.substr(9, 3).c_str());
  f.body = answer.substr(end + 4) + std::string(pad, 'x');
  int lengths = 0;
  for (std::size_t at = answer.find("\r\n") + 2; at < end + 2;) {
    const auto eol = answer.find("\r\n", at);
    const std::string line = Lower(answer.substr(at, eol - at));
    at = eol + 2;
    if (line.rfind("content-length:", 0) == 0) {
      ++lengths;
      const std::string v = line.substr(15);
      const auto first = v.find_first_not_of(' ');
      if (first == std::string::npos || v.find_first_not_of("0123456789", first) != v.npos ||
          v.size() - first > 12)
        return std::nullopt;
      f.length = std::stoull(v.substr(first));
    } else if (line.rfind("transfer-encoding:", 0) == 0) {
      if (line.find("chunked") == std::string::npos || f.chunked) return std::nullopt;
      f.chunked = true;
    }
  }
  if (lengths > 1 || (f.chunked && f.length)) return std::nullopt;
  if (f.chunked) {
    // Decode "size CRLF data CRLF" ... "0 CRLF" (trailers, if any, not judged).
    std::string out;
    std::size_t at = 0;
    for (;;) {
      const auto eol = f.body.find("\r\n", at);
      if (eol == std::string::npos) break;
      const std::string size = f.body.substr(at, eol - at);
      if (size.empty() || size.size() > 8 ||
          size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
      const std::size_t n = std::stoul(size, nullptr, 16);
      if (n == 0) {
        f.unchunked = out;
        break;
      }
      if (eol + 2 + n + 2 > f.body.size()) break;  // cut inside a chunk
      out += f.body.substr(eol + 2, n);
      at = eol + 2 + n + 2;
    }
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TServer* server = new TServer;
  std::string answer(reinterpret_cast<const char*>(data), size);
  std::size_t pad = 0;
  if (answer.rfind("PAD ", 0) == 0 && answer.find('\n') != std::string::npos) {
    pad = std::min<std::size_t>(std::strtoull(answer.c_str() + 4, nullptr, 10), 4u << 20);
    answer.erase(0, answer.find('\n') + 1);
  }
  server->SetAnswer(answer, pad);

  THTTPSend http;
  const bool ok =
      http.HTTPMethod("GET", "http://127.0.0.1:" + std::to_string(server->Port()) + "/server.dat");
  FUZZ_CHECK(http.Document.size() <= THTTPSend::MaxBody, "the body bound holds");
  FUZZ_CHECK(ok == (http.Error == THttpError::None), "true exactly for a complete answer");
  const bool complete200 = ok && http.ResultCode == 200;

  const auto f = Frame(answer, pad);
  if (!f) return 0;
  FUZZ_CHECK(!ok || http.ResultCode == f->status, "the status is the answer's");
  std::size_t bodySize = f->body.size();
  if (f->length) {
    FUZZ_CHECK(*f->length <= f->body.size() || !complete200, "a cut answer is no complete 200");
    if (complete200) FUZZ_CHECK(http.Document == f->body.substr(0, *f->length), "the body");
    bodySize = *f->length;
  } else if (f->chunked) {
    FUZZ_CHECK(f->unchunked || !complete200, "a cut chunked answer is no complete 200");
    if (complete200) FUZZ_CHECK(http.Document == *f->unchunked, "the chunked body");
    if (f->unchunked) bodySize = f->unchunked->size();
  } else if (complete200) {
    FUZZ_CHECK(http.Document == f->body, "the body up to the close");
  }
  if (bodySize > THTTPSend::MaxBody && (f->length || !f->chunked))
    FUZZ_CHECK(http.Error == THttpError::TooLarge, "a body past the bound is TooLarge");
  return 0;
}
