#include "net/Nts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/Cancel.h"
#include "platform/ServerName.h"
#include "platform/UdpSocket.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Key exchange records.
constexpr std::uint16_t kCritical = 0x8000;
constexpr std::uint16_t kEndOfMessage = 0;
constexpr std::uint16_t kNextProtocol = 1;
constexpr std::uint16_t kError = 2;
constexpr std::uint16_t kWarning = 3;
constexpr std::uint16_t kAeadAlgorithm = 4;
constexpr std::uint16_t kNewCookie = 5;
constexpr std::uint16_t kServer = 6;
constexpr std::uint16_t kPort = 7;
constexpr std::uint16_t kProtocolNtpV4 = 0;
constexpr std::uint16_t kAesSivCmac256 = 15;

constexpr std::size_t kKeyLength = 32;       // AES-SIV-CMAC-256: two 128-bit keys
constexpr std::size_t kMaxKeAnswer = 65536;  // a key exchange answer is a few hundred bytes
constexpr std::size_t kMaxCookie = 1024;     // a cookie must fit a datagram beside the rest
constexpr char kExporterLabel[] = "EXPORTER-network-time-security";
constexpr unsigned char kAlpn[] = {7, 'n', 't', 's', 'k', 'e', '/', '1'};

// NTP extension fields.
constexpr std::uint16_t kUniqueIdentifier = 0x0104;
constexpr std::uint16_t kCookie = 0x0204;
constexpr std::uint16_t kCookiePlaceholder = 0x0304;
constexpr std::uint16_t kAuthenticator = 0x0404;
constexpr std::size_t kHeader = 48;
constexpr std::size_t kIdLength = 32;
constexpr std::size_t kNonceLength = 16;
constexpr std::size_t kTagLength = 16;

constexpr double kSecondsPerDay = 86400.0;
constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 on the date-time scale

std::uint16_t U16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 |
                                    static_cast<unsigned char>(b[at + 1]));
}

void PutU16(std::string& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v >> 8));
  b.push_back(static_cast<char>(v & 0xFF));
}

std::size_t Padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// One extension field: type, length (header included, a multiple of 4), body
// padded with zeros.
void PutField(std::string& packet, std::uint16_t type, const std::string& body) {
  PutU16(packet, type);
  PutU16(packet, static_cast<std::uint16_t>(4 + Padded(body.size())));
  packet += body;
  packet.append(Padded(body.size()) - body.size(), '\0');
}

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return {};
  }
  return out;
}

int MsLeft(SteadyClock::time_point end) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Where the waits of one key exchange end: at the deadline, or at once when
// the cancellation handle fires (null: only the deadline).
struct TWaitEnd {
  SteadyClock::time_point at;
  const TCancel* cancel = nullptr;
};

// Waits until fd is ready for events; false on time-out or cancellation.
bool WaitFor(int fd, short events, const TWaitEnd& end) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = PollOrCancel(p, MsLeft(end.at), end.cancel);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// A server that closes the connection makes a write fail (EPIPE), never a
// SIGPIPE that would end the program: the signal is blocked on this thread
// for the key exchange, and one it raised is taken back.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec zero{};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
};

// Connects a non-blocking TCP socket to the first address that accepts.
TNtsFailure Connect(const std::string& host, std::uint16_t port, const TWaitEnd& end, int& fdOut) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    return TNtsFailure::HostNotFound;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  TNtsFailure failure = TNtsFailure::NotOffered;  // nothing listens on the key exchange port
  for (const addrinfo* a = found; a; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      if (!WaitFor(fd, POLLOUT, end)) {
        close(fd);
        return TNtsFailure::TimedOut;
      }
      int error = 0;
      socklen_t len = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
      rc = error == 0 ? 0 : -1;
    }
    if (rc == 0) {
      // The handshake's last flight and the request are small writes in a row: without
      // this the request waits for the server's delayed acknowledgement of the first.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      fdOut = fd;
      return TNtsFailure::None;
    }
    close(fd);
  }
  return failure;
}

