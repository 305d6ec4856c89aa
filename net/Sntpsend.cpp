#include "net/Sntpsend.h"

#include <arpa/inet.h>
#include <endian.h>
#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <tuple>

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
constexpr std::size_t kRefId = 12;
constexpr std::size_t kOriginate = 24;
constexpr std::size_t kReceive = 32;
constexpr std::size_t kTransmit = 40;

constexpr std::uint8_t kClientRequest = 0x1B;  // leap 0, version 3, mode 3 (client)
constexpr std::uint8_t kLeapAlarm = 3;         // server not synchronized
constexpr std::uint8_t kStratumKiss = 0;
constexpr std::uint8_t kStratumMax = 15;

// A 32-bit word as it stands in the packet, returned unchanged (still network order).
std::uint32_t WordAt(const TNTPPacket& p, std::size_t offset) {
  std::uint32_t word;
  std::memcpy(&word, p.data() + offset, sizeof word);
  return word;
}

TDateTime TimestampAt(const TNTPPacket& p, std::size_t offset) {
  return TSNTPSend::DecodeTs(WordAt(p, offset), WordAt(p, offset + 4));
}

// A 64-bit timestamp read in network order.
std::uint64_t Stamp64(std::string_view d, std::size_t offset) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = v << 8 | static_cast<std::uint8_t>(d[offset + i]);
  return v;
}

// A fresh value for the transmit timestamp of a request: random, never zero.
std::uint64_t RandomTransmit() {
  std::uint64_t v = 0;
  while (v == 0) {
    const ssize_t n = getrandom(&v, sizeof v, 0);
    if (n == static_cast<ssize_t>(sizeof v)) continue;
    if (n < 0 && errno == EINTR) continue;
    // No getrandom: the C++ library's source, from the same kernel pool.
    std::random_device device;
    v = static_cast<std::uint64_t>(device()) << 32 | device();
  }
  return v;
}

// A reference id shown to people: four characters, anything not printable as '?'.
std::string KissCode(std::string_view refId) {
  std::string code(refId.substr(0, 4));
  for (char& c : code) {
    if (c < 0x21 || c > 0x7E) c = '?';
  }
  return code;
}

