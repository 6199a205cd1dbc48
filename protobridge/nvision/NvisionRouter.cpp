/*
 * Sends switches of output parameters to another router as takes and applies a crosspoint once
 * that router confirms it. describeSwitch records the take and the derived class's sendTake puts
 * it on the link; the answer handler later claims the record through takeRecord, by request id on
 * Ethernet and by crosspoint on serial. The bus thread and the receive thread share the records
 * under mutex_. No timer expires them: old ones go when the next switch or answer comes in.
 */
#include "protobridge/nvision/NvisionRouter.h"

#include "common/connection/ConnectionPoint.h"
#include "platform/Log.h"
#include "protoframework/BigEndianWords.h"

using zorvix::zlog;

size_t NvisionRouter::outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

// The caller holds mutex_, which is not recursive, so locking it here again would deadlock. The
// whole list is walked, since a changed time-out can leave deadlines out of order.
void NvisionRouter::dropExpired() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = records_.begin(); it != records_.end();) {
    if (now < it->deadline) {
      ++it;
      continue;
    }
    zlog(LOG_WARNING, "NvisionRouter %s: take of output %u from %u unanswered; forgotten\n", getUniqueID().c_str(),
         it->output, it->input);
    it = records_.erase(it);
  }
}

int NvisionRouter::describeSwitch(DeviceParam& param) {
  const MatrixOutput target = matrixOutputFromOID(param.oid);
  const int32_t input = inputIndexFromValue(param.value.value);
  if (!target.found || target.output < 0 || input < 0) return SWITCH_REFUSED;
  bool hasLevel = false;
  uint32_t level = 0;
  // The first mask that yields a level decides; later masks are not looked at, so a matrix
  // spanning several levels is switched on one level only.
  for (const LevelMask& mask : target.matrix.levels) {
    const std::vector<uint32_t> levels = mask.toLevelList();
    if (!levels.empty()) {
      level = levels.front();
      hasLevel = true;
      break;
    }
  }
  if (!hasLevel) {
    zlog(LOG_WARNING, "NvisionRouter %s: matrix %s has no level; switch refused\n", getUniqueID().c_str(),
         target.matrix.type.c_str());
    return SWITCH_REFUSED;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Expired records go before the count is taken, so stale takes do not use up the limit.
  dropExpired();
  if (records_.size() >= kMaxOutstanding) return SWITCH_NOT_MINE;
  Record record;
  record.output = static_cast<uint32_t>(target.output);
  record.input = static_cast<uint32_t>(input);
  record.level = level;
  record.deadline = std::chrono::steady_clock::now() + recordTimeout_;
  // Recorded under the lock before the answer can come.
  auto it = records_.insert(records_.end(), record);
  // sendTake writes the request id straight into the listed record. The lock is held until then,
  // so an answer arriving at once waits in takeRecord and finds the id in place.
  if (!sendTake(record.output, record.input, level, it->id)) {
    records_.erase(it);
    return SWITCH_REFUSED;
  }
  return SWITCH_ACCEPTED;
}

bool NvisionEthernetRouter::sendTake(uint32_t output, uint32_t input, uint32_t level, uint32_t& id) {
  auto* link = dynamic_cast<NvisionEthernetConnection*>(getConnectionPoint());
  if (link == nullptr || !link->isConnected()) return false;
  const uint32_t offset = link->getOffset();
  // Only the wire numbers carry the offset: with offset 10, output 250 is sent as 260 while the
  // record keeps 250. The sums are 32 bits wide and do not wrap at 256.
  id = link->sendTakeRequest(0, output + offset, input + offset, level + offset);
  return true;
}

void NvisionEthernetRouter::nvisionTakeReply(const std::string& payload) {
  if (payload.size() < 12) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
  const uint32_t id = readUint32BE(bytes) & 0xFF;
  const uint32_t result = readUint32BE(bytes + 8);
  Record record;
  // A reply without a record is ignored. One with a non-zero result still uses up its record but
  // changes no crosspoint. takeRecord has released the lock before the crosspoint is applied.
  if (!takeRecord([&](const Record& r) { return r.id == id; }, record)) return;
  if (result == 0) applyCrosspoint(record.level, record.output, record.input);
}

bool NvisionSerialRouter::sendTake(uint32_t output, uint32_t input, uint32_t level, uint32_t& id) {
  auto* link = dynamic_cast<NvisionSerialConnection*>(getConnectionPoint());
  if (link == nullptr || !link->isConnected()) return false;
  const uint32_t offset = link->getOffset();
  // Serial takes are matched by crosspoint, so the id stays 0.
  id = 0;
  return link->sendTakeRequest(output + offset, input + offset, level + offset);
}

void NvisionSerialRouter::nvisionSourceStatus(const std::string& status) {
  if (status.size() < 5) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(status.data());
  // One level byte, then two 16-bit numbers, high byte first: 02 01 04 00 07 is level 2,
  // destination 260, source 7. All three must equal the record's numbers, which are kept without
  // the offset.
  const uint32_t level = bytes[0];
  const uint32_t destination = uint32_t{bytes[1]} << 8 | bytes[2];
  const uint32_t source = uint32_t{bytes[3]} << 8 | bytes[4];
  Record record;
  if (!takeRecord(
          [&](const Record& r) { return r.output == destination && r.input == source && r.level == level; },
          record)) {
    return;
  }
  applyCrosspoint(level, destination, source);
}
