// The route status cache: what updates store, what they announce, the
// limits, and listeners that come and go, also from inside their own call.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/util/Utilities.h"
#include "platform/testing/ScratchRoot.h"
#include "protoframework/TolkaStatusCache.h"

namespace {

using zorvix::testkit::LogCapture;

// A text that fails to load is reported together with its JSON but doesn't stop the test, since
// EXPECT_EQ carries on and the operation is returned as far as it was filled.
RouteOperation operationFrom(const char* json) {
  RouteOperation operation;
  CJSONPtr tree = parseCJSONPtr(json);
  EXPECT_EQ(operation.loadFromJSON(tree.get()), 0) << json;
  return operation;
}

// The texts are joined without a separator, so one announcement carrying two operations reads
// "{...}{...}". The expected strings in the step tables rely on this.
std::string toText(const std::vector<RouteOperation>& operations) {
  std::string out;
  for (const RouteOperation& operation : operations) {
    CJSONPtr json(operation.toJSON());
    out += jsonToString(json);
  }
  return out;
}

// Records every announcement, one text per call.
struct Recorder {
  // The lambda keeps a pointer to this recorder, so the recorder has to outlive the registration.
  // The tests declare it before the handle, and reverse destruction order then ends the handle
  // first.
  TolkaStatusCache::Listener listener() {
    return [this](const std::vector<RouteOperation>& operations) { calls.push_back(toText(operations)); };
  }
  std::vector<std::string> calls;
};

// An empty announced list means that the listener isn't called at all, not that it's called with
// nothing. Each string stands for one call, however many operations that call carries.
TEST(StatusCacheTest, TakesStoreAndAnnounceOnlyWhatChanged) {
  struct Step {
    const char* name;
    const char* operation;
    std::vector<std::string> announced;
  };
  // The steps share one cache and build on each other, so their order matters. The fourth
  // announces only level 1 because the third already stored source 9 for destination 5 on levels 0
  // and 2. In the fifth, the single source 2 serves both listed levels, but level 64 is discarded
  // and only level 1 remains.
  const Step steps[] = {
      {"a take of (100, level 3)", R"({"level": [3], "status": [[100, [7]]], "userID": 12})",
       {R"({"level":[3],"status":[[100,[7]]],"userID":12})"}},
      {"the same take again", R"({"level": [3], "status": [[100, [7]]], "userID": 12})", {}},
      {"one source for levels 0 and 2", R"({"level": [0, 2], "status": [[5, [9]]]})",
       {R"({"level":[0,2],"status":[[5,[9,9]]]})"}},
      {"only the level that differs", R"({"level": [0, 1, 2], "status": [[5, [9, 4, 9]]]})",
       {R"({"level":[1],"status":[[5,[4]]]})"}},
      {"destination 16384 and level 64 are ignored",
       R"({"level": [64, 1], "status": [[16384, [1]], [16383, [2]]]})",
       {R"({"level":[1],"status":[[16383,[2]]]})"}},
      {"two destinations, one call", R"({"level": [6], "status": [[1, [1]], [2, [2]]]})",
       {R"({"level":[6],"status":[[1,[1]]]}{"level":[6],"status":[[2,[2]]]})"}},
  };
  TolkaStatusCache cache;
  Recorder recorder;
  auto handle = cache.addListener(recorder.listener());
  // A level that has never been set reads as -1, which keeps it distinct from source 0.
  EXPECT_EQ(cache.getSource(100, 3), -1);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Clearing here limits the comparison to the calls this step causes, while the cache keeps
    // what earlier steps stored.
    recorder.calls.clear();
    cache.applyOperation(operationFrom(step.operation), true);
    EXPECT_EQ(recorder.calls, step.announced);
  }
  EXPECT_EQ(cache.getSource(100, 3), 7);
  // The list runs from level 0 up to the highest level that was set, with -1 in the gaps: level 3
  // alone gives four entries.
  EXPECT_EQ(cache.getSources(100), (std::vector<int>{-1, -1, -1, 7}));
  EXPECT_EQ(cache.getSources(5), (std::vector<int>{9, 4, 9}));
  EXPECT_EQ(cache.getSource(16383, 1), 2);
  // Reads outside the limits give the same -1 as an unset level. Destination 16383 and level 63
  // are the last ones inside, so 16384 and 64 probe the first values beyond them.
  EXPECT_EQ(cache.getSource(16384, 1), -1);
  EXPECT_EQ(cache.getSource(5, 64), -1);
  EXPECT_EQ(cache.getSource(-1, 0), -1);
  // Level 3 is within the limits here, but destination 5 was only ever given levels 0 to 2.
  EXPECT_EQ(cache.getSource(5, 3), -1);
  EXPECT_TRUE(cache.getSources(16384).empty());
}

