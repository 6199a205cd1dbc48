/*
 * Turns a SET of an output into a TJ for the external router and folds what comes back into the
 * crosspoint model of the base class. describeSwitch sends the TJ and, unless it can apply the
 * take at once, lists it in pending_; status reports, acknowledgements, given-up packets and the
 * poll tick take entries off again from other threads. mutex_ guards that list and stays held
 * while apply changes the model. Matrices are matched by shared level bits and by their own number
 * ranges, so one report can update several of them.
 */
#include "protobridge/gvg/GVGNativeRouter.h"

#include <cstdio>

#include "common/router/DeviceParam.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

// The levels 0-31 of a matrix as a GVG bitmap; 0 when it names none of them
// (an empty mask means every level, which a bitmap cannot say).
uint32_t bitmapOf(const MatrixInfo& matrix) {
  // Levels from 32 up are cut off by the cast: a mask of 0x100000001 adds only 1.
  uint32_t bitmap = 0;
  for (const LevelMask& mask : matrix.levels) {
    if (!mask.isAll()) bitmap |= static_cast<uint32_t>(mask.toUInt64());
  }
  return bitmap;
}

// isHexNumber admits 1 to 8 digits, so the value fits 32 bits; a missing, empty or malformed field
// leaves value untouched.
bool hexField(const std::vector<std::string>& fields, size_t i, uint32_t& value) {
  if (i >= fields.size() || !gvg::isHexNumber(fields[i])) return false;
  value = gvg::hexToInt(fields[i].c_str(), static_cast<int>(fields[i].size()));
  return true;
}

// The crosspoint of a matrix for router-wide numbers; false when the matrix
// does not hold both.
bool inMatrix(const MatrixInfo& matrix, uint32_t destination, uint32_t source, int32_t& output, int32_t& input) {
  // Subtracting in 64 bits keeps a number below the matrix's first one negative instead of
  // wrapping: with firstOutput 16 and 16 outputs, destination 20 gives output 4, while destination
  // 3 gives -13 and is refused.
  const int64_t out = int64_t{destination} - matrix.firstOutput;
  const int64_t in = int64_t{source} - matrix.firstInput;
  if (out < 0 || out >= matrix.numOutputs || in < 0 || in >= matrix.numInputs) return false;
  output = static_cast<int32_t>(out);
  input = static_cast<int32_t>(in);
  return true;
}

// Parses a TJ text "<output>\t1\t<input>\t<bitmap>".
bool readTJ(const std::string& text, uint32_t& destination, uint32_t& source, uint32_t& bitmap) {
  const std::vector<std::string> f = splitString(text, '\t');
  return hexField(f, 0, destination) && hexField(f, 2, source) && hexField(f, 3, bitmap);
}

}  // namespace

GVGNativeRouter::GVGNativeRouter(const DeviceConnectionDetails& details) : MappedSimpleRouter(details) {
  readUsePoll();
}

// usePoll_ is a copy, so this runs again after each step that can replace the details. A missing
// key, false, 0 or a string turns polling off; true or a nonzero number turns it on.
void GVGNativeRouter::readUsePoll() {
  CJSONPtr details = parseCJSONPtr(getDetails().getDetails());
  const cJSON* poll = cJSON_GetObjectItemCaseSensitive(details.get(), "usePollForStatus");
  usePoll_ = cJSON_IsTrue(poll) || (cJSON_IsNumber(poll) && poll->valuedouble != 0);
}

int GVGNativeRouter::loadFromJSON(const cJSON* json) {
  const int result = MappedSimpleRouter::loadFromJSON(json);
  readUsePoll();
  return result;
}

void GVGNativeRouter::setDetails(const DeviceConnectionDetails& details) {
  MappedSimpleRouter::setDetails(details);
  readUsePoll();
}

cJSON* GVGNativeRouter::frameJSON(int flag) const {
  cJSON* json = MappedSimpleRouter::frameJSON(flag);
  cJSON_AddBoolToObject(json, "usePollForStatus", usePoll_.load());
  return json;
}

