#include "net/Nts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <nettle/siv-cmac.h>
#include <openssl/err.h>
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
#include "net/TimeQuery.h"
#include "platform/LazyLibrary.h"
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

// Connects a non-blocking TCP socket to the first address that accepts, the
// host's addresses taken in the order every server name follows (IPv4 first);
// an address that does not answer gets an equal share of the time left with
// the ones after it, so that one dead address of several does not use it all.
// address: the numeric address connected to.
TNtsFailure Connect(const std::string& host, std::uint16_t port, const TWaitEnd& end, int& fdOut,
                    std::string& address) {
  const TResolved resolved = ResolveServerHost(host, MsLeft(end.at), end.cancel);
  if (!resolved.Ok()) {
    return resolved.Error == TResolved::kTimedOut || resolved.Error == TResolved::kCancelled
               ? TNtsFailure::TimedOut
               : TNtsFailure::HostNotFound;
  }
  int count = static_cast<int>(resolved.Addresses.size());
  TNtsFailure failure = TNtsFailure::NotOffered;  // nothing listens on the key exchange port
  for (sockaddr_storage to : resolved.Addresses) {
    if (MsLeft(end.at) == 0 || (end.cancel && end.cancel->Cancelled())) {
      return TNtsFailure::TimedOut;
    }
    socklen_t length = sizeof(sockaddr_in);
    if (to.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6&>(to).sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
    } else {
      reinterpret_cast<sockaddr_in&>(to).sin_port = htons(port);
    }
    const sockaddr* a = reinterpret_cast<const sockaddr*>(&to);
    const int share = count--;
    const int fd = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    int rc = connect(fd, a, length);
    if (rc != 0 && errno == EINPROGRESS) {
      const TWaitEnd wait{SteadyClock::now() + (end.at - SteadyClock::now()) / share, end.cancel};
      if (!WaitFor(fd, POLLOUT, wait)) {
        close(fd);
        failure = TNtsFailure::TimedOut;
        continue;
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
      char text[NI_MAXHOST];
      if (getnameinfo(a, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
        close(fd);
        continue;
      }
      address = text;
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

// Nettle's SIV-CMAC (RFC 5297), loaded at the first exchange so that a program
// that never asks for authenticated time never maps it. Unlike OpenSSL 3.0's
// AES-SIV it seals an empty plaintext, which a request with nothing to
// encrypt needs.
struct TNettleApi {
  decltype(&nettle_siv_cmac_aes128_set_key) setKey;
  decltype(&nettle_siv_cmac_aes128_encrypt_message) encrypt;
  decltype(&nettle_siv_cmac_aes128_decrypt_message) decrypt;
};

constexpr char kNettle[] = "libnettle.so.8";

bool FillNettleApi(void* library, TNettleApi& api) {
  using Library = TLazyLibrary<TNettleApi>;
  return Library::Lookup(library, "nettle_siv_cmac_aes128_set_key", api.setKey) &&
         Library::Lookup(library, "nettle_siv_cmac_aes128_encrypt_message", api.encrypt) &&
         Library::Lookup(library, "nettle_siv_cmac_aes128_decrypt_message", api.decrypt);
}

const TNettleApi* Nettle() {
  static TLazyLibrary<TNettleApi> library(kNettle, FillNettleApi);
  return library.Get();
}

const std::uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// SIV over the associated data, then the nonce, then the plaintext (which
// may be empty). Returns tag + ciphertext, empty on failure.
std::string Seal(const std::vector<std::uint8_t>& key, const std::string& ad,
                 const std::string& nonce, const std::string& plain) {
  const TNettleApi* nettle = Nettle();
  if (!nettle || key.size() != SIV_CMAC_AES128_KEY_SIZE || nonce.empty()) return {};
  siv_cmac_aes128_ctx ctx;
  nettle->setKey(&ctx, key.data());
  std::string out(kTagLength + plain.size(), '\0');
  nettle->encrypt(&ctx, nonce.size(), Bytes(nonce), ad.size(), Bytes(ad), out.size(),
                  reinterpret_cast<std::uint8_t*>(out.data()), Bytes(plain));
  return out;
}

// The reverse of Seal; false when the tag does not verify.
bool Open(const std::vector<std::uint8_t>& key, const std::string& ad, const std::string& nonce,
          const std::string& sealed, std::string& plain) {
  const TNettleApi* nettle = Nettle();
  if (!nettle || key.size() != SIV_CMAC_AES128_KEY_SIZE || nonce.empty() ||
      sealed.size() < kTagLength) {
    return false;
  }
  siv_cmac_aes128_ctx ctx;
  nettle->setKey(&ctx, key.data());
  plain.assign(sealed.size() - kTagLength, '\0');
  return nettle->decrypt(&ctx, nonce.size(), Bytes(nonce), ad.size(), Bytes(ad), plain.size(),
                         reinterpret_cast<std::uint8_t*>(plain.data()), Bytes(sealed)) == 1;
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

// How much a rejected datagram tells about why no time came, least first.
int Weight(TNtsFailure f) {
  switch (f) {
    case TNtsFailure::Forged:
      return 1;
    case TNtsFailure::WrongIdentifier:
      return 2;
    case TNtsFailure::Refused:
      return 3;
    default:
      return 0;
  }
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

std::size_t TNtsKeAnswerScan::Feed(const std::string& bytes) {
  while (bytes.size() - at_ >= 4) {
    const std::uint16_t type = U16(bytes, at_) & ~kCritical;
    const std::size_t end = at_ + 4 + U16(bytes, at_ + 2);
    if (end > bytes.size()) return 0;
    if (type == kEndOfMessage) return end;
    at_ = end;
  }
  return 0;
}

TNtsFailure OpenNtsAnswer(const std::string& datagram, const std::string& id,
                          const std::vector<std::uint8_t>& s2c, std::string& plain) {
  std::vector<Field> fields;
  if (datagram.size() < kHeader || !ParseFields(datagram, kHeader, fields)) {
    return TNtsFailure::Forged;
  }
  const auto idField = std::find_if(fields.begin(), fields.end(),
                                    [](const Field& f) { return f.type == kUniqueIdentifier; });
  if (idField == fields.end() || idField->body != id) return TNtsFailure::WrongIdentifier;
  const auto authField = std::find_if(fields.begin(), fields.end(),
                                      [](const Field& f) { return f.type == kAuthenticator; });
  if (authField == fields.end()) {
    // A refusal of the cookie cannot be authenticated: the server could not read our keys.
    const bool nak = datagram[1] == 0 && datagram.compare(12, 4, "NTSN") == 0;
    return nak ? TNtsFailure::Refused : TNtsFailure::Forged;
  }
  // The identifier must be among what the authenticator covers.
  if (idField->start > authField->start || authField->body.size() < 4) return TNtsFailure::Forged;
  const std::string& a = authField->body;
  const std::size_t nonceLength = U16(a, 0), sealedLength = U16(a, 2);
  if (4 + Padded(nonceLength) + sealedLength > a.size()) return TNtsFailure::Forged;
  if (!Open(s2c, datagram.substr(0, authField->start), a.substr(4, nonceLength),
            a.substr(4 + Padded(nonceLength), sealedLength), plain)) {
    return TNtsFailure::Forged;
  }
  return TNtsFailure::None;
}

void TakeNtsCookies(const std::string& plain, std::deque<std::string>& cookies) {
  std::vector<Field> inner;
  ParseFields(plain, 0, inner);  // the fields before a malformed one still count
  for (const Field& f : inner) {
    if (f.type == kCookie && !f.body.empty() && f.body.size() <= kMaxCookie &&
        cookies.size() < TNtsClient::kCookiesKept) {
      cookies.push_back(f.body);
    }
  }
}

TNtsClient::TimePoint TNtsClient::QueryEnd() const {
  if (Deadline) return *Deadline;
  return SteadyClock::now() + std::chrono::milliseconds(Timeout < 0 ? 86400000 : Timeout);
}

TNtsFailure TNtsClient::KeyExchange() {
  detail_.clear();
  const TimePoint end = QueryEnd();
  std::string host;
  std::uint16_t port;
  if (!SplitNtsHost(TargetHost, host, port)) return TNtsFailure::HostNotFound;
  TNtsSession session;
  const TNtsFailure failure = RunKeyExchange(host, port, session, end);
  if (failure == TNtsFailure::None) Store->Put(host, port, std::move(session));
  return failure;
}

TNtsFailure TNtsClient::RunKeyExchange(const std::string& host, std::uint16_t port,
                                       TNtsSession& session, TimePoint until) {
  const TWaitEnd end{until, Cancel};
  const PipeSignalGuard noPipeSignal;
  FdCloser fd;
  if (const TNtsFailure f = Connect(host, port, end, fd.fd, session.keAddress);
      f != TNtsFailure::None) {
    return f;
  }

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
  TNtsKeAnswerScan scan;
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
    complete = scan.Feed(answer);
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
  address_.clear();
  port_ = 0;
  const TimePoint end = QueryEnd();
  std::string host;
  std::uint16_t port;
  if (!SplitNtsHost(TargetHost, host, port)) return TNtsFailure::HostNotFound;
  std::optional<TNtsSession> session = Store->Take(host, port);
  for (int round = 0;; ++round) {
    if (!session || session->cookies.empty()) {
      session.emplace();
      if (const TNtsFailure f = RunKeyExchange(host, port, *session, end); f != TNtsFailure::None) {
        return f;
      }
    }
    bool nak = false;
    // In the first round a refusal leaves half the time then left to wait
    // for an authentic answer, the other half for a fresh key exchange and
    // one more try.
    const TNtsFailure f = Exchange(*session, end, round == 0 ? 0.5 : 1.0, nak);
    if (nak) {
      // A refusal and no authentic answer after it: the server no longer
      // takes these cookies (its keys changed), or someone forged the
      // refusal. The session is not kept either way; a fresh key exchange
      // runs now when there is time, else at the next query.
      session.reset();
      if (round == 0 && MsLeft(end) > 0 && !(Cancel && Cancel->Cancelled())) continue;
      return TNtsFailure::Refused;
    }
    if (!session->cookies.empty()) Store->Put(host, port, std::move(*session));
    return f;
  }
}

TNtsFailure TNtsClient::Exchange(TNtsSession& session, TimePoint end, double nakWait, bool& nak) {
  TUDPBlockSocket sock;
  sock.SetCancel(Cancel);
  sock.CreateSocket();
  sock.Bind("0.0.0.0", "0");
  // Without a server named by the key exchange, the time comes from the very
  // address the key exchange spoke to, not from whatever the name resolves to now.
  std::string host = session.keAddress;
  if (!session.ntpHost.empty()) {
    sockaddr_storage named{};
    if (!TUDPBlockSocket::ResolveHost(session.ntpHost, named)) return TNtsFailure::HostNotFound;
    host = TUDPBlockSocket::AddressText(named);
  }
  sock.Connect(host, std::to_string(session.ntpPort));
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
  // Placeholders, in the clear, ask for enough cookies to fill the store
  // again (each one and the cookie bring one back); nothing is left to encrypt.
  for (std::size_t i = session.cookies.size() + 1; i < kCookiesKept; ++i) {
    PutField(packet, kCookiePlaceholder, std::string(cookie.size(), '\0'));
  }
  const std::string sealed = Seal(session.c2s, packet, nonce, std::string());
  if (sealed.empty()) {
    detail_ = std::string(kNettle) + " could not be loaded";
    return TNtsFailure::TlsFailed;
  }
  std::string auth;
  PutU16(auth, kNonceLength);
  PutU16(auth, static_cast<std::uint16_t>(sealed.size()));
  auth += nonce + sealed;
  PutField(packet, kAuthenticator, auth);

  sock.Purge();
  address_ = host;
  port_ = session.ntpPort;
  // Held for the exchange: a query the program let go at its end may still be in it.
  const std::shared_ptr<TSystemClock> share = SystemClockShare();
  TSystemClock& clock = *share;
  const std::int64_t t1 = TimespecNs(clock.Now());
  sock.SendBuffer(packet.data(), static_cast<int>(packet.size()));
  // Datagrams that are not the authentic answer are dropped and the wait goes
  // on: anyone on the path could send them. What they were tells why no time
  // came when nothing better arrives.
  TNtsFailure rejected = TNtsFailure::NoAnswer;
  TimePoint waitEnd = end;
  std::string reply, plain;
  std::int64_t t4 = 0;
  for (;;) {
    reply = sock.RecvPacket(MsLeft(waitEnd));
    if (sock.LastError() == TUDPBlockSocket::ErrConnReset) continue;  // an empty datagram
    if (sock.LastError() != 0) {
      nak = rejected == TNtsFailure::Refused;
      return rejected;
    }
    t4 = ArrivalNs(sock, clock);
    const TNtsFailure f = OpenNtsAnswer(reply, id, session.s2c, plain);
    if (f == TNtsFailure::None) break;
    if (f == TNtsFailure::Refused && rejected != TNtsFailure::Refused) {
      const auto now = SteadyClock::now();
      if (end > now) {
        waitEnd = now + std::chrono::duration_cast<SteadyClock::duration>((end - now) * nakWait);
      }
    }
    if (Weight(f) > Weight(rejected)) rejected = f;
  }
  TakeNtsCookies(plain, session.cookies);

  // Authentic, so from the server itself and the last word on this request:
  // an answer that fails the checks every answer must pass ends the query.
  sntpFailure_ = CheckSntpReply(reply, transmit, kNtpModeServer);
  if (!sntpFailure_.Failed()) {
    sntpFailure_ = ReadSntpSample(reply, t1, t4, ClockResolutionNs(clock), false, sample_);
  }
  if (sntpFailure_.Failed()) return TNtsFailure::BadReply;
  stratum_ = sample_.Stratum;
  leap_ = sample_.Leap;
  refId_ = sample_.RefId;
  ntpTime_ = UnixNsToDateTime(sample_.ServerNs);
  ntpOffset_ = sample_.Offset;
  ntpDelay_ = sample_.Delay;
  if (SyncTime) lastClockAction_ = SetClockByOffset(ntpOffset_, MaxSyncDiff, sntpFailure_);
  return TNtsFailure::None;
}
