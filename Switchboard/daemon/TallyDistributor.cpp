/*
 * Works out what each tally display should show from the routes on the tally level, and sends it.
 * A destination with redirect 1 gets a copy of its source's stored tally, and other destinations
 * get the source's label. Tallies seen at redirect-2 destinations are also combined and passed to
 * redirect-0 destinations carrying the same source. Public calls that do this work take
 * tallyMutex_, then a shared lock on the database tables, collect items in an Outbox and flush it
 * last. The first routed tally sent starts a thread that repeats the routed pass periodically.
 */
#include "Switchboard/daemon/TallyDistributor.h"

#include <algorithm>
#include <shared_mutex>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

cJSON* numbers(const int32_t* values, size_t count) {
  cJSON* list = cJSON_CreateArray();
  for (size_t i = 0; i < count; ++i) cJSON_AddItemToArray(list, cJSON_CreateNumber(values[i]));
  return list;
}

// One tally item, members in the order displays expect them.
cJSON* tallyItem(int32_t version, uint32_t displayId, cJSON* logicTally, cJSON* colorTally, const std::string& text) {
  cJSON* item = cJSON_CreateObject();
  cJSON_AddNumberToObject(item, "version", version);
  cJSON_AddNumberToObject(item, "displayID", displayId);
  // The item takes ownership of both arrays, so callers free only the item.
  cJSON_AddItemToObject(item, "logicTally", logicTally);
  cJSON_AddItemToObject(item, "colorTally", colorTally);
  cJSON_AddStringToObject(item, "text", text.c_str());
  cJSON_AddNumberToObject(item, "brightness", 0);
  cJSON_AddStringToObject(item, "encoding", "ASCII");
  return item;
}

// The smallest non-zero value: a zero never replaces a value.
int32_t combine(int32_t current, int32_t seen) {
  // Folding 3, 0 and 2 into a start value of 0 gives 3, then 3, then 2.
  if (seen == 0) return current;
  if (current == 0) return seen;
  return std::min(current, seen);
}

bool sameRecord(const TallyRecord& a, const TallyRecord& b) { return a == b; }

}  // namespace

TallyDistributor::TallyDistributor(SwitchboardDB& database, RouteStatus& store, TallyStatus& tallies, Sender send,
                                   std::chrono::milliseconds resendPeriod)
    : database_(database), store_(store), tallies_(tallies), send_(std::move(send)), resendPeriod_(resendPeriod) {}

TallyDistributor::~TallyDistributor() {
  {
    // stopping_ is set under the lock so that startResendThread cannot create a thread after this
    // point. The join comes after the lock is released, because the loop needs the same mutex to
    // see running_ and return.
    std::lock_guard<std::mutex> lock(threadMutex_);
    stopping_ = true;
    running_ = false;
  }
  wake_.notify_all();
  if (resendThread_.joinable()) resendThread_.join();
}

// ---- entry points ---------------------------------------------------------------------

void TallyDistributor::onStatusChange(int32_t destination, int32_t level, int32_t source) {
  onStatusChanges({RouteStatus::Change{destination, level, source}});
}

void TallyDistributor::onStatusChanges(const std::vector<RouteStatus::Change>& changes) {
  std::lock_guard<std::mutex> lock(tallyMutex_);
  std::shared_lock<std::shared_mutex> tables(database_.tablesMutex());
  if (!tallyLevelValid()) return;
  const int32_t tallyLevel = database_.tallyStatusLevel();
  const auto onTallyLevel = [tallyLevel](const RouteStatus::Change& change) { return change.level == tallyLevel; };
  // Changes on other levels affect no display, so a batch without the tally level ends before any
  // store reads or messages.
  if (std::none_of(changes.begin(), changes.end(), onTallyLevel)) return;
  // One routed-tally pass sees every route of the batch written.
  Outbox outbox;
  updateTallyRoutedLocked(true, outbox);
  for (const RouteStatus::Change& change : changes) {
    if (onTallyLevel(change)) statusChangedLocked(change.destination, change.level, change.source, outbox);
  }
  flush(outbox);
}

