#pragma once
// What the fake IP-board processor answers to each command. A script is a
// JSON object naming commands, with "*" for every command it does not name:
//
//   {"get_system_info": {"body": {"success": true, "systemInfo": {...}}},
//    "reboot": "refuse",              reset the connection once the request is read
//    "ptp_set_parameter": "stall",    read the request, then say nothing
//    "session_remove": "fail",        {"success": false}
//    "get_system_clock_info": [A, B], A to the first such command, B to the rest
//    "*": {"body": "OK", "pieces": 3, "pause_ms": 20}}
//
// An answer object takes "body" (JSON, sent printed unformatted, or a text
// sent as it is; {"success": true} when absent), "pieces" (the body goes out
// in that many writes, "pause_ms" apart: 10) and "status" (the status line,
// "HTTP/1.0 200 OK"). Commands not named and without "*" get
// {"success": true}.
#include <cjson/cJSON.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace zorvix::sim {

struct ProcessorAnswer {
  enum class Kind { kReply, kRefuse, kStall };
  Kind kind = Kind::kReply;
  std::string status = "HTTP/1.0 200 OK";
  std::string body = "{\"success\": true}";
  int pieces = 1;
  std::chrono::milliseconds pause{10};

  static ProcessorAnswer reply(std::string body, int pieces = 1);
  static ProcessorAnswer refuse();
  static ProcessorAnswer stall();
};

// One answer; false with the reason in `error` for anything else.
bool parseProcessorAnswer(const cJSON* item, ProcessorAnswer& out, std::string& error);

class ProcessorScript {
 public:
  // Replaces the answers with those of the script; false with the reason
  // (and nothing changed) when it is not a script.
  bool load(const cJSON* script, std::string& error);
  bool loadText(const std::string& text, std::string& error);
  // The answer of every later request of the command (replacing a sequence).
  void set(const std::string& command, ProcessorAnswer answer);
  // True when the script names the command itself ("*" does not count).
  bool names(const std::string& command) const { return answers_.count(command) != 0; }
  // The answer to the next request of the command, moving on in its sequence.
  ProcessorAnswer next(const std::string& command);

 private:
  struct Sequence {
    std::vector<ProcessorAnswer> answers;  // the last one repeats
    size_t used = 0;
  };
  std::map<std::string, Sequence> answers_;
};

}  // namespace zorvix::sim