bool IsAddress(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

TNtsFailure FromVerifyResult(long result) {
  switch (result) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return TNtsFailure::ClockOutsideCertificate;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TNtsFailure::NameMismatch;
    default:
      return TNtsFailure::Untrusted;
  }
}

std::string OpenSslErrors() {
  std::string text;
  while (const unsigned long e = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(e, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

// Runs one TLS operation (connect, read or write) until it is done, polling
// the socket as OpenSSL asks; the result of the last call.
template <typename Op>
int Drive(SSL* ssl, int fd, const TWaitEnd& end, Op op, bool& timedOut) {
  for (;;) {
    const int r = op();
    if (r > 0) return r;
    const int e = SSL_get_error(ssl, r);
    short events;
    if (e == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (e == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      return r;
    }
    if (!WaitFor(fd, events, end)) {
      timedOut = true;
      return -1;
    }
  }
}

// The full length of the records at the front of bytes up to and including
// End of Message; 0 while it has not all arrived.
std::size_t CompleteAnswerLength(const std::string& bytes) {
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    const std::uint16_t type = U16(bytes, at) & ~kCritical;
    const std::size_t end = at + 4 + U16(bytes, at + 2);
    if (end > bytes.size()) return 0;
    if (type == kEndOfMessage) return end;
    at = end;
  }
  return 0;
}

TDateTime TimestampAt(const std::string& p, std::size_t offset) {
  std::uint32_t s, f;
  std::memcpy(&s, p.data() + offset, 4);
  std::memcpy(&f, p.data() + offset + 4, 4);
  return TSNTPSend::DecodeTs(s, f);
}

struct CipherCtx {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
  bool Ok() const { return cipher && ctx; }
};

// AES-SIV over the associated data, then the nonce, then the plaintext (which
// OpenSSL 3.0 needs to be non-empty). Returns tag + ciphertext, empty on
// failure.
std::string Seal(const std::vector<std::uint8_t>& key, const std::string& ad,
                 const std::string& nonce, const std::string& plain) {
  CipherCtx c;
  if (!c.Ok() || plain.empty()) return {};
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  std::string out(kTagLength + plain.size(), '\0');
  auto* body = reinterpret_cast<unsigned char*>(out.data()) + kTagLength;
  int len = 0;
  if (EVP_EncryptInit_ex2(c.ctx, c.cipher, key.data(), nullptr, nullptr) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, u(ad), static_cast<int>(ad.size())) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, u(nonce), static_cast<int>(nonce.size())) != 1 ||
      EVP_EncryptUpdate(c.ctx, body, &len, u(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, body + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, kTagLength, out.data()) != 1) {
    return {};
  }
  return out;
}

// The reverse of Seal; false when the tag does not verify.
bool Open(const std::vector<std::uint8_t>& key, const std::string& ad, const std::string& nonce,
          const std::string& sealed, std::string& plain) {
  CipherCtx c;
  if (!c.Ok() || sealed.size() <= kTagLength) return false;
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  std::string tag = sealed.substr(0, kTagLength);
  const std::string body = sealed.substr(kTagLength);
  plain.assign(body.size(), '\0');
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  return EVP_DecryptInit_ex2(c.ctx, c.cipher, key.data(), nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, kTagLength, tag.data()) == 1 &&
         EVP_DecryptUpdate(c.ctx, nullptr, &len, u(ad), static_cast<int>(ad.size())) == 1 &&
         EVP_DecryptUpdate(c.ctx, nullptr, &len, u(nonce), static_cast<int>(nonce.size())) == 1 &&
         EVP_DecryptUpdate(c.ctx, out, &len, u(body), static_cast<int>(body.size())) == 1 &&
         EVP_DecryptFinal_ex(c.ctx, out + len, &len) == 1;
}

struct Field {
  std::uint16_t type;
  std::size_t start;  // of the field's header
  std::string body;
};

// Splits extension fields from offset on; false when one is malformed.
bool ParseFields(const std::string& bytes, std::size_t offset, std::vector<Field>& fields) {
  std::size_t at = offset;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return false;
    const std::size_t length = U16(bytes, at + 2);
    if (length < 4 || length % 4 != 0 || length > bytes.size() - at) return false;
    fields.push_back({U16(bytes, at), at, bytes.substr(at + 4, length - 4)});
    at += length;
  }
  return true;
}

std::string StoreKey(const std::string& host, std::uint16_t port) {
  return host + "\n" + std::to_string(port);
}

}  // namespace