void TallyDistributor::statusChangedLocked(int32_t destination, int32_t level, int32_t source, Outbox& outbox) {
  zlog(LOG_INFO, "CALLBACK: TALLY STATUS (%u) CHANGED (%u,%u,%u)\n", static_cast<unsigned>(level),
       static_cast<unsigned>(destination), static_cast<unsigned>(level), static_cast<unsigned>(source));
  const std::string destinationText = destinationTally(destination);
  const std::string sourceText = sourceTally(source);
  zlog(LOG_INFO, "CALLBACK: TALLY UPDATE (%s <- %s)\n", destinationText.c_str(), sourceText.c_str());
  // Without a tally text the destination has no display to address. Otherwise the redirect value
  // picks the path: 1 mirrors the source's tally, and any other value sends only the source's
  // label.
  if (destinationText.empty()) return;
  const uint32_t destinationDisplay = TallyId(destinationText).id;
  if (redirectOf(destination) != 1) {
    sendSourceLabelTally(sourceLabel(source), destinationDisplay, outbox);
    return;
  }
  if (sourceText.empty()) return;
  const uint32_t sourceDisplay = TallyId(sourceText).id;
  zlog(LOG_INFO, "CALLBACK: TALLY UPDATE (%u <- %u)\n", destinationDisplay, sourceDisplay);
  rebuildTallyPayload(sourceDisplay, destinationDisplay, outbox);
}

int TallyDistributor::handleTallyMessage(const cJSON* param) {
  std::lock_guard<std::mutex> lock(tallyMutex_);
  std::shared_lock<std::shared_mutex> tables(database_.tablesMutex());
  if (!tallyLevelValid()) return 0;
  const int count = tallies_.updateFromJSON(param);
  if (count == 0) return 0;
  Outbox outbox;
  // The routed pass reads the tallies just stored, so it has to follow updateFromJSON.
  updateTallyRoutedLocked(true, outbox);
  // The changed ids are copied and cleared under the same lock, so the next message starts with an
  // empty set and no id is handled twice.
  const std::set<uint32_t> changed = tallies_.getChangedIds();
  tallies_.clearChanged();
  const uint32_t tallyLevel = static_cast<uint32_t>(database_.tallyStatusLevel());
  const auto& sourcesByTally = database_.sourceIdsByTally();
  for (uint32_t sourceDisplay : changed) {
    // Goes from display to routes in steps: the display id as decimal text finds the sources that
    // use it, and each source finds the store keys routed to it.
    const auto sources = sourcesByTally.find(std::to_string(sourceDisplay));
    if (sources == sourcesByTally.end()) continue;
    for (int source : sources->second) {
      for (uint32_t key : store_.keysOfSource(source)) {
        // A key holds the level in its upper 16 bits and the destination in its lower 16:
        // 0x00020005 is destination 5 on level 2.
        if ((key >> 16) != tallyLevel) continue;
        const int32_t destination = static_cast<int32_t>(key & 0xFFFF);
        if (redirectOf(destination) != 1) continue;
        const std::string destinationText = destinationTally(destination);
        if (destinationText.empty()) continue;
        rebuildTallyPayload(sourceDisplay, TallyId(destinationText).id, outbox);
      }
    }
  }
  flush(outbox);
  return count;
}

void TallyDistributor::refresh(bool changedOnly) {
  std::lock_guard<std::mutex> lock(tallyMutex_);
  std::shared_lock<std::shared_mutex> tables(database_.tablesMutex());
  // Both passes share one Outbox, so a full refresh sends at most two messages, one for routed
  // tallies and one for labels.
  Outbox outbox;
  updateTallyRoutedLocked(changedOnly, outbox);
  sendAllSourceLabelsLocked(outbox);
  flush(outbox);
}

void TallyDistributor::updateTallyRouted(bool changedOnly) {
  std::lock_guard<std::mutex> lock(tallyMutex_);
  std::shared_lock<std::shared_mutex> tables(database_.tablesMutex());
  Outbox outbox;
  updateTallyRoutedLocked(changedOnly, outbox);
  flush(outbox);
}

void TallyDistributor::sendAllSourceLabels() {
  std::lock_guard<std::mutex> lock(tallyMutex_);
  std::shared_lock<std::shared_mutex> tables(database_.tablesMutex());
  Outbox outbox;
  sendAllSourceLabelsLocked(outbox);
  flush(outbox);
}

int TallyDistributor::pendingPasses() const {
  std::lock_guard<std::mutex> lock(tallyMutex_);
  return countdown_;
}

bool TallyDistributor::resendThreadRunning() const {
  std::lock_guard<std::mutex> lock(threadMutex_);
  return running_;
}

std::string TallyDistributor::displayText(const std::string& label) {
  std::string text;
  for (unsigned char c : label) {
    // Drops control characters and every byte outside printable ASCII, so a multi-byte UTF-8
    // letter disappears whole. The resize then cuts or pads with spaces, giving displays a fixed
    // length; an empty label becomes all spaces and so blanks old text.
    if (c >= 32 && c <= 126) text.push_back(static_cast<char>(c));
  }
  text.resize(kDisplayTextLength, ' ');
  return text;
}

// ---- under the tally mutex and the table lock -----------------------------------------

bool TallyDistributor::tallyLevelValid() const {
  return database_.tallyStatusLevelSet() && database_.tallyStatusLevel() >= 0;
}

