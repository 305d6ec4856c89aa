#include "net/Sntpsend.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/Clock.h"
#include "platform/UdpSocket.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kTwoPow32 = 4294967296.0;
constexpr double kFractionUnit = 4294967295.0;  // a fraction word counts in 1/(2^32 - 1) s
// Day 2 of the date-time scale is 1900-01-01, where NTP seconds start.
constexpr double kNtpEpochDay = 2.0;

// Packet offsets.
constexpr std::size_t kStratum = 1;
constexpr std::size_t kOriginate = 24;
constexpr std::size_t kReceive = 32;
constexpr std::size_t kTransmit = 40;

constexpr std::uint8_t kClientRequest = 0x1B;  // leap 0, version 3, mode 3 (client)
constexpr std::uint8_t kModeServer = 4;
constexpr std::uint8_t kLeapAlarm = 3;  // server not synchronized

// A 32-bit word as it stands in the packet, returned unchanged (still network order).
std::uint32_t WordAt(const TNTPPacket& p, std::size_t offset) {
  std::uint32_t word;
  std::memcpy(&word, p.data() + offset, sizeof word);
  return word;
}

void PutWord(TNTPPacket& p, std::size_t offset, std::uint32_t networkOrder) {
  std::memcpy(p.data() + offset, &networkOrder, sizeof networkOrder);
}

TDateTime TimestampAt(const TNTPPacket& p, std::size_t offset) {
  return TSNTPSend::DecodeTs(WordAt(p, offset), WordAt(p, offset + 4));
}

TNTPPacket Request() {
  TNTPPacket p{};
  p[0] = kClientRequest;
  return p;
}

