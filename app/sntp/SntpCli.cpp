/*
 * Turns a command line into options, asks each named server once through AskTimeServer, and writes
 * one plain or JSON line per server. ParseArguments separates options from server arguments, and
 * ParseServer relies on the shared name parser but rewords its fault. Run then queries the servers
 * in order through Query, which maps each answer into a TResult and, when setting was asked, a
 * TClockNote. Only the servers up to and including the first sound answer are queried with
 * setClock; later ones are only reported. Failures and an unset clock go to err and make the exit
 * status kExitFailed.
 */
#include "SntpCli.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "locale/Locale.h"
#include "net/Nts.h"
#include "net/Sntpsend.h"
#include "net/SyncReason.h"
#include "net/TimeQuery.h"
#include "platform/ServerName.h"

namespace sntpcli {

namespace {

constexpr char kProgram[] = "tidewell-sntp";

// A decimal number from first to last character, no sign, no blanks.
template <typename T>
std::optional<T> Decimal(std::string_view text) {
  // A leading digit is required, so a sign or blank never reaches from_chars; "-5" and "+5" fail
  // here, and an out-of-range value such as "70000" for uint16_t fails on ec.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text, as in "5000ms", leaves end short of the text's end and is refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Why text is no server name, in finer words than the shared parser's fault.
std::string ServerNameError(std::string_view text, TNameFault fault) {
  if (text.empty()) return "empty server name";
  if (fault == TNameFault::BadPort) {
    // Without any ':' rfind gives npos, and npos + 1 wraps to 0, so the whole text is quoted; for
    // "host:99999" the quote is "99999".
    return "port must be a number from 1 to 65535: " + Quoted(text.substr(text.rfind(':') + 1));
  }
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    // A missing ']', or anything but ':' right after it, is a fault of form; otherwise the
    // brackets were right but their content is not an address.
    if (close == std::string_view::npos ||
        (close + 1 < text.size() && text[close + 1] != ':')) {
      return "an IPv6 address goes in brackets, as [address] or [address]:port: " + Quoted(text);
    }
    return "not an IPv6 address in brackets: " + Quoted(text);
  }
  // More than one colon outside brackets, refused by the parser, reads as an IPv6 address with a
  // port added, e.g. "fe80::1:123".
  if (text.find(':') != text.rfind(':')) {
    return "an IPv6 address with a port goes in brackets, as [address]:port: " + Quoted(text);
  }
  // With a single colon, a leading ':' as in ":123" leaves the host empty.
  if (text.front() == ':') return "empty server name: " + Quoted(text);
  return "not a host name or address: " + Quoted(text);
}

// The reference identifier: four characters at stratum 1, else an address.
std::string RefIdText(std::uint32_t refId, int stratum) {
  // Most significant byte first, so bytes[] is in network order as inet_ntop expects for AF_INET.
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(refId >> 24), static_cast<unsigned char>(refId >> 16),
      static_cast<unsigned char>(refId >> 8), static_cast<unsigned char>(refId)};
  // Stratum 0 counts as well: bytes up to the first zero are kept, and unprintable ones show as
  // '?'.
  if (stratum <= 1) {
    std::string id;
    for (const unsigned char c : bytes) {
      if (c == 0) break;
      id += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return id;
  }
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, bytes, text, sizeof text);
  return text;
}

// The program's plain-language reason for a failure, in English, as UTF-8.
std::string ReasonText(const TSntpFailure& failure, const std::string& helperPath) {
  const TLocale english;
  // The shared text is converted from CP-1252, so the terminal and JsonString receive UTF-8
  // instead of bytes JsonString would replace.
  return Cp1252ToUtf8(SyncFailureText(english, failure, helperPath));
}

// The same for an authenticated query.
std::string NtsReasonText(TNtsFailure failure) {
  const TLocale english;
  return Cp1252ToUtf8(NtsFailureText(english, failure));
}

const char* LeapText(int leap) {
  switch (leap) {
    case 0:
      return "none";
    case 1:
      return "add second";
    case 2:
      return "remove second";
    // Value 3 and anything out of range both read as unsynchronized.
    default:
      return "unsynchronized";
  }
}

std::string JsonNumber(double value, const char* format) {
  // JSON has no NaN or infinity, and snprintf would write "nan" or "inf", which is not valid JSON.
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not a well-formed one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes, fall to the else branch and give
  // 0.
  unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // Example: E0 80 80 has a second byte below A0, an overlong encoding, so the result is 0.
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The length check comes before any read of the next bytes, so a sequence cut off at the end of
  // the string gives 0 and not an out-of-range read.
  if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// What the client did to the clock after a sound answer.
TClockNote NoteClock(TClockAction action, const TSntpFailure& failure,
                     const std::string& helperPath) {
  TClockNote note;
  // Only called after a sound answer with setClock, so asked is true here; a slew counts as set,
  // and why is filled only when the clock stayed unchanged.
  note.asked = true;
  note.set = ClockCorrected(action);
  note.slewed = action == TClockAction::Slewed;
  if (!note.set) note.why = ReasonText(failure, helperPath);
  return note;
}

void Report(const TWriter& err, const std::string& text) {
  // Each report is one whole line with the program's name in front, as TWriter expects.
  err(std::string(kProgram) + ": " + text + "\n");
}

int UsageError(const TWriter& err, const std::string& error) {
  Report(err, error);
  err(UsageText());
  return kExitUsage;
}

}  // namespace

std::optional<TServerArg> ParseServer(std::string_view text, std::string& error) {
  TServerAddress address;
  const TNameFault fault = ParseServerName(text, address);
  if (fault != TNameFault::None) {
    error = ServerNameError(text, fault);
    return std::nullopt;
  }
  TServerArg arg;
  arg.host = address.Host;
  // The host comes back without brackets, so a colon in it marks an IPv6 literal; Query uses this
  // to add the brackets again.
  arg.ipv6 = arg.host.find(':') != std::string::npos;
  // Without a port the default 123 stays and portGiven remains false, so Query leaves the port out
  // of the server text.
  if (!address.Port.empty()) {
    arg.port = *Decimal<std::uint16_t>(address.Port);
    arg.portGiven = true;
  }
  return arg;
}

std::optional<TOptions> ParseArguments(const std::vector<std::string_view>& args,
                                       std::string& error) {
  TOptions options;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Empty arguments, a lone "-", and everything after "--" are servers; an empty one fails in
    // ParseServer as "empty server name".
    if (optionsEnded || a.empty() || a.front() != '-' || a == "-") {
      const auto server = ParseServer(a, error);
      if (!server) return std::nullopt;
      options.servers.push_back(*server);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--set") {
      options.set = true;
    } else if (a == "--nts") {
      options.nts = true;
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--help" || a == "-h") {
      options.help = true;
    } else if (a == "--timeout" || a.starts_with("--timeout=")) {
      std::string_view value;
      if (a == "--timeout") {
        // "--timeout" as the last argument has no value to take.
        if (i + 1 == args.size()) {
          error = "--timeout needs a value in milliseconds";
          return std::nullopt;
        }
        value = args[++i];
      } else {
        value = a.substr(std::strlen("--timeout="));
      }
      const auto ms = Decimal<long long>(value);
      // Accepts 1 to 3600000; "0" and "3600001" are refused, so the cast to int below is exact.
      if (!ms || *ms < 1 || *ms > kMaxTimeoutMs) {
        error = "--timeout takes whole milliseconds from 1 to " + std::to_string(kMaxTimeoutMs) +
                ": " + Quoted(value);
        return std::nullopt;
      }
      options.timeoutMs = static_cast<int>(*ms);
    } else {
      error = "unknown option " + Quoted(a);
      return std::nullopt;
    }
  }
  // --help excuses a missing server, but every argument before it must still parse.
  if (!options.help && options.servers.empty()) {
    error = "no server given";
    return std::nullopt;
  }
  return options;
}

