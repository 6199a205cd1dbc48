// A logical rebuild of the Ember+ provider's tree with one consumer
// connected: 1,024 destinations, 1,024 sources and 8 levels, every
// crosspoint known, every label set. The consumer is a socket pair read by
// a thread of its own, so every update is encoded, framed and written as on
// a live link. Reports the time from the start of the rebuild to the last
// byte read, beside the specified 500 ms wait for the database.
//
//   emberbench [--runs N] [--destinations N] [--sources N] [--levels N]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "protobridge/emberplus/EmberPlusConnection.h"
#include "protobridge/emberplus/EmberPlusConnectionManager.h"
#include "protoframework/SocketSend.h"
#include "protoframework/ThirdPartyDBCache.h"

namespace {

class SilentBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage&) override { return 0; }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
};

// Writes every frame into one end of a socket pair; a thread drains the
// other and counts the bytes.
class SocketConsumer : public EmberPlusConnection {
 public:
  SocketConsumer(ITolkInternalClient* bus, EmberPlusConnectionManager* manager, TolkaStatusCache* cache)
      : EmberPlusConnection(bus, manager) {
    setUniqueID("bench");
    setStatusCache(cache);
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) std::abort();
    reader_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fds_[1], buf, sizeof buf)) > 0) read_ += static_cast<size_t>(n);
    });
  }
  ~SocketConsumer() override {
    detachFromManager();
    stopListening();
    ::shutdown(fds_[0], SHUT_RDWR);
    reader_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int getMaxLevels() override { return 0; }
  int getMaxDestinations() override { return 0; }
  bool sendData(const std::vector<uint8_t>& bytes) override {
    written_ += bytes.size();
    ++frames_;
    return protoframework::sendAll(fds_[0], bytes, 5000);
  }
  size_t written() const { return written_; }
  size_t frames() const { return frames_; }
  size_t read() const { return read_; }

 private:
  int fds_[2];
  std::thread reader_;
  std::atomic<size_t> written_{0}, frames_{0}, read_{0};
};

std::string list(const char* item, int count, const char* stem) {
  std::string text = std::string("{\"") + item + "\":[";
  for (int id = 0; id < count; ++id) {
    text += std::string(id ? "," : "") + "{\"id\":" + std::to_string(id) + ",\"name\":\"" + stem + std::to_string(id) + "\"}";
  }
  return text + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, destinations = 1024, sources = 1024, levels = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--runs") runs = value;
    else if (option == "--destinations") destinations = value;
    else if (option == "--sources") sources = value;
    else if (option == "--levels") levels = value;
    else {
      std::fprintf(stderr, "emberbench: unknown option %s\n", option.c_str());
      return 1;
    }
  }
  // The tree's own lines (sizes, counts) are not the benchmark's.
  std::fflush(stdout);
  FILE* report = fdopen(dup(STDOUT_FILENO), "w");
  if (!std::freopen("/dev/null", "w", stdout)) return 1;

  SilentBus bus;
  TolkaStatusCache cache;
  ThirdPartyDBCache labels;
  const std::string body = "{\"param\":{\"logicalSources\":" + list("logicalSource", sources, "SRC ") +
                           ",\"logicalDests\":" + list("logicalDest", destinations, "DST ") +
                           ",\"logicalLevels\":" + list("logicalLevel", levels, "LEVEL ") + "}}";
  TolkInternalMessage rsp(VERB_RSP, "db", cJSON_Parse(body.c_str()));
  labels.handleRSP(rsp);
  for (int d = 0; d < destinations; ++d) {
    std::vector<uint32_t> all;
    std::vector<int32_t> from;
    for (int l = 0; l < levels; ++l) {
      all.push_back(static_cast<uint32_t>(l));
      from.push_back((d + l) % sources);
    }
    cache.applyOperation(RouteOperation(d, all, from), false);
  }

  EmberPlusConnectionManager manager(&bus, &cache, &labels);
  const EmberPlusConnectionManager::Waits waits;  // the specified 500 ms
  manager.setWaits(waits);
  manager.setEmberMode(0);
  std::vector<double> beyond;
  size_t frames = 0, bytes = 0;
  for (int run = 0; run < runs; ++run) {
    SocketConsumer consumer(&bus, &manager, &cache);
    consumer.setConnected(true);
    const auto start = std::chrono::steady_clock::now();
    manager.rebuildTree();
    while (consumer.read() < consumer.written()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    beyond.push_back(ms - static_cast<double>(waits.logical.count()));
    frames = consumer.frames();
    bytes = consumer.written();
    consumer.setConnected(false);
  }
  std::sort(beyond.begin(), beyond.end());
  std::fprintf(report,
               "emberbench: logical rebuild of %d destinations, %d sources, %d levels, one consumer: "
               "%zu updates (%zu bytes) per rebuild; beyond the %lld ms wait: best %.1f ms, median %.1f ms, "
               "worst %.1f ms over %d runs\n",
               destinations, sources, levels, frames, bytes, static_cast<long long>(waits.logical.count()),
               beyond.front(), beyond[beyond.size() / 2], beyond.back(), runs);
  std::fclose(report);
  return 0;
}
