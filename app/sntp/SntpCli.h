// tidewell-sntp, the command-line client: asks each server named on the
// command line for the time once, prints one line per server (plain text or
// JSON) and, with --set, sets the clock from the first server that answered
// soundly through the clock seam of platform/Clock.h. Plain C++, no Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sntpcli {

// Exit statuses.
inline constexpr int kExitOk = 0;      // every server answered soundly (and the clock was set)
inline constexpr int kExitFailed = 1;  // a server failed, or the clock was not set
inline constexpr int kExitUsage = 2;   // the command line was not understood

inline constexpr int kDefaultTimeoutMs = 5000;
inline constexpr int kMaxTimeoutMs = 3600000;  // an hour
inline constexpr std::uint16_t kNtpPort = 123;
inline constexpr double kMaxStepSeconds = 3600.0;  // --set leaves a larger difference alone

// One SERVER[:PORT] argument, split.
struct TServerArg {
  std::string host;               // name or address, without brackets
  std::uint16_t port = kNtpPort;  // 1..65535
  bool portGiven = false;         // the argument named the port
  bool ipv6 = false;              // an IPv6 address literal
};

struct TOptions {
  bool set = false;
  bool nts = false;
  bool json = false;
  bool help = false;
  int timeoutMs = kDefaultTimeoutMs;
  std::vector<TServerArg> servers;
};

// Splits "name", "name:port", "a.b.c.d:port", "[v6]", "[v6]:port" or a bare
// IPv6 address; std::nullopt with `error` saying why when it is none of these.
std::optional<TServerArg> ParseServer(std::string_view text, std::string& error);
// The whole command line (argv[0] excluded); std::nullopt with `error` on a
// usage error.
std::optional<TOptions> ParseArguments(const std::vector<std::string_view>& args,
                                       std::string& error);

// What one query found. When `ok` is false only server, address and error are
// meaningful.
struct TResult {
  std::string server;   // the host as given
  std::string address;  // the address asked ("" when the name did not resolve)
  std::uint16_t port = kNtpPort;
  bool ok = false;
  std::string error;  // why the answer was not taken, in plain words
  double offset = 0;  // seconds to add to the local clock
  double delay = 0;   // round trip, seconds
  int stratum = 0;
  int leap = 0;       // 0 none, 1 a second added, 2 a second removed at the end of the day
  std::string refid;  // an address, or at stratum 1 the reference's name
  bool nts = false;
};

// What --set did with a sound answer.
struct TClockNote {
  bool asked = false;  // a sound answer came and setting was tried
  bool set = false;
  bool slewed = false;  // set by slewing (an offset under 0.5 s), not by a step
  std::string why;  // when not set
};

// How each server is asked.
struct TQuerySettings {
  int timeoutMs = kDefaultTimeoutMs;
  bool nts = false;        // authenticated time
  std::string helperPath;  // the set-time helper, named when the right to set the clock is missing
};

// Asks one server; with `setClock` the clock is set from a sound answer when
// it lies within kMaxStepSeconds, and `clockNote` says what happened to it.
// Reasons are the program's plain-language texts, in English.
TResult Query(const TServerArg& server, const TQuerySettings& settings, bool setClock,
              TClockNote& clockNote);

// The texts of the output.
std::string HumanLine(const TResult& r);
std::string JsonLine(const TResult& r, const TClockNote* clock);
// A JSON string literal (with quotes) for arbitrary bytes: quote, backslash
// and control characters escaped, bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view bytes);
// "+0.000123" / "-1.250000": seconds with sign to the microsecond.
std::string SignedSeconds(double seconds);
std::string UsageText();

// Takes one piece of output: whole lines, written out as they come.
using TWriter = std::function<void(std::string_view)>;
// The whole program for argv, writing to out and err; returns the exit status.
// helperPath: the set-time helper beside the program.
int Run(int argc, const char* const* argv, const std::string& helperPath, const TWriter& out,
        const TWriter& err);

}  // namespace sntpcli
