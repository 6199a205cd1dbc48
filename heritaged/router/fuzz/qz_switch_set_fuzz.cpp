// Any SET bodies on a QZ router's device path, switched through the point's
// retry thread to a simulated router that confirms every switch, some or
// none. The first byte picks how the router answers, the second which
// outputs it confirms; the rest is up to eight bodies, one a line. The
// answer windows are 30 microseconds and 5 more per switch, so that six of
// them cost a run little.
//
// Every SET is answered exactly once: at once (an RSP among the responses,
// nothing on the bus later) or ACKed and then one RSP on the bus, to its
// sender on the router's path. A SET naming a switch the router never
// confirms is never answered 200.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "heritaged/router/tests/RouterRig.h"
#include "platform/Log.h"

namespace {

using heritagedtest::configurationPage;
using heritagedtest::infoOf;
using heritagedtest::LoopbackPoint;
using heritagedtest::QZRouterUnit;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxSets = 8;
constexpr int32_t kSender = 7;
// A rig serves this many runs: the simulated unit keeps every switch it heard.
constexpr int kRunsPerRig = 1000;
constexpr auto kDeadline = std::chrono::seconds(20);

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "qz_switch_set_fuzz: %s\n", what);
  std::abort();
}

// The RSPs of the current run, by id.
class AnswerBus : public ITolkInternalClient {
 public:
  struct Answer {
    std::string path;
    int32_t dst;
    int status;
  };
  int sendMessage(TolkInternalMessage& message) override {
    if (message.getVerb() != VERB_RSP) return 0;
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(message.getBody(), "statusCode");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answers_[message.getUniqueID()].push_back(
          {message.getPath(), message.getDst(), cJSON_IsNumber(code) ? code->valueint : -1});
    }
    changed_.notify_all();
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.clear();
  }
  bool waitForAll(const std::vector<std::string>& ids) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] {
      for (const std::string& id : ids) {
        if (answers_.count(id) == 0) return false;
      }
      return true;
    });
  }
  std::vector<Answer> answersTo(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = answers_.find(id);
    return found == answers_.end() ? std::vector<Answer>() : found->second;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Answer>> answers_;
};

// A configured QZ-3G64 (one partition on level 1, firsts 1) whose unit
// answers inline: once the retry thread has sent something, the unit's
// answers to it have arrived.
struct Rig {
  explicit Rig(AnswerBus& bus) : unit(std::make_shared<QZRouterUnit>(QZRouterUnit::Identity{})) {
    unit->setPage(configurationPage(1, 1, 1));
    point = std::make_unique<LoopbackPoint>(&bus, unit);
    point->setSwitchWindows(windows);
    point->start();
    point->setConnected(true);
    point->addDeviceFromInfo(infoOf(unit->identity()));
    router = dynamic_cast<QZRouter*>(point->device(unit->identity().serial).get());
    check(router != nullptr, "no router");
    check(zorvix::testkit::waitUntil([&] {
            const auto all = router->matrices();
            return !all.empty() && !all.front().levels.empty();
          }),
          "the router was not configured");
    point->answerInline();
  }
  SwitchWindows windows{std::chrono::microseconds(30), std::chrono::microseconds(5)};
  std::shared_ptr<QZRouterUnit> unit;
  std::unique_ptr<LoopbackPoint> point;
  QZRouter* router = nullptr;
};

std::vector<std::string> bodiesOf(const uint8_t* data, size_t size) {
  std::vector<std::string> bodies(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') {
      bodies.back().push_back(static_cast<char>(data[i]));
    } else if (bodies.size() < kMaxSets) {
      bodies.emplace_back();
    } else {
      break;
    }
  }
  return bodies;
}

struct Sent {
  std::string id;
  bool acked = false;
  bool namesRefusedSwitch = false;
};

}  // namespace

