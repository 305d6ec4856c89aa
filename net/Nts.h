// Network Time Security client: the TLS key exchange (NTS-KE) that yields the
// keys and cookies for one server, and NTP exchanges protected by them
// (AEAD_AES_SIV_CMAC_256). Sessions with their unused cookies stay in memory
// for the next syncs. Built on OpenSSL 3; free of Qt.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/Sntpsend.h"
#include "platform/DateTime.h"

// Why an authenticated query failed.
enum class TNtsFailure {
  None,
  HostNotFound,             // the name did not resolve
  NotOffered,               // the server offers no authenticated time
  TimedOut,                 // the key exchange did not finish within the time-out
  Untrusted,                // the certificate is not from a trusted authority
  NameMismatch,             // the certificate is not for this name
  ClockOutsideCertificate,  // our clock is outside the certificate's validity
  TlsFailed,                // any other failure of the secure connection
  BadKeyExchange,           // the key exchange answer was malformed or an error
  NoAnswer,                 // no time answer within the time-out
  Forged,                   // the answer's authenticator is missing or wrong
  WrongIdentifier,          // the answer belongs to another request
  Refused,                  // the server refused fresh cookies too (NTS NAK)
  BadReply,  // an authentic answer that fails the reply checks (SntpFailure says which)
};

// What one key exchange gives: where to send NTP, the two keys and the cookies.
class TCancel;

struct TNtsSession {
  std::string ntpHost;  // empty: the key exchange host
  std::uint16_t ntpPort = 123;
  std::vector<std::uint8_t> c2s,
      s2c;  // client-to-server and server-to-client keys
  std::deque<std::string> cookies;
};

// Unused sessions by key exchange server ("host" and port). Safe to use from
// several threads: a session is taken out for one exchange and put back.
class TNtsSessionStore {
 public:
  std::optional<TNtsSession> Take(const std::string& host, std::uint16_t port);
  void Put(const std::string& host, std::uint16_t port, TNtsSession session);
  void Clear();

 private:
  std::mutex mutex_;
  std::map<std::string, TNtsSession> sessions_;
};

// The store every client of the process uses.
TNtsSessionStore& NtsSessions();

// Parses a complete key exchange answer (records up to End of Message) into
// session (keys untouched). None, NotOffered when the server declines NTPv4 or
// the algorithm, BadKeyExchange for anything malformed, an error record or no
// cookie.
TNtsFailure ParseNtsKeRecords(const std::string& bytes, TNtsSession& session);

// Splits a server name as ParseServerName (platform/ServerName.h) reads it,
// the port being the key exchange port unless the name gives one; false when
// the name is none.
bool SplitNtsHost(const std::string& target, std::string& host, std::uint16_t& port);

class TNtsClient {
 public:
  static constexpr std::uint16_t kKeyExchangePort = 4460;
  static constexpr std::size_t kCookiesKept = 8;

  std::string TargetHost = "localhost";  // key exchange server, port 4460 unless named
  int Timeout = 5000;                    // ms, for the key exchange and again for the answer
  double MaxSyncDiff = 3600.0;
  bool SyncTime = false;
  TNtsSessionStore* Store = &NtsSessions();
  // Ends the waits of the key exchange and the answer at once when it fires
  // (the query then fails as timed out); not owned, null for none.
  const TCancel* Cancel = nullptr;

  // One authenticated query: a key exchange when no cookie is kept for the
  // server, then one protected exchange; with SyncTime the clock is set as
  // by TSNTPSend::GetSNTP (same reply checks, same guard). A refusal of the kept cookies (NTS NAK)
  // runs one fresh key exchange and asks again.
  TNtsFailure GetNTP();
  // A key exchange alone; its session replaces the one kept for the server.
  TNtsFailure KeyExchange();

  TDateTime NTPTime() const { return ntpTime_; }
  double NTPOffset() const { return ntpOffset_; }
  double NTPDelay() const { return ntpDelay_; }
  TClockAction LastClockAction() const { return lastClockAction_; }
  // The NTP server's address and stratum of the last authentic answer.
  const std::string& ServerAddress() const { return address_; }
  int Stratum() const { return stratum_; }
  int Leap() const { return leap_; }
  std::uint32_t RefId() const { return refId_; }  // the four bytes read in network order
  // The reply check that failed (BadReply), or why an accepted time did not
  // set the clock (TooFar, SetRefused); None otherwise.
  const TSntpFailure& SntpFailure() const { return sntpFailure_; }
  // OpenSSL's words for the last TLS failure, for logs ("" when none).
  const std::string& Detail() const { return detail_; }

 private:
  TDateTime ntpTime_ = 0;
  double ntpOffset_ = 0;
  double ntpDelay_ = 0;
  TClockAction lastClockAction_ = TClockAction::None;
  TSntpFailure sntpFailure_;
  std::string address_;
  int stratum_ = 0;
  int leap_ = 0;
  std::uint32_t refId_ = 0;
  std::string detail_;

  TNtsFailure RunKeyExchange(const std::string& host, std::uint16_t port, TNtsSession& session);
  TNtsFailure Exchange(const std::string& host, TNtsSession& session, bool& nak);
};
