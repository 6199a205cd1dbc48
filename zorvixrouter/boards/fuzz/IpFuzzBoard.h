#pragma once
// The IP board of the fuzz targets: slot 3, its two processors faked on
// 127.0.12.10 and .11, made once per process with the log silenced.
#include <string>

#include "platform/Log.h"
#include "platform/testing/FreePort.h"
#include "sim/ipboard/FakeProcessor.h"
#include "zorvixrouter/boards/ZorvixIP.h"
#include "zorvixrouter/boards/tests/BoardTestKit.h"

namespace zorvix::boards::fuzzing {

class IpFuzzBoard {
  [[maybe_unused]] bool quiet_;  // set first: the log is silent before anything is made
  int port_;

 public:
  // `options` without its link settings, which point at the fakes.
  explicit IpFuzzBoard(IpBoardOptions options)
      : quiet_((setLogSink([](int, const std::string&) {}), true)),
        port_(testkit::freePort()),
        first("127.0.12.10", port_),
        second("127.0.12.11", port_),
        board(3, 3, "slot3", 1, BoardServices{&description, nullptr, nullptr, nullptr}, withLink(std::move(options))) {}

  sim::FakeProcessor first;
  sim::FakeProcessor second;
  testing::MemoryDescription description;
  ZorvixIP board;

 private:
  IpBoardOptions withLink(IpBoardOptions options) const {
    options.link.network = "127.0.12.";
    options.link.port = port_;
    return options;
  }
};

}  // namespace zorvix::boards::fuzzing
