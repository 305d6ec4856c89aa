// One blocking HTTP GET (libcurl, loaded on first use): HTTP/1.0 with a Host
// header, no proxy, redirects not followed, a 300 s read time-out, the body
// bounded by MaxBody. ResultCode is the answer's status, 500 when the server
// could not be reached, 0 when no status line came.
#pragma once

#include <cstddef>
#include <string>

enum class THttpError {
  None,       // a complete answer arrived
  BadUrl,     // not an http:// or https:// URL; nothing was sent
  TooLarge,   // the body went past MaxBody; the transfer was stopped
  Transfer,   // the connection failed or broke off (a body may be partial)
  NoLibrary,  // libcurl could not be loaded
};

class THTTPSend {
 public:
  static constexpr std::size_t MaxBody = 1 << 20;

  // Performs one request; true when a complete answer arrived (Error None).
  bool HTTPMethod(const std::string& method, const std::string& url);

  int ResultCode = 0;
  std::string Document;  // the body as received
  THttpError Error = THttpError::None;
  std::string ErrorText;  // libcurl's words, for logs and tests
};