GVGNativeConnection* GVGNativeRouter::connection() const {
  return dynamic_cast<GVGNativeConnection*>(getConnectionPoint());
}

size_t GVGNativeRouter::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

int GVGNativeRouter::describeSwitch(DeviceParam& param) {
  const MatrixOutput target = matrixOutputFromOID(param.oid);
  const int32_t input = inputIndexFromValue(param.value.value);
  GVGNativeConnection* link = connection();
  if (!target.found || target.output < 0 || input < 0 || link == nullptr) return SWITCH_NOT_MINE;
  const uint32_t bitmap = bitmapOf(target.matrix);
  if (bitmap == 0) {
    zlog(LOG_WARNING, "GVGNativeRouter %s: matrix %s has no level 0-31; switch refused\n", getUniqueID().c_str(),
         target.matrix.type.c_str());
    return SWITCH_NOT_MINE;
  }
  const auto output = static_cast<uint32_t>(target.output);
  const auto source = static_cast<uint32_t>(input);
  char text[48];
  // The numbers go out in hex: output 18, input 5 and bitmap 3 give the fields 12, 1, 5, 3, which
  // readTJ turns back into the same numbers.
  snprintf(text, sizeof text, "%x\t%d\t%x\t%x", output, 1, source, bitmap);
  // The pending take is in place before the router's answer can come.
  std::lock_guard<std::mutex> lock(mutex_);
  // A refused TJ returns before anything is listed, so no entry waits for an answer that cannot
  // come.
  if (!link->sendPacket(GVGNativePacket(gvg::TJ, GVGNativePacket::kCommand, text))) return SWITCH_REFUSED;
  const auto now = std::chrono::steady_clock::now();
  if (usePoll_) {
    link->setPolling(true);
    if (!link->isAcknowledged()) {
      snprintf(text, sizeof text, "%04x", output);
      link->sendPacket(GVGNativePacket(gvg::QJ, GVGNativePacket::kCommand, text));
    }
    // With polling, a newer take of the same output and levels moves the waiting entry to its
    // source and restarts its time-out. Without polling a second entry is appended, because each
    // TJ gets its own acknowledgement.
    for (Pending& entry : pending_) {
      if (entry.destination == output && entry.bitmap == bitmap) {
        entry.when = now;
        entry.source = source;
        return SWITCH_ACCEPTED;
      }
    }
  } else if (!link->isAcknowledged()) {
    // SWITCH_APPLIED already tells the caller the outcome, so a status change goes out only where
    // the model changed.
    apply(output, bitmap, source, false);
    return SWITCH_APPLIED;
  }
  pending_.push_back(Pending{now, output, bitmap, source});
  return SWITCH_ACCEPTED;
}

// Groups start at field 2, with the source at offset 2 and the bitmap at offset 3. The group count
// comes from the text, but a missing field ends the loop; groups read before a bad one stay
// applied.
void GVGNativeRouter::gvgNativeStatus(const std::string& text) {
  const std::vector<std::string> f = splitString(text, '\t');
  uint32_t destination = 0, groups = 0;
  if (f.size() < 3 || !hexField(f, 0, destination) || !hexField(f, 1, groups)) return;
  size_t at = 2;
  for (uint32_t group = 0; group < groups; ++group) {
    uint32_t source = 0, bitmap = 0;
    if (!hexField(f, at + 2, source) || !hexField(f, at + 3, bitmap)) return;
    crosspointStatRecvd(destination, bitmap, source);
    at += 4;
    // The bridge's own answers carry two empty fields after each bitmap.
    if (at + 1 < f.size() && f[at].empty() && f[at + 1].empty()) at += 2;
  }
}

