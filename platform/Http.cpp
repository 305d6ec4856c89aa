#include "Http.h"

#include <curl/curl.h>

#include <cerrno>

#include "BuildSettings.h"
#include "Cancel.h"
#include "LazyLibrary.h"

namespace {

// The handful of libcurl entry points we call, looked up when the first
// request is made so that a program that never downloads never maps libcurl.
struct TCurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* curl);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* curl);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd extra[], unsigned extraCount, int timeoutMs,
                          int* ready);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
  CURLMcode (*multi_cleanup)(CURLM* multi);
};

bool FillCurlApi(void* lib, TCurlApi& found) {
  using Library = TLazyLibrary<TCurlApi>;
  const bool complete =
      Library::Lookup(lib, "curl_global_init", found.global_init) &&
      Library::Lookup(lib, "curl_easy_init", found.easy_init) &&
      Library::Lookup(lib, "curl_easy_setopt", found.easy_setopt) &&
      Library::Lookup(lib, "curl_easy_getinfo", found.easy_getinfo) &&
      Library::Lookup(lib, "curl_easy_cleanup", found.easy_cleanup) &&
      Library::Lookup(lib, "curl_easy_strerror", found.easy_strerror) &&
      Library::Lookup(lib, "curl_multi_init", found.multi_init) &&
      Library::Lookup(lib, "curl_multi_add_handle", found.multi_add_handle) &&
      Library::Lookup(lib, "curl_multi_remove_handle", found.multi_remove_handle) &&
      Library::Lookup(lib, "curl_multi_perform", found.multi_perform) &&
      Library::Lookup(lib, "curl_multi_poll", found.multi_poll) &&
      Library::Lookup(lib, "curl_multi_info_read", found.multi_info_read) &&
      Library::Lookup(lib, "curl_multi_cleanup", found.multi_cleanup);
  // Once per run, even when a test has the library looked up again.
  static bool globalInitDone = false;
  if (!complete) return false;
  if (!globalInitDone) {
    if (found.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
    globalInitDone = true;
  }
  return true;
}

TLazyLibrary<TCurlApi> curlLibrary("libcurl.so.4", FillCurlApi);

// Collects the body, refusing to grow past MaxBody.
struct TBodySink {
  std::string* document;
  bool tooLarge = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TBodySink*>(user);
  const size_t n = size * count;
  if (n > THTTPSend::MaxBody - sink->document->size()) {
    sink->tooLarge = true;
    return 0;  // any short count makes libcurl stop the transfer
  }
  sink->document->append(data, n);
  return n;
}

// Failures before the request was on its way: the server was never reached.
bool NeverReachedServer(CURLcode rc, curl_off_t connectMicros) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return true;
    case CURLE_OPERATION_TIMEDOUT:
      return connectMicros <= 0;  // timed out while connecting
    default:
      return false;
  }
}

// Runs the transfer of h to its end, or until cancel fires (then
// CURLE_ABORTED_BY_CALLBACK). The multi interface lets the wait for the
// network take the cancellation descriptor beside the transfer's sockets.
CURLcode Perform(const TCurlApi& curl, CURL* h, const TCancel* cancel) {
  CURLM* multi = curl.multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  if (curl.multi_add_handle(multi, h) != CURLM_OK) {
    curl.multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  for (;;) {
    if (cancel && cancel->Cancelled()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl.multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      rc = CURLE_RECV_ERROR;  // replaced by the transfer's own result below
      while (CURLMsg* msg = curl.multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) rc = msg->data.result;
      }
      break;
    }
    curl_waitfd extra{cancel ? cancel->Fd() : -1, CURL_WAIT_POLLIN, 0};
    const bool withCancel = extra.fd >= 0;
    curl.multi_poll(multi, withCancel ? &extra : nullptr, withCancel ? 1u : 0u, 1000, nullptr);
  }
  curl.multi_remove_handle(multi, h);
  curl.multi_cleanup(multi);
  return rc;
}

