/*
 * Plays a router that builds its configuration page, cuts it into chunks and answers the requests
 * it hears. Frames enter through hear(), directly or from the line callbacks, and each answer
 * leaves through the Sender that came with its request. On a line that Sender queues the bytes in
 * late_, and lateThread_ sends them when due. One mutex guards the settings, the records and the
 * queue. It is not recursive, and a Sender may lock it through later(), so answers are sent with
 * the mutex released.
 */
#include "sim/qz/QZRouterUnit.h"

#include <algorithm>
#include <cstring>

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/gdp/GDPDeviceInfo.h"

namespace zorvix::sim {

namespace {

// A station name field: zero-filled to ten bytes.
std::vector<uint8_t> station(const std::string& name) {
  std::vector<uint8_t> bytes(GDPPacket::kNameLength, 0);
  std::memcpy(bytes.data(), name.data(), std::min(name.size(), bytes.size()));
  return bytes;
}

void putText(std::vector<uint8_t>& payload, size_t at, size_t width, const std::string& text) {
  // Text longer than the field is cut. Shorter text leaves the rest of the payload as it was, so
  // the caller supplies a zeroed buffer.
  std::memcpy(payload.data() + at, text.data(), std::min(width, text.size()));
}

void putNumber(std::vector<uint8_t>& payload, size_t at, int size, uint32_t value) {
  // Most significant byte first: 9807 in two bytes becomes 0x26, 0x4F.
  for (int i = 0; i < size; ++i) payload[at + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

}  // namespace

// ---- GDPPageWriter --------------------------------------------------------------

std::vector<uint8_t> onePartitionPage(int32_t firstOutput, int32_t firstInput) {
  // bytes() refers into the temporary writer, but returning by value copies the page before that
  // writer is destroyed.
  return GDPPageWriter()
      .group("Configuration")
      .maskTable("Partition Levels", {1})
      .integer("First Output", firstOutput)
      .integer("First Input", firstInput)
      .endGroup()
      .bytes();
}

void GDPPageWriter::text(const std::string& s) {
  // The length prefix is one byte, so a text may have at most 255 bytes. An empty text is a single
  // zero byte, which endGroup() uses as its item name.
  bytes_.push_back(static_cast<uint8_t>(s.size()));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
}

void GDPPageWriter::number(uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

GDPPageWriter& GDPPageWriter::group(const std::string& name, uint16_t number) {
  text(name);
  bytes_.push_back('B');
  // The parameter hides the method of the same name, so the call needs this->.
  this->number(number, 2);
  return *this;
}

GDPPageWriter& GDPPageWriter::endGroup() {
  text("");
  bytes_.push_back('C');
  number(0xFF00, 2);
  return *this;
}

GDPPageWriter& GDPPageWriter::integer(const std::string& name, int32_t value) {
  text(name);
  bytes_.push_back(6);  // signed, 4 bytes, writable
  number(static_cast<uint32_t>(value), 4);
  return *this;
}

GDPPageWriter& GDPPageWriter::maskTable(const std::string& name, const std::vector<int32_t>& masks, bool resizable) {
  text(name);
  bytes_.push_back(resizable ? 46 : 38);
  if (resizable) number(8, 2);  // most rows
  number(static_cast<uint32_t>(masks.size()), 2);
  bytes_.push_back(2);  // columns: the row label and the mask
  text("Partition");
  text("Levels");
  bytes_.push_back(6);  // the mask column's type, with its (unused) value
  number(0, 4);
  // A row holds only its mask, with nothing for the label column: masks {1} add the four bytes 0,
  // 0, 0, 1.
  for (int32_t mask : masks) number(static_cast<uint32_t>(mask), 4);
  return *this;
}

// ---- QZRouterUnit -----------------------------------------------------------------

QZRouterUnit::QZRouterUnit(Identity identity) : identity_(std::move(identity)) {
  // Started in the body, when all members that runLate() uses have been constructed.
  lateThread_ = std::thread([this] { runLate(); });
}

QZRouterUnit::~QZRouterUnit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that runLate() cannot miss the wake-up between testing the flag and
    // starting to wait. Answers still queued are dropped.
    stopping_ = true;
  }
  lateWake_.notify_all();
  lateThread_.join();
}

void QZRouterUnit::setPage(std::vector<uint8_t> page, size_t chunkSize) {
  // A chunk size of 0 would keep the loop below from advancing and make the remainder further down
  // divide by zero.
  chunkSize = std::clamp<size_t>(chunkSize, 1, GDPPacket::kMaxPayload);
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < page.size(); at += chunkSize) {
    pieces.emplace_back(page.begin() + static_cast<long>(at),
                        page.begin() + static_cast<long>(std::min(page.size(), at + chunkSize)));
  }
  // A page that fills its chunks exactly ends with an empty last chunk.
  if (page.size() % chunkSize == 0) pieces.emplace_back();
  std::lock_guard<std::mutex> lock(mutex_);
  pieces_ = std::move(pieces);
}

void QZRouterUnit::setChunkScript(std::vector<std::vector<int>> script) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The request count is not reset here: script entries are indexed from the first data request
  // the unit answered. An empty script brings back the page order.
  script_ = std::move(script);
}

