/*
 * Reads one page from a device as numbered chunks and joins them into one byte string. fetch()
 * runs a short-lived getter that registers with the connection point, asks for the page and loops
 * until the last chunk, a stop or too many timeouts. Incoming packets are only queued by the
 * delivering call; the fetching thread judges them and stores their chunks in the stream. Each new
 * chunk is answered with a request naming it, and chunk 0 ends the transfer.
 */
#include "heritaged/router/GDPDataGetter.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/link/QZConnectionPoint.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

using Clock = std::chrono::steady_clock;

// A station name as it stands in a frame: ten bytes, zero-filled.
std::array<uint8_t, GDPPacket::kNameLength> stationBytes(const std::string& name) {
  std::array<uint8_t, GDPPacket::kNameLength> bytes{};
  // Longer names are cut to ten bytes, and a name of exactly ten has no closing zero.
  std::memcpy(bytes.data(), name.data(), std::min(name.size(), bytes.size()));
  return bytes;
}

// The name field up to its first zero byte.
std::string nameText(const uint8_t* field) {
  // Without a zero byte the search ends at the field's end, so a full ten-byte name is taken
  // whole.
  const auto* end = std::find(field, field + GDPPacket::kNameLength, 0);
  return std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(end - field));
}

// A waiting exchange looks at its stop flag this often.
constexpr std::chrono::milliseconds kStopCheck{20};

}  // namespace

// ---- IPSInputStream -------------------------------------------------------------

IPSInputStream::IPSInputStream(std::string deviceName, QZConnectionPoint& point, int page)
    : deviceName_(std::move(deviceName)), point_(point), page_(page) {}

std::string IPSInputStream::logPrefix() const { return "getter_" + deviceName_ + "_" + std::to_string(page_); }

// The first copy of a chunk wins. The number is not checked here; handleGDPPacket() has already
// limited it to below kChunks.
bool IPSInputStream::storeChunk(int number, const uint8_t* bytes, size_t length) {
  const auto index = static_cast<size_t>(number);
  if (received_[index]) return false;
  received_[index] = true;
  chunks_[index].assign(bytes, bytes + length);
  return true;
}

// The getter ignores this result: a request that could not be sent is treated like one without an
// answer and sent again after the timeout.
bool IPSInputStream::sendRequest(const GDPPacket& packet) { return point_.sendPacket(packet) >= 0; }

void IPSInputStream::fetch(const GDPGetterTimings& timings, const std::atomic<bool>* keepGoing) {
  // A page already read is kept; only an empty result lets another call try again.
  if (!result_.empty()) return;
  const std::string prefix = logPrefix();
  zlog(LOG_DEBUG, "%s ########### Getter started. ##############\n", prefix.c_str());
  {
    GDPDataGetter getter(*this, timings, keepGoing);
    if (!getter.getPages()) zlog(LOG_ERR, "%s Timeout reading data\n", prefix.c_str());
  }
  zlog(LOG_DEBUG, "%s #############  Getter Finished ################\n", prefix.c_str());
  assemble();
  if (result_.empty()) zlog(LOG_ERR, "%s ERROR - NULL DATA RETURNED\n", prefix.c_str());
}

void IPSInputStream::assemble() {
  result_.clear();
  // Chunk 0 is the end of the page, so without it the result stays empty. A page of a single chunk
  // consists of chunk 0 alone.
  if (!received_[0]) return;
  // Chunks 1 .. k-1 up to the first missing one, then the last chunk.
  for (size_t i = 1; i < chunks_.size() && received_[i]; ++i) {
    result_.insert(result_.end(), chunks_[i].begin(), chunks_[i].end());
  }
  result_.insert(result_.end(), chunks_[0].begin(), chunks_[0].end());
}

// ---- GDPDataGetter --------------------------------------------------------------

GDPDataGetter::GDPDataGetter(IPSInputStream& stream, const GDPGetterTimings& timings,
                             const std::atomic<bool>* keepGoing)
    : stream_(stream), timings_(timings), keepGoing_(keepGoing) {}

GDPDataGetter::~GDPDataGetter() = default;

