// One blocking HTTP GET (libcurl, loaded on first use): HTTP/1.0 with a Host
// header, no proxy, redirects not followed, given up after 300 s without data
// or 300 s in all, the body bounded by MaxBody, cancellable. ResultCode is the
// answer's status, 500 when the server could not be reached, 0 when no status
// line came.
#pragma once

#include <cstddef>
#include <string>

enum class THttpError {
  None,       // a complete answer arrived
  BadUrl,     // not an http:// or https:// URL; nothing was sent
  TooLarge,   // the body went past MaxBody; the transfer was stopped
  Transfer,   // the connection failed or broke off (a body may be partial)
  NoLibrary,  // libcurl could not be loaded
  Cancelled,  // the cancellation handle fired; the transfer was abandoned
};

// Why a request that got no status line failed, from libcurl's result.
enum class THttpFailure {
  None,          // a status line came (or nothing was tried)
  Refused,       // nothing listens at the server's port
  TimedOut,      // no answer, or no progress, within the time-outs
  NameNotFound,  // the server's name does not resolve
  NoAnswer,      // the server answered nothing or no status line
  Other,         // any other failure; ErrorText has libcurl's words
};

class TCancel;

class THTTPSend {
 public:
  static constexpr std::size_t MaxBody = 1 << 20;

  // Performs one request; true when a complete answer arrived (Error None),
  // whatever its status. On false, Error says why and Document must not be
  // trusted. ResultCode: the status when one came (also with TooLarge and
  // Transfer), else 500 when the request could not be sent (no library, a bad
  // URL, a name that does not resolve, no connection) and 0 when the server
  // answered nothing or no status line.
  bool HTTPMethod(const std::string& method, const std::string& url);

  int ResultCode = 0;
  std::string Document;  // the body as received
  THttpError Error = THttpError::None;
  std::string ErrorText;  // libcurl's words, for logs and tests
  // Set when no status came (ResultCode 500 or 0) for a request that was tried.
  THttpFailure Failure = THttpFailure::None;
  // Seconds without a byte, and seconds in all, before the transfer is given up.
  long StallTimeout = 300;
  long TotalTimeout = 300;
  // Ends the transfer at once when it fires. Not owned; null: not cancellable.
  const TCancel* Cancel = nullptr;

  // True for an http:// or https:// URL with a host and no blanks or control
  // characters; the only URLs HTTPMethod sends.
  static bool IsAcceptedUrl(const std::string& url);

  // Test seam: the libcurl to load ("" = "libcurl.so.4"), looked up afresh at
  // the next request.
  static void SetLibraryName(const std::string& name);
};
