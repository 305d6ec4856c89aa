#include "net/Sntpsend.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "net/TimeQuery.h"
#include "platform/Clock.h"
#include "platform/ServerName.h"
#include "platform/UdpSocket.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kTwoPow32 = 4294967296.0;
constexpr double kFractionUnit = 4294967295.0;  // a fraction word counts in 1/(2^32 - 1) s
// Day 2 of the date-time scale is 1900-01-01, where NTP seconds start.
constexpr double kNtpEpochDay = 2.0;
// Day 25569 is 1970-01-01.
constexpr double kUnixEpochDay = 25569.0;

// A double reduced to its value modulo 2^32, as an unsigned word (host order).
std::uint32_t Wrap32(double whole) {
  if (!std::isfinite(whole)) return 0;
  double r = std::fmod(whole, kTwoPow32);
  if (r < 0) r += kTwoPow32;
  return static_cast<std::uint32_t>(r);
}

TDateTime StampToDateTime(TNtpStamp stamp, std::int64_t nearNs) {
  return UnixNsToDateTime(UnixNsFromNtpStamp(stamp, nearNs));
}

}  // namespace

TDateTime UnixNsToDateTime(std::int64_t ns) {
  // Whole days and the time of day apart, as EncodeDateTime builds a date-time.
  constexpr std::int64_t kNsPerDay = 86400ll * 1000000000;
  std::int64_t days = ns / kNsPerDay;
  std::int64_t rest = ns % kNsPerDay;
  if (rest < 0) {
    rest += kNsPerDay;
    --days;
  }
  return kUnixEpochDay + static_cast<double>(days) + static_cast<double>(rest) / kNsPerDay;
}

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

void TSNTPSend::Begin() {
  lastClockAction_ = TClockAction::None;
  failure_ = TSntpFailure{};
}

bool TSNTPSend::Fail(TSntpFault fault) {
  failure_.Fault = fault;
  return false;
}

void TSNTPSend::Take(const TSntpSample& sample) {
  sample_ = sample;
  t1_ = UnixNsToDateTime(sample.T1Ns);
  t2_ = StampToDateTime(sample.T2, sample.T1Ns);
  t3_ = StampToDateTime(sample.T3, sample.T4Ns);
  t4_ = UnixNsToDateTime(sample.T4Ns);
  ntpTime_ = UnixNsToDateTime(sample.ServerNs);
  if (SyncTime) lastClockAction_ = SetClockByOffset(sample.Offset, MaxSyncDiff, failure_);
}

TClockAction SetClockByOffset(double offsetSeconds, double maxSyncDiff, TSntpFailure& failure) {
  // Whole milliseconds, so that a difference of exactly MaxSyncDiff counts as equal.
  // (Both timestamps lie within the scale's 136 years: the value always fits.)
  const std::int64_t offsetMs = std::llround(offsetSeconds * 1000.0);
  if (static_cast<double>(std::llabs(offsetMs)) > maxSyncDiff * 1000.0) {
    failure.Fault = TSntpFault::TooFar;
    failure.DifferenceMs = offsetMs;
    return TClockAction::TooFar;
  }
  // The clock corrects itself by the offset from its own reading when it acts,
  // so that the time spent since receipt is not lost; a small offset is slewed
  // where the clock can. Held for the request: a call the program let go at its
  // end may still be in it.
  const std::shared_ptr<TSystemClock> clock = SystemClockShare();
  switch (clock->CorrectBy(std::llround(offsetSeconds * 1e9))) {
    case TClockCorrection::Stepped:
      return TClockAction::Set;
    case TClockCorrection::Slewed:
      return TClockAction::Slewed;
    case TClockCorrection::Refused:
      break;
  }
  failure.Fault = TSntpFault::SetRefused;
  failure.Refusal = clock->LastRefusal();
  return TClockAction::Refused;
}

bool TSNTPSend::GetSNTP() {
  Begin();
  const TDeadline deadline(Timeout);
  sock_->Bind(IPInterface, "0");
  const std::uint16_t port = TUDPBlockSocket::ResolvePort(TargetPort);
  const TResolved resolved = ResolveServerHost(TargetHost, deadline.RemainingMs(), sock_->Cancel());
  if (!resolved.Ok()) {
    failure_.Detail = resolved.Reason;
    return Fail(TSntpFault::NameNotResolved);
  }
  sock_->ConnectAddress(resolved.First(), port);
  requestTransmit_ = NewRequestTransmit();
  if (sock_->LastError() != 0) {
    failure_.Port = port;
    return Fail(TSntpFault::NoAnswer);
  }
  rawAnswer_.clear();
  TSntpSample sample;
  const TSntpFailure result = ExchangeSntp(*sock_, port, deadline, requestTransmit_, sample, rawAnswer_);
  if (rawAnswer_.size() >= reply_.size()) std::memcpy(reply_.data(), rawAnswer_.data(), reply_.size());
  if (result.Failed()) {
    failure_ = result;
    return false;
  }
  Take(sample);
  return true;
}

bool TSNTPSend::GetNTP() { return GetSNTP(); }

bool TSNTPSend::GetBroadcastNTP() {
  Begin();
  sock_->Bind(IPInterface, "0");
  sock_->ClearDestination();
  rawAnswer_ = sock_->RecvPacket(Timeout);
  if (sock_->LastError() != 0) return Fail(TSntpFault::NoAnswer);
  const std::int64_t t4 = TimespecNs(SystemClock().Now());
  // The sender is compared as text: a host name never matches an address.
  if (TargetHost != "0.0.0.0" && sock_->GetRemoteSinIP() != TargetHost) {
    return Fail(TSntpFault::NoAnswer);
  }
  if (rawAnswer_.size() >= reply_.size()) std::memcpy(reply_.data(), rawAnswer_.data(), reply_.size());
  TSntpFailure check = CheckSntpReply(rawAnswer_, std::nullopt, kNtpModeBroadcast);
  TSntpSample sample;
  if (!check.Failed()) check = ReadSntpSample(rawAnswer_, t4, t4, 0, true, sample);
  if (check.Failed()) {
    failure_ = check;
    return false;
  }
  Take(sample);
  return true;
}

TDateTime GetUTTime() { return UnixNsToDateTime(TimespecNs(SystemClockShare()->Now())); }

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