std::optional<TNtsSession> TNtsSessionStore::Take(const std::string& host, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(StoreKey(host, port));
  if (it == sessions_.end()) return std::nullopt;
  TNtsSession session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

void TNtsSessionStore::Put(const std::string& host, std::uint16_t port, TNtsSession session) {
  std::lock_guard lock(mutex_);
  sessions_[StoreKey(host, port)] = std::move(session);
}

void TNtsSessionStore::Clear() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

TNtsSessionStore& NtsSessions() {
  static TNtsSessionStore store;
  return store;
}

bool SplitNtsHost(const std::string& target, std::string& host, std::uint16_t& port) {
  port = TNtsClient::kKeyExchangePort;
  TServerAddress address;
  if (ParseServerName(target, address) != TNameFault::None) return false;
  host = address.Host;
  if (!address.Port.empty()) port = static_cast<std::uint16_t>(std::stoul(address.Port));
  return true;
}

TNtsFailure ParseNtsKeRecords(const std::string& bytes, TNtsSession& session) {
  bool protocolSeen = false, algorithmSeen = false, endSeen = false;
  std::deque<std::string> cookies;
  std::string server;
  std::uint16_t port = 123;
  std::size_t at = 0;
  while (!endSeen) {
    if (bytes.size() - at < 4) return TNtsFailure::BadKeyExchange;
    const bool critical = U16(bytes, at) & kCritical;
    const std::uint16_t type = U16(bytes, at) & ~kCritical;
    const std::size_t length = U16(bytes, at + 2);
    if (length > bytes.size() - at - 4) return TNtsFailure::BadKeyExchange;
    const std::string body = bytes.substr(at + 4, length);
    at += 4 + length;
    switch (type) {
      case kEndOfMessage:
        if (length != 0) return TNtsFailure::BadKeyExchange;
        endSeen = true;
        break;
      case kNextProtocol:
        if (protocolSeen || length % 2 != 0) return TNtsFailure::BadKeyExchange;
        protocolSeen = true;
        // The server answers with the one protocol it picked, or none.
        if (length != 2 || U16(body, 0) != kProtocolNtpV4) return TNtsFailure::NotOffered;
        break;
      case kError:
      case kWarning:
        return TNtsFailure::BadKeyExchange;
      case kAeadAlgorithm:
        if (algorithmSeen || length % 2 != 0) return TNtsFailure::BadKeyExchange;
        algorithmSeen = true;
        if (length != 2 || U16(body, 0) != kAesSivCmac256) return TNtsFailure::NotOffered;
        break;
      case kNewCookie:
        if (length == 0 || length > kMaxCookie) return TNtsFailure::BadKeyExchange;
        if (cookies.size() < TNtsClient::kCookiesKept) cookies.push_back(body);
        break;
      case kServer:
        // An ASCII name or address, nothing that could reshape what it is used
        // for.
        if (!server.empty() || length == 0 || length > 255) return TNtsFailure::BadKeyExchange;
        for (const char ch : body) {
          if (ch <= ' ' || ch > '~') return TNtsFailure::BadKeyExchange;
        }
        server = body;
        break;
      case kPort:
        if (length != 2 || U16(body, 0) == 0) return TNtsFailure::BadKeyExchange;
        port = U16(body, 0);
        break;
      default:
        if (critical) return TNtsFailure::BadKeyExchange;
        break;
    }
  }
  if (at != bytes.size() || !protocolSeen || !algorithmSeen || cookies.empty()) {
    return TNtsFailure::BadKeyExchange;
  }
  session.ntpHost = server;
  session.ntpPort = port;
  session.cookies = std::move(cookies);
  return TNtsFailure::None;
}

TNtsFailure TNtsClient::KeyExchange() {
  detail_.clear();
  std::string host;
  std::uint16_t port;
  if (!SplitNtsHost(TargetHost, host, port)) return TNtsFailure::HostNotFound;
  TNtsSession session;
  const TNtsFailure failure = RunKeyExchange(host, port, session);
  if (failure == TNtsFailure::None) Store->Put(host, port, std::move(session));
  return failure;
}

TNtsFailure TNtsClient::RunKeyExchange(const std::string& host, std::uint16_t port,
                                       TNtsSession& session) {
  const TWaitEnd end{
      SteadyClock::now() + std::chrono::milliseconds(Timeout < 0 ? 86400000 : Timeout), Cancel};
  const PipeSignalGuard noPipeSignal;
  FdCloser fd;
  if (const TNtsFailure f = Connect(host, port, end, fd.fd); f != TNtsFailure::None) return f;

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  if (!ctx) return TNtsFailure::TlsFailed;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // The system's trust store; SSL_CERT_FILE and SSL_CERT_DIR override it.
  SSL_CTX_set_default_verify_paths(ctx.get());
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  if (!ssl) return TNtsFailure::TlsFailed;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  if (IsAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    SSL_set1_host(ssl.get(), host.c_str());
  }
  // Validity is judged by the program's clock, the one a sync is about to set.
  const double now = (GetUTTime() - kUnixEpochDay) * kSecondsPerDay;
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(std::floor(now)));
  SSL_set_alpn_protos(ssl.get(), kAlpn, sizeof kAlpn);
  SSL_set_fd(ssl.get(), fd.fd);

  ERR_clear_error();
  bool timedOut = false;
  if (Drive(
          ssl.get(), fd.fd, end, [&] { return SSL_connect(ssl.get()); }, timedOut) != 1) {
    if (timedOut) return TNtsFailure::TimedOut;
    detail_ = OpenSslErrors();
    const long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK) return FromVerifyResult(verify);
    // A TLS server that does not speak the key exchange protocol declines it.
    if (detail_.find("no application protocol") != std::string::npos) {
      return TNtsFailure::NotOffered;
    }
    return TNtsFailure::TlsFailed;
  }
  const unsigned char* alpn = nullptr;
  unsigned int alpnLength = 0;
  SSL_get0_alpn_selected(ssl.get(), &alpn, &alpnLength);
  if (alpnLength != sizeof kAlpn - 1 || std::memcmp(alpn, kAlpn + 1, alpnLength) != 0) {
    return TNtsFailure::NotOffered;
  }

  std::string request;
  PutU16(request, kCritical | kNextProtocol);
  PutU16(request, 2);
  PutU16(request, kProtocolNtpV4);
  PutU16(request, kCritical | kAeadAlgorithm);
  PutU16(request, 2);
  PutU16(request, kAesSivCmac256);
  PutU16(request, kCritical | kEndOfMessage);
  PutU16(request, 0);
  const int written = Drive(
      ssl.get(), fd.fd, end,
      [&] { return SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())); },
      timedOut);
  if (written != static_cast<int>(request.size())) {
    detail_ = OpenSslErrors();
    return timedOut ? TNtsFailure::TimedOut : TNtsFailure::TlsFailed;
  }

  std::string answer;
  std::size_t complete = 0;
  while (complete == 0) {
    char chunk[4096];
    const int n = Drive(
        ssl.get(), fd.fd, end, [&] { return SSL_read(ssl.get(), chunk, sizeof chunk); }, timedOut);
    if (n <= 0) {
      if (timedOut) return TNtsFailure::TimedOut;
      detail_ = OpenSslErrors();
      return TNtsFailure::BadKeyExchange;  // closed before End of Message
    }
    answer.append(chunk, static_cast<std::size_t>(n));
    if (answer.size() > kMaxKeAnswer) return TNtsFailure::BadKeyExchange;
    complete = CompleteAnswerLength(answer);
  }
  if (complete != answer.size()) return TNtsFailure::BadKeyExchange;
  if (const TNtsFailure f = ParseNtsKeRecords(answer, session); f != TNtsFailure::None) return f;

  // Keys for NTPv4 with AES-SIV-CMAC-256: context = protocol, algorithm,
  // direction.
  const unsigned char c2s[] = {0, kProtocolNtpV4, 0, kAesSivCmac256, 0};
  const unsigned char s2c[] = {0, kProtocolNtpV4, 0, kAesSivCmac256, 1};
  session.c2s.assign(kKeyLength, 0);
  session.s2c.assign(kKeyLength, 0);
  if (SSL_export_keying_material(ssl.get(), session.c2s.data(), kKeyLength, kExporterLabel,
                                 sizeof kExporterLabel - 1, c2s, sizeof c2s, 1) != 1 ||
      SSL_export_keying_material(ssl.get(), session.s2c.data(), kKeyLength, kExporterLabel,
                                 sizeof kExporterLabel - 1, s2c, sizeof s2c, 1) != 1) {
    return TNtsFailure::TlsFailed;
  }
  SSL_shutdown(ssl.get());  // one try: the answer is complete, nobody waits for the close
  return TNtsFailure::None;
}

