// Network Time Security client: the TLS key exchange (NTS-KE) that yields the
// keys and cookies for one server, and NTP exchanges protected by them
// (AEAD_AES_SIV_CMAC_256). Sessions with their unused cookies stay in memory
// for the next syncs. TLS through OpenSSL 3; the packets are sealed with
// Nettle's SIV-CMAC, loaded at the first exchange; free of Qt.
#pragma once

#include <chrono>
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
  Refused,                  // the server refused the cookie (NTS NAK), also after a fresh
                            // key exchange, or no answer came after its refusal
  BadReply,  // an authentic answer that fails the reply checks (SntpFailure says which)
};

// What one key exchange gives: where to send NTP, the two keys and the cookies.
class TCancel;

struct TNtsSession {
  std::string ntpHost;  // named by the key exchange; empty: none named
  std::uint16_t ntpPort = 123;
  std::string keAddress;  // the address the key exchange connected to (NTP goes there
                          // when no server is named)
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

// Finds where a key exchange answer ends while its bytes arrive: each call
// reads only the record headers that came since the last one, so an answer
// in many small pieces costs no more than one in a piece.
class TNtsKeAnswerScan {
 public:
  // bytes: everything received so far (earlier bytes unchanged). The length
  // up to and including End of Message, 0 while that has not all arrived.
  std::size_t Feed(const std::string& bytes);

 private:
  std::size_t at_ = 0;  // the first record header not read yet
};

// What one datagram of an authenticated exchange is, checked against the
// request's unique identifier and the server-to-client key. None: authentic
// (its header and the fields before the authenticator are the server's, and
// the encrypted fields opened into plain); WrongIdentifier, Forged, or
// Refused for a NAK (which carries no authenticator and may be anyone's).
TNtsFailure OpenNtsAnswer(const std::string& datagram, const std::string& id,
                          const std::vector<std::uint8_t>& s2c, std::string& plain);

// The new cookies among the opened fields of an authentic answer, appended to
// cookies while fewer than TNtsClient::kCookiesKept are there.
void TakeNtsCookies(const std::string& plain, std::deque<std::string>& cookies);

// Splits a server name as ParseServerName (platform/ServerName.h) reads it,
// the port being the key exchange port unless the name gives one; false when
// the name is none.
bool SplitNtsHost(const std::string& target, std::string& host, std::uint16_t& port);

class TNtsClient {
 public:
  static constexpr std::uint16_t kKeyExchangePort = 4460;
  static constexpr std::size_t kCookiesKept = 8;

  std::string TargetHost = "localhost";  // key exchange server, port 4460 unless named
  // ms for the whole query: resolution, key exchange, the exchange and the
  // fresh key exchange and exchange after a refusal (NTS NAK).
  int Timeout = 5000;
  // When set, the query ends here instead of Timeout after it starts (a
  // driver asking several servers can give them one end).
  std::optional<std::chrono::steady_clock::time_point> Deadline;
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
  // The NTP server's address and port asked last (set from the moment the
  // request goes out, also when no answer came); stratum of the last authentic answer.
  const std::string& ServerAddress() const { return address_; }
  std::uint16_t ServerPort() const { return port_; }
  int Stratum() const { return stratum_; }
  int Leap() const { return leap_; }
  std::uint32_t RefId() const { return refId_; }  // the four bytes read in network order
  // The last authentic answer's timestamps and values, to the nanosecond.
  const TSntpSample& Sample() const { return sample_; }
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
  TSntpSample sample_;
  std::string address_;
  std::uint16_t port_ = 0;
  int stratum_ = 0;
  int leap_ = 0;
  std::uint32_t refId_ = 0;
  std::string detail_;

  using TimePoint = std::chrono::steady_clock::time_point;
  TimePoint QueryEnd() const;
  TNtsFailure RunKeyExchange(const std::string& host, std::uint16_t port, TNtsSession& session,
                             TimePoint end);
  // nakWait: after an unauthenticated NAK, how much of the time then left to
  // wait on for an authentic answer (1: all of it). nak: the wait ended after one.
  TNtsFailure Exchange(TNtsSession& session, TimePoint end, double nakWait, bool& nak);
};
