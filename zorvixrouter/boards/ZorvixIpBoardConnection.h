#pragma once
// The command link to one processor of an IP board: one HTTP/1.0 POST of a
// JSON command to "/cgi-bin/handleCommands" over a fresh TCP connection,
// whose reply (everything until the processor closes) is cut down to its
// JSON part and judged by its "success" member.
//
//   POST /cgi-bin/handleCommands HTTP/1.0\r\n
//   Content-Type: application/json\r\n
//   Content-Length: 33\r\n
//   \r\n
//   {"command": "reboot","json" : {}}
//
// A command runs to completion on the calling thread, which is blocked for
// at most the exchange deadline. Each processor sits at the board network's
// base address plus 10 x board index + processor index + 10: board 0 has
// .10 and .11, board 8 .90 and .91.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zorvix::boards {

struct IpBoardLinkSettings {
  std::string network = "192.168.12.";  // the frame's internal board network
  int port = 80;
  std::chrono::milliseconds ioTimeout{5000};          // each connect, write and read wait
  std::chrono::milliseconds exchangeDeadline{30000};  // the whole exchange
  std::size_t replyLimit = 4 * 1024 * 1024;           // bytes read before the reply is refused
  // In place of the network when set (fuzzing): the exchange with the
  // processor at `address`, with postCommand's result and reduced reply.
  std::function<int(const std::string& address, const std::string& command, const std::string& payload,
                    std::string& reply)>
      exchange;
};

// The JSON part of a reply read in chunks: chunks before the first one
// holding a "{" are dropped, that chunk counts from its first "{" on, and
// every later chunk counts whole. The status line and headers hold no "{".
class ReplyReducer {
 public:
  void add(const char* data, std::size_t size);
  void add(const std::string& chunk) { add(chunk.data(), chunk.size()); }
  const std::string& text() const { return text_; }

 private:
  bool started_ = false;
  std::string text_;
};
std::string reduceReply(const std::vector<std::string>& chunks);

// True only for a reply that parses as JSON and whose "success" is false:
// any other answer (not JSON, empty, without "success") is left to callers
// that need more.
bool replyReportsFailure(const std::string& reply);

// The body of a command: {"command": "<name>","json" : <payload>}, with
// {} for an empty payload. The payload is inserted as it is.
std::string commandBody(const std::string& command, const std::string& payload);
// The whole request text.
std::string commandRequest(const std::string& command, const std::string& payload);

class ZorvixIpBoardConnection {
 public:
  // processorIndex 0 or 1; boardIndex the frame variant's IP board index of the lane.
  ZorvixIpBoardConnection(int processorIndex, int boardIndex, IpBoardLinkSettings settings = {});
  virtual ~ZorvixIpBoardConnection() = default;

  std::string getAddress() const { return address_; }

  // One exchange: 0 when the request was written and the whole reply read
  // (into `reply`, reduced), -1 when no connection could be made, a write or
  // read failed or timed out, the reply grew beyond the limit or the
  // deadline passed. On -1 `reply` holds what had been read.
  int postCommand(const std::string& command, const std::string& payload, std::string& reply) const;
  // 0 success, -1 failure. After a transport failure (logged with what had
  // been read) the reply is "ERROR"; a reply saying "success": false is
  // logged with the payload. `echo` prints the reply.
  int executeCommand(const std::string& command, const std::string& payload, std::string& reply,
                     bool echo = false) const;

 private:
  std::string address_;
  IpBoardLinkSettings settings_;
};

}  // namespace zorvix::boards