TResult Query(const TServerArg& server, const TQuerySettings& settings, bool setClock,
              TClockNote& clockNote) {
  TTimeQuery query;
  // The name as the shared parser reads it back: over NTS without a port the
  // key exchange port applies, plainly the NTP port.
  query.Server = server.ipv6 ? "[" + server.host + "]" : server.host;
  if (server.portGiven) query.Server += ":" + std::to_string(server.port);
  query.Port = std::to_string(server.port);
  query.Nts = settings.nts;
  query.Timeout = settings.timeoutMs;
  // A difference above an hour is reported but not corrected.
  query.MaxSyncDiff = kMaxStepSeconds;
  query.SyncTime = setClock;
  const TTimeAnswer answer = AskTimeServer(query);

  TResult r;
  r.server = server.host;
  r.address = answer.Address;
  r.port = answer.Port;
  r.nts = settings.nts;
  if (!answer.Ok) {
    // An authentic answer that failed a reply check says which one.
    r.error = answer.NtsFailure == TNtsFailure::None ||
                      (answer.NtsFailure == TNtsFailure::BadReply && answer.Failure.Failed())
                  ? ReasonText(answer.Failure, settings.helperPath)
                  : NtsReasonText(answer.NtsFailure);
    // The resolver's own words, where it gave them.
    if (answer.Failure.Fault == TSntpFault::NameNotResolved && !answer.Failure.Detail.empty() &&
        r.error.ends_with('.')) {
      // "Name not resolved." becomes "Name not resolved (detail).": the final period turns into a
      // space, and the period returns after the parenthesis.
      r.error.back() = ' ';
      r.error += "(" + answer.Failure.Detail + ").";
    }
    return r;
  }
  r.ok = true;
  r.offset = answer.Sample.Offset;
  r.delay = answer.Sample.Delay;
  r.leap = answer.Sample.Leap;
  r.stratum = answer.Sample.Stratum;
  r.refid = RefIdText(answer.Sample.RefId, r.stratum);
  // When the answer is not sound or setClock is false, clockNote keeps the caller's default, so
  // asked stays false.
  if (setClock) clockNote = NoteClock(answer.ClockAction, answer.Failure, settings.helperPath);
  return r;
}