void QZRouterUnit::holdData(bool hold) {
  std::vector<std::pair<int, Sender>> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
    // The held requests are taken out under the lock and answered after it, because answerData()
    // locks the same mutex.
    if (!hold) held.swap(held_);
  }
  for (const auto& request : held) answerData(request.first, request.second);
}

void QZRouterUnit::setSwitchAnswer(Answer answer, std::chrono::milliseconds delay, std::function<bool(int)> some) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = answer;
  delay_ = delay;
  some_ = std::move(some);
}

void QZRouterUnit::setLineGap(std::chrono::milliseconds gap) {
  std::lock_guard<std::mutex> lock(mutex_);
  lineGap_ = gap;
}

QZRouterUnit::Sender QZRouterUnit::lineSender(QZLineSimulator& line) {
  std::chrono::milliseconds gap;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gap = lineGap_;
  }
  Sender direct = [&line](const std::vector<uint8_t>& bytes) { line.send(bytes); };
  // The gap is read once per heard frame, so a change applies to later frames. The queued sender
  // refers to the line, which must therefore outlive any answer still waiting.
  return [this, gap, direct](const std::vector<uint8_t>& bytes) { later(gap, bytes, direct); };
}

void QZRouterUnit::onQZ(const QZPacket& packet, QZLineSimulator& line) { hear(packet, lineSender(line)); }

void QZRouterUnit::onGDP(const GDPPacket& packet, QZLineSimulator& line) { hear(packet, lineSender(line)); }

void QZRouterUnit::later(std::chrono::milliseconds delay, std::vector<uint8_t> bytes, const Sender& send) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    late_.push_back({Clock::now() + delay, {std::move(bytes), send}});
    // Answers leave in the order they were made.
    std::stable_sort(late_.begin(), late_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  lateWake_.notify_all();
}

void QZRouterUnit::hear(const HBus2Packet& packet, const Sender& send) {
  if (const auto* gdp = dynamic_cast<const GDPPacket*>(&packet)) {
    const std::vector<uint8_t> me = station(identity_.serial);
    // The whole zero-filled field is compared, so a serial shorter than the field matches only a
    // destination padded with zeros, not with spaces.
    const bool toMe = std::equal(me.begin(), me.end(), gdp->destination());
    const bool toAll = std::all_of(gdp->destination(), gdp->destination() + GDPPacket::kNameLength,
                                   [](uint8_t b) { return b == 0xFF; });
    if (gdp->function() == gdpdatasupport::ONLINE_REQ && (toMe || toAll)) {
      send(onlineResponse(gdp->source()));
    } else if (gdp->function() == gdpdatasupport::GET_DATA_REQ && toMe) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the hold is checked, so dataRequests() also lists requests that are
        // still unanswered.
        dataRequests_.push_back(gdp->responseSequence());
        if (hold_) {
          held_.emplace_back(gdp->responseSequence(), send);
          return;
        }
      }
      answerData(gdp->responseSequence(), send);
    }
    return;
  }
  if (const auto* request = dynamic_cast<const QZSwitchPacket*>(&packet)) {
    if (request->function() == qz::SWITCH_REQ) answerSwitch(*request, send);
  }
}

std::vector<uint8_t> QZRouterUnit::chunk(int number) const {
  // The caller holds mutex_. With three pieces, chunks 1 and 2 are the first two, chunk 0 is the
  // third, and any other number gives an empty chunk.
  const size_t last = pieces_.size() - 1;
  if (number == 0) return pieces_[last];
  if (number > 0 && static_cast<size_t>(number) <= last) return pieces_[static_cast<size_t>(number) - 1];
  return {};
}

void QZRouterUnit::answerData(int responseSequence, const Sender& send) {
  std::vector<std::pair<int, std::vector<uint8_t>>> answers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> numbers;
    if (!script_.empty()) {
      // Once the script has run out, numbers stays empty and the request gets no answer.
      if (dataRequestCount_ < script_.size()) numbers = script_[dataRequestCount_];
    } else {
      // Pieces 1 .. P-1 go as chunks 1 .. P-1, the last one as chunk 0.
      const int next = responseSequence + 1;
      // With three pieces, sequence 0 asks for chunk 1, sequence 1 for chunk 2, and sequence 2
      // reaches the piece count and gets chunk 0.
      numbers.push_back(next >= static_cast<int>(pieces_.size()) ? 0 : next);
    }
    ++dataRequestCount_;
    for (int number : numbers) answers.emplace_back(number, chunk(number));
  }
  const std::vector<uint8_t> me = station(identity_.serial);
  const std::vector<uint8_t> getter = station("TolkaQZLeg");
  for (const auto& answer : answers) {
    send(GDPPacket(getter.data(), me.data(), gdpdatasupport::GET_DATA_RSP, answer.first, 0, answer.second.data(),
                   answer.second.size())
             .encode());
  }
}

