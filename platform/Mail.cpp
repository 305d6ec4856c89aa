#include "Mail.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "Cancel.h"
#include "Spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex seamMutex;
std::string mailProgram;    // "" = the usual places
std::string clientProgram;  // "" = xdg-email in PATH
int mailTimeoutMs = 30000;
constexpr int kClientSettleMs = 10000;  // a mail program still running then is open for the user

bool IsExecutableFile(const std::string& path) {
  return !path.empty() && path[0] == '/' && access(path.c_str(), X_OK) == 0;
}

// name in the folders of PATH, or "".
std::string FindInPath(const char* name) {
  const char* path = getenv("PATH");
  if (!path) return "";
  std::string dirs(path);
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    // Only absolute folders: an empty or relative entry would mean the current folder.
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && dir[0] == '/' && IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

// The sendmail program to hand mail to, or "" when there is none.
std::string FindMailer(const std::string& configured) {
  if (!configured.empty()) return access(configured.c_str(), X_OK) == 0 ? configured : "";
  for (const char* p : {"/usr/sbin/sendmail", "/usr/lib/sendmail"}) {
    if (IsExecutableFile(p)) return p;
  }
  return FindInPath("sendmail");
}

// Line breaks (CR LF, CR or LF) as the given sequence.
std::string WithLineBreaks(const std::string& text, const char* lineBreak) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += lineBreak;
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every byte but the unreserved ones (and those in keep) as %XX.
std::string PercentEncoded(const std::string& text, const char* keep = "") {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
                            b == '~' || (b != 0 && std::strchr(keep, c) != nullptr);
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

// Each run of CR and LF becomes one blank, so a value cannot start a new header.
std::string OneLine(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  bool inBreak = false;
  for (const char c : s) {
    if (c == '\r' || c == '\n') {
      if (!inBreak) out += ' ';
      inBreak = true;
    } else {
      out += c;
      inBreak = false;
    }
  }
  return out;
}

// A header value with bytes above 0x7F goes as base64 encoded words in the
// message's character set; mail headers themselves are ASCII.
std::string EncodeHeaderValue(const std::string& value) {
  bool ascii = true;
  for (const char c : value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return value;
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr std::size_t kBytesPerWord = 42;  // 56 base64 characters keep a word under 76
  std::string out;
  for (std::size_t i = 0; i < value.size(); i += kBytesPerWord) {
    if (i) out += "\n ";
    out += "=?windows-1252?B?";
    const std::size_t end = std::min(value.size(), i + kBytesPerWord);
    for (std::size_t j = i; j < end; j += 3) {
      const std::size_t n = std::min<std::size_t>(3, end - j);
      std::uint32_t v = static_cast<unsigned char>(value[j]) << 16;
      if (n > 1) v |= static_cast<unsigned char>(value[j + 1]) << 8;
      if (n > 2) v |= static_cast<unsigned char>(value[j + 2]);
      out += digits[(v >> 18) & 63];
      out += digits[(v >> 12) & 63];
      out += n > 1 ? digits[(v >> 6) & 63] : '=';
      out += n > 2 ? digits[v & 63] : '=';
    }
    out += "?=";
  }
  return out;
}

int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Writes all of text to the non-blocking descriptor fd before deadline. A
// reader that went away is a failure (EPIPE), never a SIGPIPE: the signal is
// blocked on this thread for the write and a pending one taken back.
bool WriteAll(int fd, const std::string& text, Clock::time_point deadline,
              const TCancel* cancel) {
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

  bool ok = true;
  bool brokenPipe = false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      int r;
      do {
        r = PollOrCancel(p, RemainingMs(deadline), cancel);
      } while (r < 0 && errno == EINTR);
      if (r > 0) continue;  // writable, or an error the next write will name
      ok = false;           // the program stopped reading and did not finish in time
      break;
    }
    brokenPipe = n < 0 && errno == EPIPE;
    ok = false;
    break;
  }

  if (brokenPipe && !alreadyPending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

}  // namespace

std::string ComposeMail(const TMailMessage& message) {
  std::string text;
  text.reserve(message.Body.size() + 256);
  text += "To: " + OneLine(message.To) + "\n";
  text += "Subject: " + EncodeHeaderValue(OneLine(message.Subject)) + "\n";
  text += "MIME-Version: 1.0\n";
  text += "Content-Type: text/plain; charset=windows-1252\n";
  text += "Content-Transfer-Encoding: 8bit\n";
  text += "\n";
  text += message.Body;
  return text;
}

void SetMailProgram(const std::string& path) {
  std::lock_guard<std::mutex> lock(seamMutex);
  mailProgram = path;
}

void SetMailTimeout(int ms) {
  std::lock_guard<std::mutex> lock(seamMutex);
  mailTimeoutMs = ms < 0 ? 0 : ms;
}

TMailResult SendMail(const TMailMessage& message, const TCancel* cancel) {
  std::string configured;
  int timeoutMs;
  {
    std::lock_guard<std::mutex> lock(seamMutex);
    configured = mailProgram;
    timeoutMs = mailTimeoutMs;
  }
  const std::string program = FindMailer(configured);
  if (program.empty()) return TMailResult::NoMailer;

  const std::string text = ComposeMail(message);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return TMailResult::Failed;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const pid_t pid =
      SpawnProgram({program, "-t", "-i"}, false, fds[0], kSpawnInherit, kSpawnInherit);
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return TMailResult::Failed;
  }
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  const bool written = WriteAll(fds[1], text, deadline, cancel);
  close(fds[1]);  // end of the message for the mail program
  // A write that ran out of time has used up the deadline, so the program is
  // stopped at once; otherwise it gets what is left of it to finish.
  const int status = WaitProgram(pid, deadline, cancel);
  return written && status == 0 ? TMailResult::Sent : TMailResult::Failed;
}

void SetMailClientProgram(const std::string& path) {
  std::lock_guard<std::mutex> lock(seamMutex);
  clientProgram = path;
}

bool HaveSendmail() {
  std::string configured;
  {
    std::lock_guard<std::mutex> lock(seamMutex);
    configured = mailProgram;
  }
  return !FindMailer(configured).empty();
}

std::string MailtoUrl(const TMailMessage& message) {
  return "mailto:" + PercentEncoded(message.To, "@") +
         "?subject=" + PercentEncoded(message.Subject) +
         "&body=" + PercentEncoded(WithLineBreaks(message.Body, "\r\n"));
}

TMailResult OpenInMailProgram(const TMailMessage& message, const TCancel* cancel) {
  std::string configured;
  int timeoutMs;
  {
    std::lock_guard<std::mutex> lock(seamMutex);
    configured = clientProgram;
    timeoutMs = std::min(mailTimeoutMs, kClientSettleMs);
  }
  const std::string program = configured.empty()                      ? FindInPath("xdg-email")
                              : access(configured.c_str(), X_OK) == 0 ? configured
                                                                      : std::string();
  if (program.empty()) return TMailResult::NoMailer;
  // Each value is one argument of its own: nothing in it is read as an option or by a shell.
  const pid_t pid = SpawnProgram({program, "--utf8", "--subject", OneLine(message.Subject),
                                  "--body", WithLineBreaks(message.Body, "\n"), message.To},
                                 false, kSpawnDevNull, kSpawnInherit, kSpawnInherit);
  if (pid < 0) return TMailResult::Failed;
  const int status =
      WaitProgramOrLeave(pid, Clock::now() + std::chrono::milliseconds(timeoutMs), cancel);
  return status == 0 || status == kStillRunning ? TMailResult::Sent : TMailResult::Failed;
}