std::string SignedSeconds(double seconds) {
  char text[64];
  // The sign is always printed, to six decimals: 0.000123 gives "+0.000123".
  std::snprintf(text, sizeof text, "%+.6f", seconds);
  return text;
}

std::string HumanLine(const TResult& r) {
  std::string line = r.server;
  if (!r.address.empty()) {
    const bool v6 = r.address.find(':') != std::string::npos;
    // Brackets appear only when a port follows, so "::1" at 123 shows bare and at 1234 as
    // "[::1]:1234".
    std::string where = v6 && r.port != kNtpPort ? "[" + r.address + "]" : r.address;
    if (r.port != kNtpPort) where += ":" + std::to_string(r.port);
    line += " (" + where + ")";
  }
  line += ": ";
  if (!r.ok) return line + r.error;
  char delay[64];
  std::snprintf(delay, sizeof delay, "%.6f", r.delay);
  line += "offset " + SignedSeconds(r.offset) + " s, delay " + delay + " s, stratum " +
          std::to_string(r.stratum) + ", leap " + LeapText(r.leap);
  // The refid is empty at stratum 1 or below when its first byte is zero, and is then left out.
  if (!r.refid.empty()) line += ", refid " + r.refid;
  if (r.nts) line += ", NTS";
  return line;
}

