// The HTTP client against real servers on loopback: python3's http.server for
// the good answers, a scripted fixture server for the ones it will not give.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Http.h"
#include "support/Helpers.h"

namespace {

// RTLD_NOLOAD only reports whether the library is already mapped, loading nothing; the handle it
// returns still takes a reference, which dlclose gives back.
bool CurlIsMapped() {
  void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Defined first: under CTest every case runs in a process of its own.
TEST(HttpLoading, LibcurlIsMappedAtTheFirstRequestOnly) {
  // The library cannot be unloaded again, so any earlier load in the same process makes this check
  // meaningless.
  if (CurlIsMapped()) GTEST_SKIP() << "an earlier case in this process already loaded libcurl";
  THTTPSend http;
  // A URL refused before sending must fail without touching the library.
  EXPECT_FALSE(http.HTTPMethod("GET", "ftp://127.0.0.1/"));
  EXPECT_FALSE(CurlIsMapped()) << "a refused URL must not load the library";
  TRefusingPort refusing;
  // The result is ignored: the request fails at the refusing port, but only after it has gone
  // through the library.
  http.HTTPMethod("GET", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/");
  EXPECT_TRUE(CurlIsMapped());
}

TEST(HttpLoading, MissingLibraryGives500AndALaterRequestLoadsTheRealOne) {
  TRefusingPort refusing;
  const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
  THTTPSend http;
  // The library name is shared by every THTTPSend; a name that cannot load gives NoLibrary with
  // code 500.
  THTTPSend::SetLibraryName("libtidewell-no-such-curl.so.4");
  EXPECT_FALSE(http.HTTPMethod("GET", url));
  EXPECT_EQ(http.Error, THttpError::NoLibrary);
  EXPECT_EQ(http.ResultCode, 500);

  // An empty name lets the next request load the real library. Against the same refusing port the
  // error turns from NoLibrary into Transfer, which shows the load happened.
  THTTPSend::SetLibraryName("");
  EXPECT_FALSE(http.HTTPMethod("GET", url));
  EXPECT_EQ(http.Error, THttpError::Transfer) << http.ErrorText;
  EXPECT_EQ(http.ResultCode, 500);
}

TEST(HttpConnect, NothingListeningGives500) {
  TRefusingPort refusing;
  // Port 0 would mean the refusing port was never obtained, and the URL would be meaningless.
  ASSERT_NE(refusing.port(), 0);
  THTTPSend http;
  EXPECT_FALSE(
      http.HTTPMethod("GET", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x"));
  EXPECT_EQ(http.ResultCode, 500);
  EXPECT_EQ(http.Error, THttpError::Transfer);
  EXPECT_EQ(http.Failure, THttpFailure::Refused);
}

// Names that must not resolve are looked up where no packet can leave the machine.
TEST(HttpConnect, UnreachableInAPrivateNetworkGives500) {
  struct Row {
    const char* name;
    TPrivateNetwork net;
    const char* url;
    THttpFailure failure;
  };
  const Row rows[] = {
      {"name that does not resolve",
       {true, false, false},
       "http://tidewell-no-such-host.invalid/",
       THttpFailure::NameNotFound},
      // Unreachable is no refusal: it gets no name of its own.
      {"loopback down", {false, false, false}, "http://127.0.0.1:80/", THttpFailure::Other},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string url = row.url;
    const THttpFailure failure = row.failure;
    // The checks travel back as an int, 0 when all held. The lambda takes copies of url and
    // failure.
    const int code = RunInPrivateNetwork(row.net, [&url, failure] {
      THTTPSend http;
      const bool ok = http.HTTPMethod("GET", url);
      return !ok && http.Error == THttpError::Transfer && http.ResultCode == 500 &&
                     http.Failure == failure
                 ? 0
                 : 1;
    });
    // GTEST_SKIP returns from the test, so one missing namespace skips the remaining rows as well.
    if (code == kNoPrivateNetwork) GTEST_SKIP() << "no rights to make a network namespace";
    EXPECT_EQ(code, 0);
  }
}

class HttpServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = std::make_unique<TServerProcess>();
    fixture_ = std::make_unique<TServerProcess>();
    std::string why;
    // Port 0 lets the system pick a free port, which port() then reports. Because of the short
    // circuit, the fixture is not started when the file server fails. Any failure reason goes to
    // startError_ for SetUp to report in every case.
    if (!files_->Start({TW_PYTHON3, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                        HandoffData("www"), "0"},
                       why) ||
        !fixture_->Start({TW_PYTHON3, "-u", HandoffData("fixture_server.py")}, why)) {
      startError_ = why;
    }
  }
  static void TearDownTestSuite() {
    files_.reset();
    fixture_.reset();
  }
  void SetUp() override { ASSERT_TRUE(startError_.empty()) << startError_; }

  static std::string FileUrl(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(files_->port()) + path;
  }
  static std::string FixtureUrl(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(fixture_->port()) + path;
  }
  // Connections the fixture server has taken so far (this question not counted).
  static int FixtureConnections() {
    THTTPSend http;
    // -1 marks a failed question. The count is taken before this connection is counted, so each
    // call adds one to the next answer.
    return http.HTTPMethod("GET", FixtureUrl("/count")) ? std::stoi(http.Document) : -1;
  }

  static std::unique_ptr<TServerProcess> files_;
  static std::unique_ptr<TServerProcess> fixture_;
  static std::string startError_;
};

std::unique_ptr<TServerProcess> HttpServers::files_;
std::unique_ptr<TServerProcess> HttpServers::fixture_;
std::string HttpServers::startError_;

TEST_F(HttpServers, ListComesBackByteForByte) {
  THTTPSend http;
  EXPECT_TRUE(http.HTTPMethod("GET", FileUrl("/server.dat"))) << http.ErrorText;
  EXPECT_EQ(http.ResultCode, 200);
  EXPECT_EQ(http.Error, THttpError::None);
  EXPECT_EQ(http.Document, ReadWholeFile(HandoffData("www/server.dat")));
}

TEST_F(HttpServers, AnswersByStatusAndBody) {
  struct Row {
    const char* name;
    bool files;  // python's http.server, else the scripted fixture
    const char* path;
    bool complete;
    int resultCode;
    THttpError error;
  };
  const Row rows[] = {
      {"missing file", true, "/no-such.dat", true, 404, THttpError::None},
      {"redirect is not followed", false, "/redirect", true, 302, THttpError::None},
      {"no status line", false, "/nostatus", false, 0, THttpError::Transfer},
      {"nothing sent at all", false, "/nothing", false, 0, THttpError::Transfer},
      {"cut off after a 200", false, "/cut", false, 200, THttpError::Transfer},
      {"exactly the bound", false, "/exact", true, 200, THttpError::None},
      {"one byte past the bound", false, "/over", false, 200, THttpError::TooLarge},
      {"announced past the bound", false, "/over-length", false, 200, THttpError::TooLarge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    THTTPSend http;
    const bool ok = http.HTTPMethod("GET", row.files ? FileUrl(row.path) : FixtureUrl(row.path));
    EXPECT_EQ(ok, row.complete) << http.ErrorText;
    EXPECT_EQ(http.ResultCode, row.resultCode);
    EXPECT_EQ(http.Error, row.error);
    // The body stays within MaxBody on every row, including those refused as too large.
    EXPECT_LE(http.Document.size(), THTTPSend::MaxBody);
  }
}

TEST_F(HttpServers, RequestIsHttp10WithHostHeaderAndNoProxy) {
  // A proxy named by the environment must not be used: it would refuse.
  TRefusingPort refusing;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(refusing.port());
  // If either proxy variable were honoured, the request would go to the refusing port and fail.
  TScopedEnv httpProxy("http_proxy", proxy);
  TScopedEnv allProxy("ALL_PROXY", proxy);

  THTTPSend http;
  // The upper-case scheme must be accepted just like lower case.
  ASSERT_TRUE(
      http.HTTPMethod("GET", "HTTP://127.0.0.1:" + std::to_string(fixture_->port()) + "/echo"))
      << http.ErrorText;
  const std::string& head = http.Document;
  // /echo sends the request head back, so its first line is the request line as sent.
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /echo HTTP/1.0");
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(fixture_->port()) + "\r\n"),
            std::string::npos)
      << head;
}

TEST_F(HttpServers, OnlyHttpUrlsAreSent) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(fixture_->port());
  // Wrong or missing schemes, an empty or missing host, user info, CR LF in the path, a space, and
  // an empty string.
  const std::string refused[] = {
      "ftp://" + hostPort + "/echo",
      "file:///etc/passwd",
      "gopher://" + hostPort + "/",
      "httpx://" + hostPort + "/",
      hostPort + "/echo",
      "http://",
      "http:///echo",
      "http://:80/echo",
      "http://user@" + hostPort + "/echo",
      "http://" + hostPort + "/echo\r\nX-Injected: 1",
      "http://" + hostPort + "/a b",
      "",
  };
  const int before = FixtureConnections();
  ASSERT_GE(before, 0);
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    THTTPSend http;
    EXPECT_FALSE(http.HTTPMethod("GET", url));
    EXPECT_EQ(http.Error, THttpError::BadUrl);
    EXPECT_EQ(http.ResultCode, 500);
    EXPECT_TRUE(http.Document.empty());
  }
  // The one extra connection is the first FixtureConnections question itself; any more means a
  // refused URL got through.
  EXPECT_EQ(FixtureConnections(), before + 1) << "a refused URL reached the server";
}

}  // namespace
