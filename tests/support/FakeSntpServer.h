// A scripted time server for tests: a UDP socket on a loopback address (any
// of 127.0.0.0/8, so several servers can run side by side, or ::1) served by
// its own thread. Each request it receives is recorded and answered by the next
// step of the script (or by the default step once the script is used up): given
// bytes, after a delay, preceded by a decoy from another port, or nothing.
// Like a real server it copies the request's transmit timestamp into the
// originate field of what it sends back, unless the step says otherwise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/DateTime.h"

class FakeSntpServer {
 public:
  struct Step {
    std::string answer;         // the datagram sent back (may be any length)
    bool silent = false;        // send nothing
    int delayMs = 0;            // wait before answering
    std::string decoy;          // when not empty, sent first from another port
    bool echoOriginate = true;  // copy the request's transmit timestamp to bytes 24-31
    // When set, sent first from the server's own address and port, strayGapMs
    // before the answer (its originate filled in only with strayEcho).
    std::optional<std::string> stray;
    bool strayEcho = true;
    int strayGapMs = 0;
    // When set, builds the answer once the delay is over, from the request and
    // the machine's UTC at its arrival and at the moment of sending.
    std::function<std::string(const std::string& request, TDateTime arrived, TDateTime sending)>
        build;

    static Step Answer(std::string bytes, int delayMs = 0) {
      Step s;
      s.answer = std::move(bytes);
      s.delayMs = delayMs;
      return s;
    }
    static Step Silence() {
      Step s;
      s.silent = true;
      return s;
    }
    // The bytes exactly as given: the originate field is not filled in.
    static Step Verbatim(std::string bytes) {
      Step s = Answer(std::move(bytes));
      s.echoOriginate = false;
      return s;
    }
    // The answer, gapMs after `bad` from the server's own address and port.
    static Step AfterStray(std::string bytes, std::string bad, bool echoBad, int gapMs) {
      Step s = Answer(std::move(bytes));
      s.stray = std::move(bad);
      s.strayEcho = echoBad;
      s.strayGapMs = gapMs;
      return s;
    }
    // The answer, preceded by `decoy` from the same address but another port.
    static Step AfterDecoy(std::string bytes, std::string decoy) {
      Step s = Answer(std::move(bytes));
      s.decoy = std::move(decoy);
      return s;
    }
  };

  struct Request {
    std::string bytes;
    std::uint16_t fromPort = 0;
  };

  // Binds address:port (port 0 = a free one). Ok() is false when that fails.
  explicit FakeSntpServer(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~FakeSntpServer();
  FakeSntpServer(const FakeSntpServer&) = delete;
  FakeSntpServer& operator=(const FakeSntpServer&) = delete;

  bool Ok() const { return fd_ >= 0; }
  const std::string& Address() const { return address_; }
  std::uint16_t Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  std::uint16_t DecoyPort() const { return decoyPort_; }

  // Queues a step for the next request not yet answered.
  void Then(Step step);
  void ThenAnswer(const std::string& bytes) { Then(Step::Answer(bytes)); }
  void ThenSilence() { Then(Step::Silence()); }
  // What to do once the queue is empty (at first: stay silent).
  void SetDefault(Step step);

  // Sends a datagram from the server's own address and port to a loopback
  // port (of the server's own family: "::1" for a server on ::1).
  bool SendTo(std::uint16_t port, const std::string& bytes,
              const std::string& toAddress = "127.0.0.1");

  std::vector<Request> Requests() const;
  // Waits until at least n requests came (false after timeoutMs).
  bool WaitForRequests(std::size_t n, int timeoutMs) const;

  // Server answers with the usual first byte 0x24 (leap 0, version 4, mode 4).
  // Timestamps are (seconds, fraction) words in host order; see NtpWords.
  static std::string Packet(std::uint8_t first, std::uint8_t stratum, std::uint32_t rxSeconds,
                            std::uint32_t rxFraction, std::uint32_t txSeconds,
                            std::uint32_t txFraction);
  // A valid server answer (stratum 2) whose receive and transmit times are
  // `utc` (originate zero: the server fills it in when it answers).
  static std::string AnswerAt(TDateTime utc);
  // A date-time as NTP (seconds modulo 2^32, fraction in 1/(2^32-1) s), host order.
  static void NtpWords(TDateTime utc, std::uint32_t& seconds, std::uint32_t& fraction);
  // The machine's UTC (the fake clock of the tests is not read here).
  static TDateTime MachineUtc();

 private:
  void Run();

  std::string address_;
  std::uint16_t port_ = 0;
  std::uint16_t decoyPort_ = 0;
  int fd_ = -1;
  int decoyFd_ = -1;
  int stopPipe_[2] = {-1, -1};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Step> script_;
  Step default_ = Step::Silence();
  std::vector<Request> requests_;
  std::thread thread_;
};