// Runs with the caller's tallyMutex_ and table lock still held, so the sender must not call back
// into this class. Each release() hands the array to the message, which means an Outbox can be
// flushed only once.
void TallyDistributor::flush(Outbox& outbox) {
  // Routed tallies first, as each pass comes before the labels and mirrors
  // of the changes that caused it.
  if (cJSON_GetArraySize(outbox.routed.get()) > 0) {
    cJSON* param = cJSON_CreateObject();
    cJSON_AddItemToObject(param, "tally", outbox.routed.release());
    SETMessage message("tally", param);
    send_(message);
  }
  if (cJSON_GetArraySize(outbox.notified.get()) > 0) {
    NOTMessage message = NOTMessage::makeParam("tally", "tally", outbox.notified.release());
    send_(message);
  }
}

void TallyDistributor::updateTallyRoutedLocked(bool changedOnly, Outbox& outbox) {
  if (!tallyLevelValid()) return;
  const std::vector<int>& redirectTwo = database_.redirectTwoDestinations();
  // Without redirect-2 destinations there is nothing to combine, but a limited number of passes
  // still run after the last one disappears. They compute empty records, which replace values that
  // displays still hold; when countdown_ reaches 0 the work stops.
  if (redirectTwo.empty()) {
    if (countdown_ < 1) return;
    --countdown_;
  }
  const int32_t tallyLevel = database_.tallyStatusLevel();
  for (int destination : database_.redirectZeroDestinations()) {
    const std::string text = destinationTally(destination);
    if (text.empty()) continue;
    const uint32_t displayId = TallyId(text).id;
    const int32_t source = store_.getSource(destination, tallyLevel);
    const TallyRecord routed = computeRoutedTally(source);
    const TallyRecord old = tallies_.getLocalTally(displayId);
    // A record that differs from the last one sent goes out in either mode. With changedOnly false
    // an unchanged record is repeated too, but only if its version is not 0, so displays that
    // never had a tally are left alone.
    if ((!changedOnly && old.version != 0) || !sameRecord(routed, old)) {
      // Stored as the last value sent, which the next pass compares against; without it every pass
      // would see a change.
      tallies_.setLocalTally(displayId, routed);
      sendRoutedTally(source, routed, displayId, outbox);
      startResendThread();
    }
  }
  if (redirectTwo.empty()) {
    tallies_.clearLocalTallies();
  } else {
    // Refilled on each pass that has redirect-2 destinations, so the trailing passes count from
    // the last such pass.
    countdown_ = kTrailingPasses;
  }
}

TallyRecord TallyDistributor::computeRoutedTally(int32_t source) const {
  TallyRecord routed;
  const int32_t tallyLevel = database_.tallyStatusLevel();
  for (int destination : database_.redirectTwoDestinations()) {
    const std::string text = destinationTally(destination);
    // Only destinations carrying this source on the tally level contribute. If two of them show 2
    // and 1 in the same logic field the result is 1, while 2 and 0 give 2.
    if (text.empty() || store_.getSource(destination, tallyLevel) != source) continue;
    const TallyRecord seen = tallies_.getTally(TallyId(text).id);
    routed.version = combine(routed.version, seen.version);
    for (int i = 0; i < 4; ++i) routed.logicTally[i] = combine(routed.logicTally[i], seen.logicTally[i]);
    for (int i = 0; i < 3; ++i) routed.colorTally[i] = combine(routed.colorTally[i], seen.colorTally[i]);
  }
  return routed;
}

void TallyDistributor::sendRoutedTally(int32_t source, const TallyRecord& record, uint32_t displayId,
                                       Outbox& outbox) {
  // An empty record is sent as version 3, but the caller stores it with version 0. The periodic
  // pass therefore does not repeat it once it has gone out.
  cJSON* item = tallyItem(record.version == 0 ? 3 : record.version, displayId, numbers(record.logicTally, 4),
                          numbers(record.colorTally, 3), displayText(sourceLabel(source)));
  zlog(LOG_INFO, "ROUTED TALLY: [%s]\n", jsonToString(item).c_str());
  cJSON_AddItemToArray(outbox.routed.get(), item);
}

void TallyDistributor::sendSourceLabelTally(const std::string& label, uint32_t displayId, Outbox& outbox) {
  if (displayId > kMaxLabelDisplay) return;
  const int32_t zeros[4] = {0, 0, 0, 0};
  cJSON* item = tallyItem(3, displayId, numbers(zeros, 4), numbers(zeros, 4), displayText(label));
  zlog(LOG_INFO, "CALLBACK: SRC LABEL BUILDING for (%u:%u)\n", 0u, displayId);
  zlog(LOG_INFO, "NEW SRC LABEL PAYLOAD: %s\n", jsonToString(item).c_str());
  cJSON_AddItemToArray(outbox.notified.get(), item);
}

