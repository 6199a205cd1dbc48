#pragma once
// A stand-in for one processor of an IP board, which lies outside the frame:
// an HTTP/1.0 server that takes the frame daemon's command POSTs
// ({"command": "<name>","json" : <payload>}), records each request, and
// answers it as its script says (ProcessorScript.h), closing the connection
// after the answer as an HTTP/1.0 server does.
//
// Every connection is served on a thread of its own, so a stalled answer
// does not hold up the next command. Destruction wakes and joins them all.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ipboard/ProcessorScript.h"
#include "sim/ipboard/ProcessorState.h"

namespace zorvix::sim {

struct ProcessorRequest {
  std::string raw;      // as received: request line, headers and body
  std::string command;  // "" when the body is not a command
  std::string payload;  // the "json" member printed unformatted
};

// The command and payload of a request body; false when it is not a command.
bool parseCommandBody(const std::string& body, std::string& command, std::string& payload);

class FakeProcessor {
 public:
  // Listens on address:port (port 0: a free one). Throws std::system_error
  // when it cannot.
  FakeProcessor(const std::string& address, int port, ProcessorScript script = {});
  ~FakeProcessor();
  FakeProcessor(const FakeProcessor&) = delete;
  FakeProcessor& operator=(const FakeProcessor&) = delete;

  int port() const { return port_; }
  const std::string& address() const { return address_; }

  void setAnswer(const std::string& command, ProcessorAnswer answer);
  // From now on the processor keeps state (ProcessorState.h): it answers the
  // commands its script does not name itself, ahead of the script's "*".
  void keepState();
  // The alarms a stateful processor reports for a session.
  void setAlarms(long session, const std::string& alarmsJson);
  // Called on the connection's thread for each request, before it is answered.
  void onRequest(std::function<void(const ProcessorRequest&)> callback);

  std::vector<ProcessorRequest> requests() const;
  // Forgets the requests recorded so far (a long run's memory).
  void clearRequests();
  // The payloads of one command, in arrival order.
  std::vector<std::string> payloadsOf(const std::string& command) const;
  // True once `count` requests have come in.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) const;

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void acceptLoop();
  void serve(int fd);
  // Reads one request; false when the peer left or the server stops first.
  bool readRequest(int fd, std::string& raw, std::string& body);
  // Waits for `events` on fd or for the stop; the poll result for fd, 0 on stop
  // or time-out (-1 waits without one).
  int waitFor(int fd, short events, int timeoutMs);
  void answer(int fd, const ProcessorAnswer& answer);

  std::string address_;
  int port_ = 0;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ProcessorScript script_;
  std::unique_ptr<ProcessorState> state_;
  std::vector<ProcessorRequest> requests_;
  std::function<void(const ProcessorRequest&)> callback_;
  std::list<Connection> connections_;  // touched by the accept thread only, and after it ends
  std::thread acceptThread_;
};

}  // namespace zorvix::sim
