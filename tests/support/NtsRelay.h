// A relay on loopback that passes NTP requests to a real server and can alter
// its answers, and the pieces to alter an authenticated (NTS) answer: where its
// authenticator lies, the answer without it, and the answer changed and sealed
// again with the server's key, as the server itself would have sent it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A socket bound to a free port on 127.0.0.1 (port 0 when none could be bound).
int LoopbackSocket(int type, std::uint16_t &port);

// Passes each request on to the server on 127.0.0.1:serverPort and hands back
// its answer after alter has had it (the index counts answers from 0).
class TUdpRelay {
 public:
  using Alter = std::function<std::string(std::string answer, int index)>;
  // A datagram sent ahead of the answer, made from the request and the answer.
  using Stray = std::function<std::string(const std::string &request, const std::string &answer)>;
  // With stray, each answer follows its stray datagram 50 ms later.
  TUdpRelay(std::uint16_t serverPort, Alter alter, Stray stray = nullptr);
  ~TUdpRelay();
  TUdpRelay(const TUdpRelay &) = delete;
  TUdpRelay &operator=(const TUdpRelay &) = delete;
  std::uint16_t Port() const { return port_; }
  // How many requests came in so far.
  int Requests() const { return requests_; }

 private:
  void Run();

  Alter alter_;
  Stray stray_;
  int front_ = -1, back_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A TCP port on 127.0.0.1 that passes one connection at a time on to
// 127.0.0.1:serverPort, after holding it delayMs before the first byte: a
// slow key exchange server.
class TTcpDelayRelay {
 public:
  TTcpDelayRelay(std::uint16_t serverPort, int delayMs);
  ~TTcpDelayRelay();
  TTcpDelayRelay(const TTcpDelayRelay &) = delete;
  TTcpDelayRelay &operator=(const TTcpDelayRelay &) = delete;
  std::uint16_t Port() const { return port_; }

 private:
  void Run();

  std::uint16_t serverPort_;
  int delayMs_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A refusal of the request's cookie (NTS NAK) as a server sends it: a
// kiss-o'-death "NTSN" with the request's unique identifier and no authenticator.
std::string NtsNakFor(const std::string &request);

// Where the authenticator's tag starts in an NTS answer; npos without one.
std::size_t NtsTagOffset(const std::string &answer);

// The answer up to its authenticator: the fields that cannot be checked gone.
std::string WithoutNtsAuthenticator(const std::string &answer);

// The answer with edit applied to its header (the first 48 bytes) and its
// authenticator sealed again over the changed packet with key (the session's
// server-to-client key), the encrypted fields kept. "" when the answer does not
// open with key.
std::string ResealNtsAnswer(const std::string &answer, const std::vector<std::uint8_t> &key,
                            const std::function<void(std::string &header)> &edit);
