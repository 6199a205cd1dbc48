// SET to RSP 200 of a whole QZ router: a SET of all 256 outputs of a
// simulated QZ-3G256 that confirms every switch at once, over a loopback
// link (the simulated unit parses each write as the line would carry it).
// The switches go in 16 batches of 16, each waiting for its confirmations.
// Reports p50 and p99 against the 100 ms target.
//
//   qzswitchbench [--count N] [--warmup N]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/QuietStdout.h"
#include "heritaged/router/tests/RouterRig.h"

namespace {

using zorvix::bench::QuietStdout;

using Clock = std::chrono::steady_clock;
using heritagedtest::configurationPage;
using heritagedtest::infoOf;
using heritagedtest::LoopbackPoint;
using heritagedtest::QZRouterUnit;

// Counts the RSPs it is sent and wakes the waiter.
class AnswerBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    if (message.getVerb() != VERB_RSP) return 0;
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(message.getBody(), "statusCode");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++answers_;
      lastStatus_ = cJSON_IsNumber(code) ? code->valueint : -1;
    }
    wake_.notify_all();
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}

  // The status of answer number `n` (from 1), -1 when it did not come.
  int waitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!wake_.wait_for(lock, std::chrono::seconds(20), [&] { return answers_ >= n; })) return -1;
    return lastStatus_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  int answers_ = 0;
  int lastStatus_ = 0;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  int count = 50;
  int warmup = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--count") == 0) count = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--warmup") == 0) warmup = std::max(0, std::atoi(argv[i + 1]));
  }
  constexpr int kOutputs = 256;

  QZRouterUnit::Identity identity;
  identity.deviceTypeName = "QZ-3G256";
  auto unit = std::make_shared<QZRouterUnit>(identity);
  unit->setPage(configurationPage(1, 1, 1));
  AnswerBus bus;
  std::vector<double> millis;
  int failures = 0;
  {
    QuietStdout quiet;
    LoopbackPoint point(&bus, unit);
    point.start();
    point.setConnected(true);
    point.addDeviceFromInfo(infoOf(identity));
    auto* router = dynamic_cast<QZRouter*>(point.device(identity.serial).get());
    if (router == nullptr || !zorvix::testkit::waitUntil([&] {
          const auto all = router->matrices();
          return !all.empty() && !all.front().levels.empty() && all.front().numOutputs == kOutputs;
        })) {
      std::fprintf(stderr, "qzswitchbench: the router was not configured\n");
      return 1;
    }
    for (int round = 0; round < warmup + count; ++round) {
      cJSON* param = cJSON_CreateObject();
      for (int out = 1; out <= kOutputs; ++out) {
        const int in = (out + round) % kOutputs + 1;
        cJSON_AddStringToObject(param, ("slot1.out[" + std::to_string(out) + "].SDI.ch1").c_str(),
                                (identity.serial + ".slot1.in[" + std::to_string(in) + "].SDI.ch1").c_str());
      }
      SETMessage set("device." + identity.serial, param);
      DeviceParamList list(identity.serial, set.getBody());
      MessageList responses;
      const auto start = Clock::now();
      router->handleSwitch(list, set, responses);
      const int status = bus.waitFor(round + 1);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (status != 200) ++failures;
      if (round >= warmup) millis.push_back(ms);
    }
  }
  const double p50 = percentile(millis, 0.50);
  const double p99 = percentile(millis, 0.99);
  std::printf("qzswitchbench: SET of %d outputs to RSP 200, %d runs: p50 %.2f ms, p99 %.2f ms (target < 100 ms)\n",
              kOutputs, count, p50, p99);
  if (failures > 0) std::printf("qzswitchbench: %d SETs not answered 200\n", failures);
  return failures > 0 ? 1 : 0;
}