// Every input starts and stops the point's retry thread; threads cost the
// sanitizer build much more.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const int zorvixFuzzReplayRounds = 8000;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AnswerBus bus;
  static std::unique_ptr<Rig> rig;
  static int runs = 0;
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    // The retry thread reports its resends on standard output.
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  if (size < 2) return 0;
  if (!rig || ++runs % kRunsPerRig == 0) {
    rig.reset();
    rig = std::make_unique<Rig>(bus);
  }
  bus.clear();
  const uint8_t mask = data[1];
  QZRouterUnit::Answer answer = QZRouterUnit::Answer::kAtOnce;
  if (data[0] % 3 == 1) answer = QZRouterUnit::Answer::kNever;
  if (data[0] % 3 == 2) answer = QZRouterUnit::Answer::kSome;
  const std::function<bool(int)> confirms = [answer, mask](int out) {
    if (answer == QZRouterUnit::Answer::kNever) return false;
    return answer == QZRouterUnit::Answer::kAtOnce || ((mask >> (out % 8)) & 1) != 0;
  };
  rig->unit->setSwitchAnswer(answer, std::chrono::milliseconds(0), confirms);
  const std::string serial = rig->router->getUniqueID();

  std::vector<Sent> sets;
  for (const std::string& body : bodiesOf(data + 2, size - 2)) {
    std::string text = "[\"SET\", \"device." + serial + "\", " + std::to_string(kSender) + ", 2, 0]\n" + body;
    std::vector<char> bytes(text.begin(), text.end());
    bytes.push_back('\0');
    std::unique_ptr<TolkInternalMessage> message;
    try {
      message = std::make_unique<TolkInternalMessage>(std::move(bytes));
    } catch (const std::runtime_error&) {
      continue;
    }
    // Answers are told apart by the SET's id, so each SET gets its own.
    Sent sent;
    sent.id = "fuzz-" + std::to_string(sets.size());
    cJSON* tree = message->getBody();
    if (cJSON_IsObject(tree)) {
      cJSON_DeleteItemFromObjectCaseSensitive(tree, "id");
      cJSON_AddStringToObject(tree, "id", sent.id.c_str());
    }
    MessageList responses;
    rig->point->handleDeviceSET(serial, *message, responses);
    check(responses.size() <= 1, "a SET got more than one immediate answer");
    if (responses.empty()) continue;  // not a SET of device parameters
    check(responses.front()->getUniqueID() == message->getUniqueID(), "an answer carried another id");
    sent.acked = responses.front()->getVerb() == VERB_ACK;
    if (sent.acked) {
      check(sent.id == message->getUniqueID(), "an ACKed SET lost its id");
      DeviceParamList params(serial, message->getBody());
      DeviceParamList::Params group;
      params.find(serial, group);
      for (const DeviceParam& param : group) {
        const auto request = rig->router->buildSwitchRequest(param);
        if (request && !confirms(request->out)) sent.namesRefusedSwitch = true;
      }
    }
    sets.push_back(sent);
  }

  std::vector<std::string> acked;
  for (const Sent& sent : sets) {
    if (sent.acked) acked.push_back(sent.id);
  }
  check(bus.waitForAll(acked), "an ACKed SET was never answered");
  // A packet queued now leaves once the cycle that answered the last SET
  // has ended: whatever that cycle answered is on the bus by then.
  const size_t writes = rig->point->writeCount();
  check(rig->point->queuePacket(std::make_unique<QZSwitchPacket>()) == 0, "the marker was not queued");
  const auto deadline = Clock::now() + kDeadline;
  while (rig->point->writeCount() <= writes) {
    check(Clock::now() < deadline, "the marker was never sent");
    std::this_thread::yield();
  }

  for (const Sent& sent : sets) {
    const auto found = bus.answersTo(sent.id);
    if (!sent.acked) {
      check(found.empty(), "a SET answered at once was answered again on the bus");
      continue;
    }
    check(found.size() == 1, "an ACKed SET was answered more than once");
    check(found[0].dst == kSender, "an answer went to another client than the SET's sender");
    check(found[0].path == "device." + serial, "an answer left on another path");
    if (sent.namesRefusedSwitch) check(found[0].status != 200, "a switch the router never confirmed was answered 200");
  }
  return 0;
}