void GVGNativeRouter::crosspointStatRecvd(uint32_t destination, uint32_t bitmap, uint32_t source) {
  printTimestamp();
  printf(" %s stat={dst=%u,src=%u,lvl=%llx}\n",
         "void GVGNativeRouter::crosspointStatRecvd(RouteOperation::CrosspointStatus)", destination, source,
         static_cast<unsigned long long>(bitmap));
  std::lock_guard<std::mutex> lock(mutex_);
  bool awaited = false;
  // Only an entry equal in all three numbers counts as awaited, which makes apply announce the
  // crosspoint even if the model already had it. A report on fewer levels can still settle a take
  // through shows: one with bitmap 3 is confirmed by a report with bitmap 1 once a matrix on that
  // level has the input.
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->destination == destination && it->bitmap == bitmap && it->source == source) {
      it = pending_.erase(it);
      awaited = true;
    } else {
      ++it;
    }
  }
  apply(destination, bitmap, source, awaited);
  if (confirmAndExpireLocked()) {
    if (GVGNativeConnection* link = connection()) link->setPolling(false);
  }
}

// Callers hold mutex_. One shared bit is enough, so bitmap 3 reaches a matrix with bitmap 2; a
// matrix lacking either number is passed over.
void GVGNativeRouter::apply(uint32_t destination, uint32_t bitmap, uint32_t source, bool announce) {
  for (const MatrixInfo& matrix : matrices()) {
    if ((bitmapOf(matrix) & bitmap) == 0) continue;
    int32_t output = 0, input = 0;
    if (!inMatrix(matrix, destination, source, output, input)) continue;
    if (setCrosspoint(matrix.type, output, input) || announce) sendStatusChange({{matrix.type, output}});
  }
}

// One matrix at the wanted input is enough, even if others on the entry's levels still differ.
bool GVGNativeRouter::shows(const Pending& entry) const {
  for (const MatrixInfo& matrix : matrices()) {
    if ((bitmapOf(matrix) & entry.bitmap) == 0) continue;
    int32_t output = 0, input = 0;
    if (inMatrix(matrix, entry.destination, entry.source, output, input) &&
        getCrosspoint(matrix.type, output) == input) {
      return true;
    }
  }
  return false;
}

bool GVGNativeRouter::confirmAndExpireLocked() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Tested before the age, so a take the model shows is confirmed even past its time-out.
    if (shows(*it)) {
      for (const MatrixInfo& matrix : matrices()) {
        int32_t output = 0, input = 0;
        if ((bitmapOf(matrix) & it->bitmap) != 0 && inMatrix(matrix, it->destination, it->source, output, input)) {
          sendStatusChange({{matrix.type, output}});
        }
      }
      it = pending_.erase(it);
    } else if (now - it->when >= pendingTimeout_) {
      zlog(LOG_WARNING, "GVGNativeRouter %s: take of output %u from %u unconfirmed; forgotten\n",
           getUniqueID().c_str(), it->destination, it->source);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return pending_.empty();
}

void GVGNativeRouter::confirmAndExpire() {
  if (!usePoll_) return;
  bool empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    empty = confirmAndExpireLocked();
  }
  // Also ends the polling after givenUp removed the last entry, since givenUp does not touch the
  // polling itself.
  if (empty) {
    if (GVGNativeConnection* link = connection()) link->setPolling(false);
  }
}

// With polling, an acknowledgement proves receipt only, and the take still waits until the model
// shows it. Otherwise one call settles at most one entry: the one equal to tj, or the oldest when
// tj is null.
void GVGNativeRouter::acknowledged(const GVGNativePacket* tj) {
  if (usePoll_) {
    confirmAndExpire();
    return;
  }
  uint32_t destination = 0, source = 0, bitmap = 0;
  if (tj != nullptr && (tj->type != gvg::TJ || !readTJ(tj->text, destination, source, bitmap))) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (tj != nullptr && (it->destination != destination || it->source != source || it->bitmap != bitmap)) continue;
    const Pending entry = *it;
    pending_.erase(it);
    apply(entry.destination, entry.bitmap, entry.source, true);
    return;
  }
}

// Nothing is announced and the model keeps its crosspoint. All three numbers must match, so a
// polling entry since moved to a newer source stays.
void GVGNativeRouter::givenUp(const GVGNativePacket& tj) {
  uint32_t destination = 0, source = 0, bitmap = 0;
  if (!readTJ(tj.text, destination, source, bitmap)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->destination == destination && it->source == source && it->bitmap == bitmap) {
      pending_.erase(it);
      return;
    }
  }
}
