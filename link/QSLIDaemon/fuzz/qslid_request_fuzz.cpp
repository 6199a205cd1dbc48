// Datagrams into the daemon's request handling, over the simulated module,
// and into its request queue.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "link/QSLIDaemon/Backend.h"
#include "link/QSLIDaemon/RequestQueue.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/Log.h"

namespace {

struct Setup {
  std::string dir;
  qsliusr_context ctx;
  std::unique_ptr<qsliq::Backend> backend;

  Setup() {
    dir = (std::filesystem::temp_directory_path() / ("qslid-fuzz-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir + "/sim/link");
    std::ofstream(dir + "/sim/link/frame.conf") << "frame-code 10\nactive-lanes 0x3FFFFF\n";
    setenv("ZORVIX_ROOT", dir.c_str(), 1);
    zorvix::setLogSink([](int, const std::string&) {});
    ctx.semKeyBase = 0x52000000 + (getpid() % 100000) * 32;
    ctx.lockTimeout = std::chrono::milliseconds(1000);
    ctx.backend = zorvix::link::makeSimulatedBackend();
    if (qsliusr_open_interface(&ctx, "/dev/zorvix_module") != 0) abort();
    backend = std::make_unique<qsliq::Backend>(&ctx, std::vector<uint32_t>{1, 2, 0, 14, 15});
  }
  ~Setup() {
    backend.reset();
    qsliusr_close_interface(&ctx);
    qsliusr_remove_semaphores(ctx.semKeyBase);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > qsliq::kMaxDatagramBytes) return 0;
  // Stderr lines of refused requests would drown the output.
  static const bool quiet = [] { return freopen("/dev/null", "w", stderr) != nullptr; }();
  (void)quiet;
  // Queued behind a request of another client, it is weighed for its class
  // and may pass it; both come out whole.
  qsliq::RequestQueue queue(qsliq::Backend::kChunkWords);
  static const uint8_t other[qsliq::kPrefixBytes] = {'q', 's', 'l', 'i'};
  queue.push(other, sizeof other);
  queue.push(data, size);
  size_t out = 0;
  while (auto request = queue.take()) out += request->size();
  if (out != size + sizeof other) abort();
  setup().backend->handleMsg(data, size);
  return 0;
}