TNtsFailure TNtsClient::GetNTP() {
  lastClockAction_ = TClockAction::None;
  sntpFailure_ = {};
  detail_.clear();
  std::string host;
  std::uint16_t port;
  if (!SplitNtsHost(TargetHost, host, port)) return TNtsFailure::HostNotFound;
  std::optional<TNtsSession> session = Store->Take(host, port);
  for (int round = 0;; ++round) {
    if (!session || session->cookies.empty()) {
      session.emplace();
      if (const TNtsFailure f = RunKeyExchange(host, port, *session); f != TNtsFailure::None) {
        return f;
      }
    }
    bool nak = false;
    const TNtsFailure f = Exchange(host, *session, nak);
    if (nak) {
      // The server no longer takes these cookies (its keys changed): start
      // afresh once.
      session.reset();
      if (round == 0) continue;
      return TNtsFailure::Refused;
    }
    if (!session->cookies.empty()) Store->Put(host, port, std::move(*session));
    return f;
  }
}

TNtsFailure TNtsClient::Exchange(const std::string& keHost, TNtsSession& session, bool& nak) {
  TUDPBlockSocket sock;
  sock.SetCancel(Cancel);
  sock.CreateSocket();
  sock.Bind("0.0.0.0", "0");
  sock.Connect(session.ntpHost.empty() ? keHost : session.ntpHost, std::to_string(session.ntpPort));
  if (sock.LastError() != 0) return TNtsFailure::HostNotFound;

  const std::string cookie = session.cookies.front();
  session.cookies.pop_front();  // a cookie is sent once, so that two queries
                                // cannot be linked
  const std::string id = RandomBytes(kIdLength);
  const std::string nonce = RandomBytes(kNonceLength);
  if (id.empty() || nonce.empty()) return TNtsFailure::BadReply;

  // As for plain queries: a random transmit value the answer must echo, no clock in the packet.
  std::uint64_t transmit = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&transmit), sizeof transmit) != 1) {
    return TNtsFailure::BadReply;
  }
  std::string packet(kHeader, '\0');
  packet[0] = 0x23;  // leap 0, version 4, mode 3 (client)
  for (int i = 0; i < 8; ++i) packet[40 + i] = static_cast<char>(transmit >> (56 - 8 * i));
  PutField(packet, kUniqueIdentifier, id);
  PutField(packet, kCookie, cookie);
  // Placeholders ask for enough cookies to fill the store again. They travel
  // encrypted, and at least one always does: the cipher cannot seal nothing.
  const std::size_t wanted = kCookiesKept - session.cookies.size();
  std::string placeholders;
  for (std::size_t i = 1; i < std::max<std::size_t>(wanted, 2); ++i) {
    PutField(placeholders, kCookiePlaceholder, std::string(cookie.size(), '\0'));
  }
  const std::string sealed = Seal(session.c2s, packet, nonce, placeholders);
  if (sealed.empty()) return TNtsFailure::BadReply;
  std::string auth;
  PutU16(auth, kNonceLength);
  PutU16(auth, static_cast<std::uint16_t>(sealed.size()));
  auth += nonce + sealed;
  PutField(packet, kAuthenticator, auth);

  sock.Purge();
  const TDateTime t1 = GetUTTime();
  sock.SendBuffer(packet.data(), static_cast<int>(packet.size()));
  const std::string reply = sock.RecvPacket(Timeout);
  if (sock.LastError() != 0) return TNtsFailure::NoAnswer;
  const TDateTime t4 = GetUTTime();

  std::vector<Field> fields;
  if (reply.size() < kHeader || !ParseFields(reply, kHeader, fields)) return TNtsFailure::Forged;
  const auto idField = std::find_if(fields.begin(), fields.end(),
                                    [](const Field& f) { return f.type == kUniqueIdentifier; });
  if (idField == fields.end() || idField->body != id) return TNtsFailure::WrongIdentifier;
  const bool kiss = reply[1] == 0;
  if (kiss && reply.compare(12, 4, "NTSN") == 0) {
    nak = true;
    return TNtsFailure::Refused;
  }
  const auto authField = std::find_if(fields.begin(), fields.end(),
                                      [](const Field& f) { return f.type == kAuthenticator; });
  if (authField == fields.end() || authField->body.size() < 4) return TNtsFailure::Forged;
  const std::string& a = authField->body;
  const std::size_t nonceLength = U16(a, 0), sealedLength = U16(a, 2);
  if (4 + Padded(nonceLength) + sealedLength > a.size()) return TNtsFailure::Forged;
  std::string plain;
  if (!Open(session.s2c, reply.substr(0, authField->start), a.substr(4, nonceLength),
            a.substr(4 + Padded(nonceLength), sealedLength), plain)) {
    return TNtsFailure::Forged;
  }
  std::vector<Field> inner;
  if (!ParseFields(plain, 0, inner)) return TNtsFailure::BadReply;
  for (const Field& f : inner) {
    if (f.type == kCookie && !f.body.empty() && f.body.size() <= kMaxCookie &&
        session.cookies.size() < kCookiesKept) {
      session.cookies.push_back(f.body);
    }
  }

  // Authentic; now the checks every answer must pass.
  sntpFailure_ = CheckSntpReply(reply, transmit, kNtpModeServer);
  if (sntpFailure_.Failed()) return TNtsFailure::BadReply;
  address_ = sock.GetRemoteSinIP();
  stratum_ = static_cast<std::uint8_t>(reply[1]);
  leap_ = static_cast<std::uint8_t>(reply[0]) >> 6;
  refId_ = 0;
  for (int i = 12; i < 16; ++i) refId_ = refId_ << 8 | static_cast<std::uint8_t>(reply[i]);
  const TDateTime t2 = TimestampAt(reply, 32);
  const TDateTime t3 = TimestampAt(reply, 40);
  const double delay = (t4 - t1) - (t3 - t2);
  ntpTime_ = t3 + delay / 2;
  ntpOffset_ = ((t2 - t1) + (t3 - t4)) / 2 * kSecondsPerDay;
  ntpDelay_ = delay * kSecondsPerDay;
  if (SyncTime) lastClockAction_ = SetClockByOffset(ntpOffset_, MaxSyncDiff, sntpFailure_);
  return TNtsFailure::None;
}