void QZRouterUnit::answerSwitch(const QZSwitchPacket& request, const Sender& send) {
  Answer answer;
  std::chrono::milliseconds delay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switches_.push_back({Clock::now(), request.out, request.in, request.lvl});
    answer = answer_;
    delay = delay_;
    // The request is already recorded, but one left unanswered changes no crosspoint. The some_
    // filter runs with mutex_ held, so it must not call back into the unit. A null filter accepts
    // every output.
    if (answer == Answer::kNever || (answer == Answer::kSome && some_ && !some_(request.out))) return;
    // Set at once even when the answer is late. The key is the output alone, so a request for the
    // same output on other levels replaces the entry.
    crosspoints_[request.out] = request.in;
  }
  QZSwitchPacket response;
  response.setSwitchResponse(false, request.in, request.out, request.lvl, 0, 0, 255);
  response.setDestination(request.source());
  response.setSource(0);
  if (answer != Answer::kLate) {
    send(response.encode());
    return;
  }
  // On a line the sender queues again when it is called, so the waits add up: a delay of 100 ms
  // and a gap of 30 ms send the answer after 130 ms.
  later(delay, response.encode(), send);
}

void QZRouterUnit::runLate() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (late_.empty()) {
      lateWake_.wait(lock);
      continue;
    }
    // Each wait returns to the top of the loop, so a spurious wake-up does no harm and an earlier
    // answer queued meanwhile is seen.
    if (Clock::now() < late_.front().first) {
      lateWake_.wait_until(lock, late_.front().first);
      continue;
    }
    auto due = std::move(late_.front().second);
    late_.pop_front();
    // The entry is removed first and sent unlocked, since a line's sender calls later(), which
    // takes this mutex.
    lock.unlock();
    due.second(due.first);
    lock.lock();
  }
}

std::vector<uint8_t> QZRouterUnit::statusResponse(int out, int in, uint32_t levels) {
  // Only builds the bytes: crosspoints_ is neither read nor changed, so a status can differ from
  // what the unit has switched.
  QZSwitchPacket status;
  status.setStatusResponse(false, out, in, levels, 0, 255);
  status.setDestination(254);
  status.setSource(0);
  return status.encode();
}

std::vector<uint8_t> QZRouterUnit::setDataResponse() const {
  const std::vector<uint8_t> me = station(identity_.serial);
  const std::vector<uint8_t> to = station("TEST-APPRC");
  return GDPPacket(to.data(), me.data(), gdpdatasupport::SET_DATA_RSP, 0, 0, nullptr, 0).encode();
}

std::vector<uint8_t> QZRouterUnit::onlineResponse(const uint8_t* to) const {
  // Zeroed first, so short texts end in zeros and bytes not written below stay 0.
  std::vector<uint8_t> payload(GDPDeviceInfo::kPayloadLength, 0);
  putNumber(payload, 0, 2, static_cast<uint32_t>(identity_.familyNumber));
  putText(payload, 2, 8, identity_.familyName);
  putNumber(payload, 10, 2, static_cast<uint32_t>(identity_.deviceTypeNumber));
  putText(payload, 12, 8, identity_.deviceTypeName);
  putText(payload, 20, 16, identity_.name);
  payload[36] = 1;
  putText(payload, 38, 16, "simulated");
  putText(payload, 54, 10, "QZ");
  putNumber(payload, 64, 2, 1);
  putNumber(payload, 66, 2, 256);
  payload[68] = identity_.flags;
  putNumber(payload, 69, 2, 1);
  const std::vector<uint8_t> me = station(identity_.serial);
  return GDPPacket(to, me.data(), gdpdatasupport::ONLINE_RSP, 0, 0, payload.data(), payload.size()).encode();
}

std::vector<int> QZRouterUnit::dataRequests() const {
  // The getters return copies made under the lock, so a caller can go through them while the unit
  // keeps hearing requests.
  std::lock_guard<std::mutex> lock(mutex_);
  return dataRequests_;
}

std::vector<QZRouterUnit::HeardSwitch> QZRouterUnit::switchRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return switches_;
}

std::map<int, int> QZRouterUnit::crosspoints() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return crosspoints_;
}

}  // namespace zorvix::sim