// A double reduced to its value modulo 2^32, as an unsigned word (host order).
std::uint32_t Wrap32(double whole) {
  if (!std::isfinite(whole)) return 0;
  double r = std::fmod(whole, kTwoPow32);
  if (r < 0) r += kTwoPow32;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

TSntpFailure CheckSntpReply(std::string_view datagram,
                            std::optional<std::uint64_t> expectedOriginate,
                            std::uint8_t allowedMode) {
  TSntpFailure result;
  auto fail = [&result](TSntpFault fault) {
    result.Fault = fault;
    return result;
  };
  if (datagram.size() < std::tuple_size_v<TNTPPacket>) return fail(TSntpFault::Short);
  const auto first = static_cast<std::uint8_t>(datagram[0]);
  const std::uint8_t leap = first >> 6;
  const std::uint8_t version = (first >> 3) & 7;
  const std::uint8_t mode = first & 7;
  const auto stratum = static_cast<std::uint8_t>(datagram[kStratum]);
  if (mode != allowedMode) return fail(TSntpFault::NotServerReply);
  if (version < 1 || version > 4) return fail(TSntpFault::BadVersion);
  // Before anything the packet says about the server: an answer to another
  // request (or a forged one) is no word from this server at all.
  if (expectedOriginate && Stamp64(datagram, kOriginate) != *expectedOriginate) {
    return fail(TSntpFault::OriginateMismatch);
  }
  if (stratum == kStratumKiss) {
    result.KissCode = KissCode(datagram.substr(kRefId, 4));
    return fail(TSntpFault::KissOfDeath);
  }
  if (leap == kLeapAlarm || stratum > kStratumMax) return fail(TSntpFault::Unsynchronized);
  if ((expectedOriginate && Stamp64(datagram, kReceive) == 0) ||
      Stamp64(datagram, kTransmit) == 0) {
    return fail(TSntpFault::ZeroTimestamp);
  }
  return result;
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

bool TSNTPSend::Accept(const TSntpFailure& check, TDateTime t1, TDateTime t4, bool broadcast) {
  if (rawAnswer_.size() >= reply_.size()) {
    std::memcpy(reply_.data(), rawAnswer_.data(), reply_.size());
  }
  if (check.Failed()) {
    failure_ = check;
    return false;
  }
  const TDateTime t3 = TimestampAt(reply_, kTransmit);
  // A broadcast has no request: its receive time is taken to be its transmit time.
  const TDateTime t2 = broadcast ? t3 : TimestampAt(reply_, kReceive);
  if (broadcast) t1 = t4;
  t1_ = t1;
  t2_ = t2;
  t3_ = t3;
  t4_ = t4;
  const double delay = (t4 - t1) - (t3 - t2);
  ntpTime_ = t3 + delay / 2;
  ntpOffset_ = ((t2 - t1) + (t3 - t4)) / 2 * kSecondsPerDay;
  ntpDelay_ = delay * kSecondsPerDay;
  leap_ = reply_[0] >> 6;
  stratum_ = reply_[kStratum];
  refId_ = ntohl(WordAt(reply_, kRefId));
  if (SyncTime) GuardedSet();
  return true;
}

void TSNTPSend::GuardedSet() {
  lastClockAction_ = SetClockByOffset(ntpOffset_, MaxSyncDiff, failure_);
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
  // The clock read again now, so that the time spent since receipt is not lost.
  // Held for the request: a call the program let go at its end may still be in it.
  const std::shared_ptr<TSystemClock> clock = SystemClockShare();
  const TDateTime value = GetUTTime() + offsetSeconds / kSecondsPerDay;
  if (clock->SetSystemTime(DateTimeToSystemTime(value))) return TClockAction::Set;
  failure.Fault = TSntpFault::SetRefused;
  failure.Refusal = clock->LastRefusal();
  return TClockAction::Refused;
}

bool TSNTPSend::GetSNTP() {
  Begin();
  sock_->Bind(IPInterface, "0");
  sock_->Connect(TargetHost, TargetPort);
  const bool resolved = sock_->LastError() == 0;
  TNTPPacket request{};
  request[0] = kClientRequest;
  requestTransmit_ = RandomTransmit();
  const std::uint64_t wire = htobe64(requestTransmit_);
  std::memcpy(request.data() + kTransmit, &wire, sizeof wire);
  // Whatever is still queued (a late answer to an earlier query) is not an answer to this one.
  sock_->Purge();
  const TDateTime t1 = GetUTTime();
  sock_->SendBuffer(request.data(), static_cast<int>(request.size()));
  rawAnswer_ = sock_->RecvPacket(Timeout);
  const TDateTime t4 = GetUTTime();
  if (sock_->LastError() != 0) {
    return Fail(resolved ? TSntpFault::NoAnswer : TSntpFault::NameNotResolved);
  }
  return Accept(CheckSntpReply(rawAnswer_, requestTransmit_, kNtpModeServer), t1, t4, false);
}

bool TSNTPSend::GetNTP() { return GetSNTP(); }

bool TSNTPSend::GetBroadcastNTP() {
  Begin();
  sock_->Bind(IPInterface, "0");
  sock_->ClearDestination();
  rawAnswer_ = sock_->RecvPacket(Timeout);
  const TDateTime t4 = GetUTTime();
  if (sock_->LastError() != 0) return Fail(TSntpFault::NoAnswer);
  // The sender is compared as text: a host name never matches an address.
  if (TargetHost != "0.0.0.0" && sock_->GetRemoteSinIP() != TargetHost) {
    return Fail(TSntpFault::NoAnswer);
  }
  return Accept(CheckSntpReply(rawAnswer_, std::nullopt, kNtpModeBroadcast), t4, t4, true);
}

TDateTime GetUTTime() {
  TSystemTime st;
  SystemClockShare()->GetSystemTime(st);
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