// Sources pair with levels by position: 5 goes to level 0 and 6 to level 1, while levels 2 and 3
// stay unset. The operation still counts as applied, and its announcement is cut down to the two
// levels that were stored.
TEST(StatusCacheTest, TooFewSourcesSetTheLevelsTheyCoverAndWarnOnce) {
  LogCapture log;
  TolkaStatusCache cache;
  Recorder recorder;
  auto handle = cache.addListener(recorder.listener());
  EXPECT_TRUE(cache.applyOperation(operationFrom(R"({"level": [0, 1, 2, 3], "status": [[8, [5, 6]]]})"), true));
  EXPECT_EQ(cache.getSources(8), (std::vector<int>{5, 6}));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{R"({"level":[0,1],"status":[[8,[5,6]]]})"}));
  // Two levels lack a source, so a count of exactly one shows that the warning belongs to the
  // operation and not to each uncovered level.
  size_t warnings = 0;
  for (const auto& line : log.lines()) {
    if (line.find("levels and status object size mismatch") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
}

TEST(StatusCacheTest, SilentUpdatesAndTheResultOfALists) {
  TolkaStatusCache cache;
  Recorder recorder;
  auto handle = cache.addListener(recorder.listener());
  const std::vector<RouteOperation> both{operationFrom(R"({"level": [0], "status": [[1, [1]]]})"),
                                         operationFrom(R"({"level": [0], "status": [[2, [2]]]})")};
  // With false as second argument the sources are stored but no listener runs. The next list
  // depends on that storage, because its first operation must count as a repeat.
  EXPECT_TRUE(cache.applyOperations(both, false));
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(cache.getSource(2, 0), 2);
  const std::vector<RouteOperation> oneNew{operationFrom(R"({"level": [0], "status": [[1, [1]]]})"),
                                           operationFrom(R"({"level": [0], "status": [[2, [3]]]})")};
  // One operation that changes nothing makes the result for the whole list false, yet the other is
  // still stored and announced. An empty list gives true, as no operation in it failed to change
  // something.
  EXPECT_FALSE(cache.applyOperations(oneNew, true));
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_TRUE(cache.applyOperations({}, true));
}

// Each protect item is a pair of state and owner, and a difference in either one counts as a
// change. Unlike takes, changed levels aren't merged into one operation: setting levels 3 and 4
// yields two operations, delivered in a single call.
TEST(StatusCacheTest, ProtectsAnnounceEachChangedLevel) {
  struct Step {
    const char* name;
    const char* operation;
    std::vector<std::string> announced;
  };
  const Step steps[] = {
      {"an unprotected item equals the default", R"({"level": [1], "protect": [[9, [0]]]})", {}},
      {"protect (9, level 1) by user 4", R"({"level": [1], "protect": [[9, [[1, 4]]]]})",
       {R"({"level":[1],"protect":[[9,[[1,4]]]]})"}},
      {"the same protect", R"({"level": [1], "protect": [[9, [[1, 4]]]]})", {}},
      {"another user", R"({"level": [1], "protect": [[9, [[1, 5]]]]})",
       {R"({"level":[1],"protect":[[9,[[1,5]]]]})"}},
      {"one item per level, only the changed one", R"({"level": [1, 2], "protect": [[9, [[1, 5], [2, 5]]]]})",
       {R"({"level":[2],"protect":[[9,[[2,5]]]]})"}},
      {"too few items: the last level is left",
       R"({"level": [3, 4, 5], "protect": [[9, [[1, 1], [1, 1]]]]})",
       {R"({"level":[3],"protect":[[9,[[1,1]]]]}{"level":[4],"protect":[[9,[[1,1]]]]})"}},
      {"destination 16384 is ignored", R"({"level": [1], "protect": [[16384, [[1, 1]]]]})", {}},
  };
  TolkaStatusCache cache;
  Recorder recorder;
  auto handle = cache.addListener(recorder.listener());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    recorder.calls.clear();
    cache.applyProtect(operationFrom(step.operation));
    EXPECT_EQ(recorder.calls, step.announced);
  }
  ProtectStatusItem item;
  // A failed lookup ends the test here, because the checks below read the fields it fills.
  ASSERT_TRUE(cache.getProtect(9, 2, item));
  EXPECT_EQ(item.state, 2);
  EXPECT_EQ(item.owner, 5u);
  // Level 5 was listed in a step but had no item of its own, so the lookup must still report
  // nothing for it.
  EXPECT_FALSE(cache.getProtect(9, 5, item));
  EXPECT_FALSE(cache.getProtect(16384, 1, item));
}