std::string JsonLine(const TResult& r, const TClockNote* clock) {
  std::string line = "{\"server\":" + JsonString(r.server) +
                     ",\"address\":" + (r.address.empty() ? "null" : JsonString(r.address)) +
                     ",\"port\":" + std::to_string(r.port);
  if (r.ok) {
    // Measurements appear only for a sound answer, and error only for a failed one.
    line += ",\"offset\":" + JsonNumber(r.offset, "%.6f") +
            ",\"delay\":" + JsonNumber(r.delay, "%.6f") +
            ",\"stratum\":" + std::to_string(r.stratum) + ",\"leap\":" + std::to_string(r.leap) +
            ",\"refid\":" + JsonString(r.refid);
  }
  line += std::string(",\"nts\":") + (r.nts ? "true" : "false");
  if (!r.ok) line += ",\"error\":" + JsonString(r.error);
  if (clock && clock->asked) {
    line += std::string(",\"set\":") + (clock->set ? "true" : "false");
    // "slewed" is written only when the clock was set, and "set_error" only when it was not.
    if (clock->set) line += std::string(",\"slewed\":") + (clock->slewed ? "true" : "false");
    if (!clock->set) line += ",\"set_error\":" + JsonString(clock->why);
  }
  return line + "}";
}

std::string JsonString(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8Length(bytes, i);
      if (n == 0) {
        // A single bad byte becomes one U+FFFD and decoding resumes at the next byte: C3 followed
        // by '(' gives U+FFFD then "(".
        out += "\xEF\xBF\xBD";  // U+FFFD
        ++i;
      } else {
        out.append(bytes.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

std::string UsageText() {
  return R"(Usage: tidewell-sntp [--set] [--nts] [--timeout MS] [--json] SERVER[:PORT]...
Asks each SERVER for the time once over SNTP and prints one line per server.
IPv6 addresses go in brackets: [2001:db8::1]:123.

  --set          set the clock from the first server that answers soundly
                 (never by more than 3600 s)
  --nts          authenticate the time with NTS
  --timeout MS   give each server at most MS milliseconds (default 5000)
  --json         one JSON object per line
  -h, --help     show this help

Exit status: 0 every server answered soundly (and the clock was set),
1 a server failed or the clock was not set, 2 a usage error.
)";
}

int Run(int argc, const char* const* argv, const std::string& helperPath, const TWriter& out,
        const TWriter& err) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string error;
  const auto options = ParseArguments(args, error);
  if (!options) return UsageError(err, error);
  if (options->help) {
    out(UsageText());
    return kExitOk;
  }

  TQuerySettings settings;
  settings.timeoutMs = options->timeoutMs;
  settings.nts = options->nts;
  settings.helperPath = helperPath;
  int status = kExitOk;
  bool clockTried = false;
  for (const TServerArg& server : options->servers) {
    TClockNote clock;
    // Once one server has had a sound answer with setting asked, clockTried stays true and later
    // servers are queried without setClock.
    const TResult r = Query(server, settings, options->set && !clockTried, clock);
    clockTried = clockTried || clock.asked;
    // In JSON mode every server, failed or not, gets its line on out; a failure also writes its
    // plain line to err.
    if (options->json) out(JsonLine(r, &clock) + "\n");
    if (!r.ok) {
      status = kExitFailed;
      Report(err, HumanLine(r));
    } else if (!options->json) {
      out(HumanLine(r) + "\n");
    }
    if (clock.asked) {
      if (clock.set) {
        if (!options->json) {
          out(std::string(clock.slewed ? "Clock slewed" : "Clock set") + " from " + r.server +
              " by " + SignedSeconds(r.offset) + " s.\n");
        }
      } else {
        // A failed set makes the exit status 1, but the loop goes on, querying the remaining
        // servers without setting.
        status = kExitFailed;
        Report(err, "clock not set: " + clock.why);
      }
    }
  }
  // --set was given but no server answered soundly, so no setting was ever tried.
  if (options->set && !clockTried) {
    status = kExitFailed;
    Report(err, "clock not set: no server answered soundly");
  }
  return status;
}

}  // namespace sntpcli
