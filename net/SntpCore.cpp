#include "net/SntpCore.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <random>
#include <tuple>

namespace {

// Packet offsets.
constexpr std::size_t kStratum = 1;
constexpr std::size_t kPrecision = 3;
constexpr std::size_t kRootDelay = 4;
constexpr std::size_t kRootDispersion = 8;
constexpr std::size_t kRefId = 12;
constexpr std::size_t kOriginate = 24;
constexpr std::size_t kReceive = 32;
constexpr std::size_t kTransmit = 40;

constexpr std::uint8_t kClientRequest = 0x1B;  // leap 0, version 3, mode 3 (client)
constexpr std::uint8_t kLeapAlarm = 3;         // server not synchronized
constexpr std::uint8_t kStratumKiss = 0;
constexpr std::uint8_t kStratumMax = 15;

// Seconds from 1900-01-01 (NTP era 0) to 1970-01-01.
constexpr std::int64_t kNtpToUnix = 2208988800;
constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr double kTwoPow32 = 4294967296.0;

std::uint32_t Be32(std::string_view d, std::size_t offset) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(d[offset + i]);
  return v;
}

std::uint64_t Be64(std::string_view d, std::size_t offset) {
  return static_cast<std::uint64_t>(Be32(d, offset)) << 32 | Be32(d, offset + 4);
}

// An unsigned 16.16 fixed-point field in seconds.
double Short16(std::string_view d, std::size_t offset) { return Be32(d, offset) / 65536.0; }

// A reference id shown to people: four characters, anything not printable as '?'.
std::string KissCode(std::string_view refId) {
  std::string code(refId.substr(0, 4));
  for (char& c : code) {
    if (c < 0x21 || c > 0x7E) c = '?';
  }
  return code;
}

}  // namespace

TNtpStamp NtpStampFromUnixNs(std::int64_t ns) {
  std::int64_t seconds = ns / kNsPerSecond;
  std::int64_t rest = ns % kNsPerSecond;
  if (rest < 0) {
    rest += kNsPerSecond;
    --seconds;
  }
  // Rounded to the nearest 1/2^32 s.
  const std::uint64_t fraction =
      (static_cast<std::uint64_t>(rest) << 32 | kNsPerSecond / 2) / kNsPerSecond;
  return static_cast<std::uint64_t>(seconds + kNtpToUnix) << 32 | (fraction & 0xFFFFFFFFu);
}

std::int64_t UnixNsFromNtpStamp(TNtpStamp stamp, std::int64_t nearNs) {
  // The stamp's distance from the reference, taken modulo 2^64 as a signed value.
  const auto diff = static_cast<std::int64_t>(stamp - NtpStampFromUnixNs(nearNs));
  const std::int64_t whole = diff >> 32;  // floor
  const auto fraction = static_cast<std::uint64_t>(diff & 0xFFFFFFFF);
  return nearNs + whole * kNsPerSecond +
         static_cast<std::int64_t>((fraction * kNsPerSecond + (1ull << 31)) >> 32);
}

double NtpStampDiff(TNtpStamp a, TNtpStamp b) {
  return static_cast<double>(static_cast<std::int64_t>(a - b)) / kTwoPow32;
}

TNTPPacket SntpRequest(std::uint64_t transmit) {
  TNTPPacket request{};
  request[0] = kClientRequest;
  for (std::size_t i = 0; i < 8; ++i) {
    request[kTransmit + i] = static_cast<std::uint8_t>(transmit >> (56 - 8 * i));
  }
  return request;
}