GDPPacket GDPDataGetter::requestFor(int chunk) {
  // -1 means nothing has been asked yet. After the opening request for 0, chunk 1 is expected,
  // then 2; a jump is only logged and the request is still built.
  if (lastAsked_ != -1 && chunk != lastAsked_ + 1) {
    zlog(LOG_DEBUG, "%s Out Of Order Packet.\n", stream_.logPrefix().c_str());
  }
  lastAsked_ = chunk;
  const auto destination = stationBytes(stream_.deviceName());
  const auto source = stationBytes(kStationName);
  return GDPPacket(destination.data(), source.data(), gdpdatasupport::GET_DATA_REQ, 0, chunk, nullptr, 0);
}

void GDPDataGetter::handleQZPacket(const char*, const GDPPacket& packet) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(packet);
  }
  // Notified after the lock is released, so the woken thread does not run straight into it.
  queued_.notify_one();
}

GDPDataGetter::Judgement GDPDataGetter::handleGDPPacket(const GDPPacket& packet) {
  const std::string prefix = stream_.logPrefix();
  const std::string device = stream_.deviceName().substr(0, GDPPacket::kNameLength);
  // The device name is cut to ten characters beforehand, because the frame's name field cannot
  // hold more. The sequence test guards the array index in storeChunk().
  if (packet.function() != gdpdatasupport::GET_DATA_RSP || nameText(packet.source()) != device ||
      std::memcmp(packet.destination(), kStationName, GDPPacket::kNameLength) != 0 ||
      packet.sequence() >= IPSInputStream::kChunks) {
    zlog(LOG_DEBUG, "%s NOT_RESPONSE\n", prefix.c_str());
    return kNotAnswer;
  }
  const int chunk = packet.sequence();
  if (!stream_.storeChunk(chunk, packet.payload(), packet.length())) {
    zlog(LOG_DEBUG, "%s duplicate:%d\n", prefix.c_str(), chunk);
    return kDuplicate;
  }
  if (chunk == 0) {
    complete_ = true;
    return kLast;
  }
  // Kept in request_ so that a timeout repeats the latest request and not the first one.
  request_ = std::make_unique<GDPPacket>(requestFor(chunk));
  stream_.sendRequest(*request_);
  return kTaken;
}

bool GDPDataGetter::getPages() {
  QZConnectionPoint& point = stream_.point();
  const std::string prefix = stream_.logPrefix();
  // Registered before the first request goes out, so that a quick answer is not missed.
  point.addGDPReader(this);
  request_ = std::make_unique<GDPPacket>(requestFor(0));
  stream_.sendRequest(*request_);
  auto deadline = Clock::now() + timings_.unit;
  int attempts = 0;
  bool done = false;
  while (!done && stillWanted()) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    // Wakes at the latest after 20 ms, even with a far deadline, so that the stop flag is noticed
    // soon.
    queued_.wait_until(lock, std::min(deadline, Clock::now() + kStopCheck), [this] { return !queue_.empty(); });
    while (!queue_.empty() && Clock::now() < deadline && !done) {
      GDPPacket packet = std::move(queue_.front());
      queue_.pop_front();
      // Released while the packet is handled, because handling may send a request and new packets
      // must still be able to enter the queue.
      lock.unlock();
      switch (handleGDPPacket(packet)) {
        case kTaken:
          deadline = Clock::now() + timings_.unit;
          attempts = 0;
          break;
        case kLast:
          done = true;
          attempts = 0;
          break;
        default:  // duplicates and foreign traffic do not extend the wait
          break;
      }
      lock.lock();
    }
    lock.unlock();
    // Before the deadline this was only a wake-up for the stop check or for packets that did not
    // count.
    if (done || Clock::now() < deadline) continue;
    zlog(LOG_DEBUG, "%s Timeout Error in thread\n", prefix.c_str());
    ++attempts;
    // The first timeout allows one unit, the second two, and the third gives up. The pause before
    // resending is part of that time.
    deadline = Clock::now() + timings_.unit * std::min(attempts, 5);
    if (attempts > 2) {
      zlog(LOG_DEBUG, "%s 2 TIMEOUTS -- GETTER IS GIVING UP: %d %s\n", prefix.c_str(), stream_.page(),
           stream_.deviceName().c_str());
      done = true;
    } else {
      zlog(LOG_DEBUG, "%s %d TIMEOUTS page:%d serial:%s\n", prefix.c_str(), attempts, stream_.page(),
           stream_.deviceName().c_str());
      std::this_thread::sleep_for(timings_.resendPause);
      stream_.sendRequest(*request_);
    }
  }
  // Every way out of the loop passes here, so the connection point does not keep a pointer to a
  // getter that is about to be destroyed.
  point.removeGDPReader(this);
  return complete_;
}