void TallyDistributor::sendSourceLabelForDestination(int32_t destination, Outbox& outbox) {
  const std::string text = destinationTally(destination);
  // Redirect-1 destinations are left out because they show a mirror of the source's tally instead
  // of a plain label.
  if (text.empty() || redirectOf(destination) == 1) return;
  sendSourceLabelTally(sourceLabel(store_.getSource(destination, database_.tallyStatusLevel())),
                       TallyId(text).id, outbox);
}

void TallyDistributor::sendAllSourceLabelsLocked(Outbox& outbox) {
  if (!tallyLevelValid()) return;
  const auto [first, last] = database_.destinationRange();
  // Only defined destinations carry a tally text.
  const auto& rows = database_.destinations().rows;
  for (auto it = rows.lower_bound(first); it != rows.end() && it->first <= last; ++it) {
    sendSourceLabelForDestination(it->first, outbox);
  }
}

void TallyDistributor::rebuildTallyPayload(uint32_t sourceDisplay, uint32_t destinationDisplay, Outbox& outbox) {
  // The stored JSON is parsed again into a new item, so changing the display id leaves the
  // source's own record untouched.
  const std::string stored = tallies_.getTallyJSON(sourceDisplay);
  if (stored.empty()) {
    zlog(LOG_INFO, "No Tally Status available for %u\n", sourceDisplay);
    return;
  }
  zlog(LOG_INFO, "OLD TALLY PAYLOAD: %s\n", stored.c_str());
  // The id is logged as its two 16-bit halves: 65541 appears as 1:5.
  zlog(LOG_INFO, "CALLBACK: TALLY BUILDING for (%u:%u)\n", destinationDisplay >> 16, destinationDisplay & 0xFFFF);
  cJSON* item = cJSON_Parse(stored.c_str());
  // Also catches a failed parse, which gives null; cJSON_Delete accepts null.
  if (!cJSON_IsObject(item)) {
    cJSON_Delete(item);
    return;
  }
  // The mirror goes to the destination's display, not back to the source's.
  cJSON* displayId = cJSON_CreateNumber(destinationDisplay);
  // Replacing fails when the stored item has no displayID. The new number then still belongs to
  // this method, so it is freed before the member is added.
  if (!cJSON_ReplaceItemInObjectCaseSensitive(item, "displayID", displayId)) {
    cJSON_Delete(displayId);
    cJSON_AddNumberToObject(item, "displayID", destinationDisplay);
  }
  zlog(LOG_INFO, "NEW TALLY PAYLOAD: {\"tally\":[%s]}\n", jsonToString(item).c_str());
  cJSON_AddItemToArray(outbox.notified.get(), item);
}

std::string TallyDistributor::destinationTally(int32_t destination) const {
  const auto& texts = database_.destinationTallyById();
  const auto found = texts.find(destination);
  // Empty text stands for a destination without a display, which callers test before building a
  // TallyId.
  return found == texts.end() ? std::string() : found->second;
}

std::string TallyDistributor::sourceTally(int32_t source) const {
  const auto& texts = database_.sourceTallyById();
  const auto found = texts.find(source);
  return found == texts.end() ? std::string() : found->second;
}

int TallyDistributor::redirectOf(int32_t destination) const {
  const auto& redirects = database_.redirectByDestination();
  const auto found = redirects.find(destination);
  // A destination without an entry counts as redirect 0 and so takes the label path.
  return found == redirects.end() ? 0 : found->second;
}

std::string TallyDistributor::sourceLabel(int32_t source) const {
  const db::LogicalIO* row = database_.findSource(source);
  return row == nullptr ? std::string() : row->name;
}

// ---- the re-send thread ---------------------------------------------------------------

void TallyDistributor::startResendThread() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  // Called for every routed tally sent, but starts one thread in the object's life, as
  // threadStarted_ is not reset. The caller already holds tallyMutex_, which fixes the lock order:
  // tallyMutex_ first, then threadMutex_.
  if (threadStarted_ || stopping_) return;
  threadStarted_ = true;
  running_ = true;
  resendThread_ = std::thread([this] { resendLoop(); });
}

void TallyDistributor::resendLoop() {
  std::unique_lock<std::mutex> lock(threadMutex_);
  while (running_) {
    // Returns true only when running_ was cleared, and false when the period ran out, which means
    // another pass is due.
    if (wake_.wait_for(lock, resendPeriod_, [this] { return !running_; })) break;
    // The pass takes tallyMutex_ and may take threadMutex_ again in startResendThread, so holding
    // the lock here would deadlock. It also lets the destructor set its flags during a pass.
    lock.unlock();
    updateTallyRouted(false);
    lock.lock();
  }
}