std::uint64_t NewRequestTransmit() {
  // Drawn from the kernel's pool a batch at a time: one system call per 32 requests.
  thread_local std::array<std::uint64_t, 32> batch;
  thread_local std::size_t left = 0;
  std::uint64_t v = 0;
  while (v == 0) {
    if (left == 0) {
      const ssize_t n = getrandom(batch.data(), sizeof batch, 0);
      if (n == static_cast<ssize_t>(sizeof batch)) {
        left = batch.size();
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // No getrandom: the C++ library's source, from the same kernel pool.
        std::random_device device;
        v = static_cast<std::uint64_t>(device()) << 32 | device();
        continue;
      }
    }
    v = batch[--left];
    batch[left] = 0;  // each value goes out once
  }
  return v;
}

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
  if (expectedOriginate && Be64(datagram, kOriginate) != *expectedOriginate) {
    return fail(TSntpFault::OriginateMismatch);
  }
  if (stratum == kStratumKiss) {
    result.KissCode = KissCode(datagram.substr(kRefId, 4));
    // A server that is starting, or has just stepped its own clock, has no time yet.
    const std::string_view code = datagram.substr(kRefId, 4);
    return fail(code == "INIT" || code == "STEP" ? TSntpFault::NotReady : TSntpFault::KissOfDeath);
  }
  if (leap == kLeapAlarm || stratum > kStratumMax) return fail(TSntpFault::Unsynchronized);
  if (Short16(datagram, kRootDelay) / 2 + Short16(datagram, kRootDispersion) > kMaxRootDistance) {
    return fail(TSntpFault::RootDistance);
  }
  if ((expectedOriginate && Be64(datagram, kReceive) == 0) || Be32(datagram, kTransmit) == 0) {
    return fail(TSntpFault::ZeroTimestamp);
  }
  return result;
}

TSntpFailure ReadSntpSample(std::string_view datagram, std::int64_t t1Ns, std::int64_t t4Ns,
                            std::int64_t resolutionNs, bool broadcast, TSntpSample& out) {
  TSntpFailure result;
  TSntpSample s;
  s.T1Ns = t1Ns;
  s.T4Ns = t4Ns;
  s.T3 = Be64(datagram, kTransmit);
  // A broadcast has no request: its receive time is taken to be its transmit time.
  s.T2 = broadcast ? s.T3 : Be64(datagram, kReceive);
  // Era 0 begins in 1900: a transmit time that the local clock's era puts
  // earlier names no time a server can have.
  const std::int64_t transmitNs = UnixNsFromNtpStamp(s.T3, t4Ns);
  if (transmitNs < -kNtpToUnix * kNsPerSecond) {
    result.Fault = TSntpFault::TransmitBeforeEra;
    return result;
  }
  const TNtpStamp t1 = NtpStampFromUnixNs(t1Ns);
  const TNtpStamp t4 = NtpStampFromUnixNs(t4Ns);
  // Each difference in 32.32 fixed point first; only their sum is rounded.
  s.Offset = (NtpStampDiff(s.T2, t1) + NtpStampDiff(s.T3, t4)) / 2;
  s.Delay = NtpStampDiff(t4, t1) - NtpStampDiff(s.T3, s.T2);
  s.Precision = static_cast<std::int8_t>(datagram[kPrecision]);
  const double tolerance =
      static_cast<double>(resolutionNs) / kNsPerSecond + std::ldexp(1.0, s.Precision);
  if (!broadcast && s.Delay < -tolerance) {
    result.Fault = TSntpFault::NegativeDelay;
    return result;
  }
  s.ServerNs = t4Ns + std::llround(s.Offset * kNsPerSecond);
  s.Leap = static_cast<std::uint8_t>(datagram[0]) >> 6;
  s.Stratum = static_cast<std::uint8_t>(datagram[kStratum]);
  s.RefId = Be32(datagram, kRefId);
  s.RootDelay = Short16(datagram, kRootDelay);
  s.RootDispersion = Short16(datagram, kRootDispersion);
  out = s;
  return result;
}

int RejectionWeight(TSntpFault fault) {
  switch (fault) {
    case TSntpFault::Short:
      return 1;
    case TSntpFault::NotServerReply:
      return 2;
    case TSntpFault::BadVersion:
      return 3;
    case TSntpFault::OriginateMismatch:
      return 4;
    // Past the originate check: the server asked speaks.
    case TSntpFault::ZeroTimestamp:
    case TSntpFault::TransmitBeforeEra:
    case TSntpFault::NegativeDelay:
    case TSntpFault::RootDistance:
      return 5;
    case TSntpFault::Unsynchronized:
    case TSntpFault::NotReady:
    case TSntpFault::KissOfDeath:
      return 6;
    default:
      return 0;
  }
}