TEST(StatusCacheTest, ListenersAreCalledInOrderUntilTheirHandleGoes) {
  TolkaStatusCache cache;
  std::vector<std::string> calls;
  auto first = cache.addListener([&](const auto&) { calls.push_back("first"); });
  auto second = cache.addListener([&](const auto&) { calls.push_back("second"); });
  cache.notifyListeners({});
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

  calls.clear();
  // Moving a handle transfers the registration without renewing it: the old handle turns inactive
  // and the listener keeps its place ahead of the second one.
  TolkaStatusCache::Handle moved = std::move(first);
  EXPECT_FALSE(first.active());
  cache.notifyListeners({});
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

  calls.clear();
  moved.reset();
  cache.notifyListeners({});
  EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
}

// A connection whose send fails inside its callback disconnects and drops
// its handle there and then; so may one that drops another's.
TEST(StatusCacheTest, AListenerMayDropHandlesFromInsideItsCall) {
  TolkaStatusCache cache;
  std::vector<std::string> calls;
  // The handles are declared ahead of the listeners because the first callback captures them by
  // reference and changes them while a pass is running.
  TolkaStatusCache::Handle self;
  TolkaStatusCache::Handle victim;
  TolkaStatusCache::Handle added;
  self = cache.addListener([&](const auto&) {
    calls.push_back("self");
    self.reset();
    victim.reset();
    added = cache.addListener([&](const auto&) { calls.push_back("added"); });
  });
  victim = cache.addListener([&](const auto&) { calls.push_back("victim"); });
  auto last = cache.addListener([&](const auto&) { calls.push_back("last"); });

  cache.notifyListeners({});
  // The victim was registered when this pass began but is dropped before its turn, so it must not
  // run. The listener added during the pass has to wait for the next one, where it comes after
  // those already registered.
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "last"}));
  calls.clear();
  cache.notifyListeners({});
  EXPECT_EQ(calls, (std::vector<std::string>{"last", "added"}));
}

// One thread is held inside the listener while another drops the handle. The reset may return only
// after the running call has ended, so that whatever the callback refers to can be destroyed
// straight afterwards.
TEST(StatusCacheTest, DroppingAHandleElsewhereWaitsForTheRunningPass) {
  TolkaStatusCache cache;
  std::atomic<bool> inCall{false};
  std::atomic<bool> release{false};
  std::atomic<int> callsAfterRemoval{0};
  std::atomic<bool> removed{false};
  auto handle = cache.addListener([&](const auto&) {
    // The flag is set once the reset has returned, so any call that still sees it true started too
    // late.
    if (removed) ++callsAfterRemoval;
    inCall = true;
    while (!release) std::this_thread::yield();
    // This is the callback's last statement, so reading false after the reset means that its body
    // has finished.
    inCall = false;
  });
  std::thread updater([&] { cache.notifyListeners({}); });
  while (!inCall) std::this_thread::yield();
  std::thread dropper([&] {
    handle.reset();
    // The pass has ended before the removal returns.
    EXPECT_FALSE(inCall.load());
    removed = true;
  });
  // The release has to come before the joins: the dropper may be blocked in its reset until the
  // listener returns, and joining it first would then wait forever. Whether the reset starts
  // before or after this store, the expectations hold.
  release = true;
  dropper.join();
  updater.join();
  cache.notifyListeners({});
  EXPECT_EQ(callsAfterRemoval, 0);
}

// The handle is declared outside the block so that the cache is destroyed first. The handle must
// notice this by turning inactive, and a later reset must not reach into the destroyed cache.
TEST(StatusCacheTest, AHandleMayOutliveItsCache) {
  TolkaStatusCache::Handle handle;
  {
    TolkaStatusCache cache;
    handle = cache.addListener([](const auto&) {});
    EXPECT_TRUE(handle.active());
  }
  EXPECT_FALSE(handle.active());
  handle.reset();
}

// The result tells whether an earlier description was replaced, hence false for the first and true
// for the second. A description already handed out stays readable with its old contents, here the
// upper level 7, while new callers get 3.
TEST(StatusCacheTest, ANewDescriptionReplacesTheOldWhileHoldersKeepTheirs) {
  TolkaStatusCache cache;
  EXPECT_FALSE(cache.hasDescription());
  auto first = std::make_unique<CacheDescription>();
  first->levelRanges.ranges = {{0, 7}};
  EXPECT_FALSE(cache.setDescription(std::move(first)));
  auto held = cache.getDescription();
  auto second = std::make_unique<CacheDescription>();
  second->levelRanges.ranges = {{0, 3}};
  EXPECT_TRUE(cache.setDescription(std::move(second)));
  EXPECT_EQ(held->levelRanges.ranges.front().second, 7);
  EXPECT_EQ(cache.getDescription()->levelRanges.ranges.front().second, 3);
}

}  // namespace