// The plain reason of a failure without a status line.
THttpFailure FailureOf(CURLcode rc, long osErrno) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return THttpFailure::NameNotFound;
    case CURLE_COULDNT_CONNECT:
      // libcurl gives this for every failed connect; only a refusal is named so.
      return osErrno == ECONNREFUSED ? THttpFailure::Refused : THttpFailure::Other;
    case CURLE_OPERATION_TIMEDOUT:
      return THttpFailure::TimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_UNSUPPORTED_PROTOCOL:  // an answer without a status line (the scheme was checked)
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_RECV_ERROR:
      return THttpFailure::NoAnswer;
    default:
      return THttpFailure::Other;
  }
}

bool IsTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool THTTPSend::IsAcceptedUrl(const std::string& url) {
  size_t hostStart = 0;
  auto startsWith = [&url](const char* prefix) {
    const std::string p(prefix);
    if (url.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      const char c = url[i];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != p[i]) return false;
    }
    return true;
  };
  if (startsWith("http://")) {
    hostStart = 7;
  } else if (startsWith("https://")) {
    hostStart = 8;
  } else {
    return false;
  }
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  // A host must follow the scheme (user information before it is not taken).
  const size_t hostEnd = url.find_first_of("/?#", hostStart);
  const std::string authority =
      url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  if (authority.find('@') != std::string::npos) return false;
  return !authority.empty() && authority[0] != ':';
}

void THTTPSend::SetLibraryName(const std::string& name) { curlLibrary.SetName(name); }

bool THTTPSend::HTTPMethod(const std::string& method, const std::string& url) {
  ResultCode = 500;
  Document.clear();
  Error = THttpError::None;
  ErrorText.clear();
  Failure = THttpFailure::None;

  if (!IsAcceptedUrl(url)) {
    Error = THttpError::BadUrl;
    ErrorText = "only http:// and https:// URLs with a host are taken";
    return false;
  }
  bool methodIsToken = !method.empty();
  for (const char c : method) methodIsToken = methodIsToken && IsTokenChar(c);
  if (!methodIsToken) {
    Error = THttpError::BadUrl;
    ErrorText = "bad request method";
    return false;
  }
  const TCurlApi* curl = curlLibrary.Get();
  if (!curl) {
    Error = THttpError::NoLibrary;
    ErrorText = "libcurl could not be loaded";
    return false;
  }
  CURL* h = curl->easy_init();
  if (!h) {
    Error = THttpError::NoLibrary;
    ErrorText = "libcurl could not start a transfer";
    return false;
  }

  static const std::string userAgent = std::string("Tidewell/") + tw::build::Version;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  TBodySink sink{&Document};
  const curl_off_t maxBody = static_cast<curl_off_t>(MaxBody);
  curl->easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl->easy_setopt(h, CURLOPT_URL, url.c_str());
  curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl->easy_setopt(h, CURLOPT_PROXY, "");  // a direct connection, whatever the environment says
  curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);  // give up after a stall
  curl->easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallTimeout);
  curl->easy_setopt(h, CURLOPT_TIMEOUT, TotalTimeout);  // and after a trickle as long
  curl->easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, maxBody);
  curl->easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (method == "GET") {
    curl->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl->easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl->easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode rc = Perform(*curl, h, Cancel);
  long status = 0;
  curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t connectMicros = 0;
  curl->easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectMicros);
  long osErrno = 0;
  curl->easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
  curl->easy_cleanup(h);

  if (rc == CURLE_OK) {
    ResultCode = static_cast<int>(status);
    return true;
  }
  ErrorText = errorBuffer[0] ? errorBuffer : curl->easy_strerror(rc);
  if (status > 0) {
    ResultCode = static_cast<int>(status);
  } else {
    ResultCode = NeverReachedServer(rc, connectMicros) ? 500 : 0;
    Failure = FailureOf(rc, osErrno);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    Error = THttpError::Cancelled;
  } else if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    Error = THttpError::TooLarge;
  } else if (rc == CURLE_URL_MALFORMAT) {
    Error = THttpError::BadUrl;  // refused by libcurl before anything was sent
    ResultCode = 500;
  } else {
    // Includes UNSUPPORTED_PROTOCOL, which is what an answer without a status
    // line gives (the scheme itself was checked above).
    Error = THttpError::Transfer;
  }
  return false;
}