// A double reduced to its value modulo 2^32, as an unsigned word (host order).
std::uint32_t Wrap32(double whole) {
  if (!std::isfinite(whole)) return 0;
  double r = std::fmod(whole, kTwoPow32);
  if (r < 0) r += kTwoPow32;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

TSNTPSend::TSNTPSend() : sock_(std::make_unique<TUDPBlockSocket>()) {
  sock_->CreateSocket();
  if (sock_->LastError() != 0) {
    throw std::runtime_error(std::string("cannot create a UDP socket: ") +
                             std::strerror(sock_->LastError()));
  }
}

TSNTPSend::~TSNTPSend() = default;

TDateTime TSNTPSend::DecodeTs(std::uint32_t seconds, std::uint32_t fraction) {
  const std::uint32_t s = ntohl(seconds);
  double f = static_cast<double>(ntohl(fraction)) / kFractionUnit;
  f = std::trunc(f * 10000.0) / 10000.0;
  // Seconds with the high bit clear belong to the era that began 2036-02-07 06:28:16.
  const double era = (s & 0x80000000u) ? 0.0 : kTwoPow32;
  return (era + static_cast<double>(s) + f) / kSecondsPerDay + kNtpEpochDay;
}

void TSNTPSend::EncodeTs(TDateTime value, std::uint32_t& seconds, std::uint32_t& fraction) {
  const double d = (value - kNtpEpochDay) * kSecondsPerDay;
  const double whole = std::trunc(d);
  double f = std::isfinite(d) ? d - whole : 0.0;
  f = std::trunc(f * 10000.0) / 10000.0 * kFractionUnit;
  seconds = htonl(Wrap32(whole));
  fraction = htonl(Wrap32(std::trunc(f)));
}

void TSNTPSend::Prepare() {
  sock_->Bind(IPInterface, "0");
  sock_->Connect(TargetHost, TargetPort);
}

void TSNTPSend::Exchange(const TNTPPacket& request) {
  // Whatever is still queued (a late answer to an earlier query) is not an answer to this one.
  sock_->Purge();
  sock_->SendBuffer(request.data(), static_cast<int>(request.size()));
  rawAnswer_ = sock_->RecvPacket(Timeout);
}

bool TSNTPSend::CopyReply() {
  if (rawAnswer_.size() < reply_.size()) return false;
  std::memcpy(reply_.data(), rawAnswer_.data(), reply_.size());
  return true;
}

void TSNTPSend::GuardedSet(TDateTime reference) {
  const double diffMs = std::fabs(ntpTime_ - reference) * kSecondsPerDay * 1000.0;
  // Whole milliseconds, so that a difference of exactly MaxSyncDiff counts as equal.
  const bool withinLimit =
      std::isfinite(diffMs) && static_cast<double>(std::llround(diffMs)) <= MaxSyncDiff * 1000.0;
  if (!withinLimit) {
    lastClockAction_ = TClockAction::TooFar;
    return;
  }
  lastClockAction_ = SetUTTime(ntpTime_) ? TClockAction::Set : TClockAction::Refused;
}

bool TSNTPSend::GetSNTP() {
  lastClockAction_ = TClockAction::None;
  Prepare();
  Exchange(Request());
  if (sock_->LastError() != 0) return false;
  if (!CopyReply()) return false;
  ntpTime_ = TimestampAt(reply_, kTransmit);
  if (SyncTime) GuardedSet(GetUTTime());
  return true;
}

bool TSNTPSend::GetNTP() {
  lastClockAction_ = TClockAction::None;
  Prepare();
  TNTPPacket request = Request();
  const TDateTime t1 = GetUTTime();
  std::uint32_t seconds, fraction;
  EncodeTs(t1, seconds, fraction);
  PutWord(request, kOriginate, seconds);
  PutWord(request, kOriginate + 4, fraction);
  Exchange(request);
  if (sock_->LastError() != 0) return false;
  const TDateTime t4 = GetUTTime();
  if (!CopyReply()) return false;

  replyLeap_ = reply_[0] >> 6;
  replyVersion_ = (reply_[0] >> 3) & 7;
  replyMode_ = reply_[0] & 7;
  const std::uint8_t stratum = reply_[kStratum];
  const bool leapKnown = replyLeap_ < kLeapAlarm;              // the server is synchronized
  const bool fromServer = replyMode_ == kModeServer;           // an answer, not a request
  const bool stratumValid = stratum >= 1 && stratum <= 15;     // 0 is a kiss-o'-death
  const bool receivedSet = WordAt(reply_, kReceive) != 0;      // T2 present
  const bool transmittedSet = WordAt(reply_, kTransmit) != 0;  // T3 present
  if (!(leapKnown && fromServer && stratumValid && receivedSet && transmittedSet)) return false;

  const TDateTime t2 = TimestampAt(reply_, kReceive);
  const TDateTime t3 = TimestampAt(reply_, kTransmit);
  const double delay = (t4 - t1) - (t3 - t2);
  ntpTime_ = t3 + delay / 2;
  ntpOffset_ = ((t2 - t1) + (t3 - t4)) / 2 * kSecondsPerDay;
  ntpDelay_ = delay * kSecondsPerDay;
  if (SyncTime) GuardedSet(t1);
  return true;
}

bool TSNTPSend::GetBroadcastNTP() {
  lastClockAction_ = TClockAction::None;
  sock_->Bind(IPInterface, "0");
  sock_->ClearDestination();
  rawAnswer_ = sock_->RecvPacket(Timeout);
  if (sock_->LastError() != 0) return false;
  // The sender is compared as text: a host name never matches an address.
  if (TargetHost != "0.0.0.0" && sock_->GetRemoteSinIP() != TargetHost) return false;
  if (!CopyReply()) return false;
  ntpTime_ = TimestampAt(reply_, kTransmit);
  if (SyncTime) GuardedSet(GetUTTime());
  return true;
}

TDateTime GetUTTime() {
  TSystemTime st;
  SystemClock().GetSystemTime(st);
  return SystemTimeToDateTime(st);
}

bool SetUTTime(TDateTime value) { return SystemClock().SetSystemTime(DateTimeToSystemTime(value)); }

std::int32_t TimeZoneBias() {
  TTimeZoneInformation tz;
  std::int32_t bias;
  switch (SystemClock().GetTimeZoneInformation(tz)) {
    case TIME_ZONE_ID_STANDARD:
      bias = tz.Bias + tz.StandardBias;
      break;
    case TIME_ZONE_ID_DAYLIGHT:
      bias = tz.Bias + tz.DaylightBias;
      break;
    default:
      bias = tz.Bias;
      break;
  }
  return -bias;
}

std::string TimeZone() {
  const std::int32_t m = TimeZoneBias();
  const long a = std::labs(static_cast<long>(m));
  char text[32];
  std::snprintf(text, sizeof text, "%c%.2ld%.2ld", m < 0 ? '-' : '+', a / 60, a % 60);
  return text;
}

TDateTime LocalNow() { return GetUTTime() + TimeZoneBias() / 1440.0; }
