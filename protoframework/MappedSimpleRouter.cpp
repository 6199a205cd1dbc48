/*
 * Keeps one matrix per port type and translates between the system's parameter names and the
 * external router's crosspoints. Matrices enter through addMatrix(), from the details text or from
 * a JSON object. matrixOutputFromOID() and inputIndexFromValue() turn a request into router-wide
 * numbers; in the other direction setCrosspoint() records a source and sendStatusChange()
 * announces it on the bus. The mutex is not recursive, so code that holds it must not call a
 * method here that takes it.
 */
#include "protoframework/MappedSimpleRouter.h"

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/router/DeviceParam.h"
#include "common/router/RouterPortParam.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

constexpr const char* kSlot = "slot1";
constexpr const char* kChannel = "ch1";

// The index of a port id "<name>[n]" whose base is exactly `name`; false
// for another base or no index.
bool indexOfPort(const std::string& portId, const char* name, int& index) {
  // The whole text before the bracket is compared, so "out[3]" matches "out" with index 3, while
  // "output[3]" does not.
  const size_t open = portId.find('[');
  if (open == std::string::npos || portId.compare(0, open, name) != 0) return false;
  const IndexedPortName indexed(portId);
  if (!indexed.valid) return false;
  index = indexed.index;
  return true;
}

}  // namespace

MappedSimpleRouter::MappedSimpleRouter(const DeviceConnectionDetails& details) : ConnectedRouter(details) {
  rebuildMatrices();
}

void MappedSimpleRouter::addMatrix(Matrix matrix) {
  const MatrixInfo& info = matrix.info;
  // The sizes come from database files; a matrix the router could not hold
  // (or list as ports) is refused rather than allocated.
  if (info.numOutputs < 0 || info.numOutputs > RouterStatus::kMaxOutputs || info.numInputs < 0 ||
      info.numInputs > RouterStatus::kMaxOutputs) {
    zlog(LOG_WARNING, "Router(%s) matrix %s refused: %d outputs, %d inputs\n", getUniqueID().c_str(),
         info.type.c_str(), info.numOutputs, info.numInputs);
    return;
  }
  std::lock_guard<std::mutex> lock(matricesMutex_);
  matrices_.emplace(info.type, std::move(matrix));  // a type already held keeps its first matrix
}

bool MappedSimpleRouter::updateMatrix(const std::string& type, const std::function<void(Matrix&)>& change) {
  std::lock_guard<std::mutex> lock(matricesMutex_);
  auto found = matrices_.find(type);
  if (found == matrices_.end()) return false;
  change(found->second);
  return true;
}

void MappedSimpleRouter::clearMatrices() {
  std::lock_guard<std::mutex> lock(matricesMutex_);
  matrices_.clear();
}

// Clearing and adding each take the lock themselves, so this must not run with it held. The
// recorded crosspoints go with the old matrices, and details without a "matrix" array leave the
// router with none.
void MappedSimpleRouter::rebuildMatrices() {
  clearMatrices();
  CJSONPtr details = parseCJSONPtr(getDetails().getDetails());
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(details.get(), "matrix");
  if (!cJSON_IsArray(list)) return;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, list) {
    MatrixInfo info;
    if (info.loadFromJSON(entry) == 0) addMatrix(Matrix(info));
  }
}

void MappedSimpleRouter::setDetails(const DeviceConnectionDetails& details) {
  // The base class has to store the new details first, because rebuildMatrices() reads them back
  // through getDetails().
  ConnectedRouter::setDetails(details);
  rebuildMatrices();
}

// Elements are added to what is already held, so addMatrix() drops one whose type is present. The
// result is that of the base class alone; an unreadable element is skipped without changing it.
int MappedSimpleRouter::loadFromJSON(const cJSON* json) {
  const int result = ConnectedRouter::loadFromJSON(json);
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(json, "matrix")) {
    Matrix matrix{std::string()};
    if (matrix.loadFromJSON(entry) == 0) addMatrix(std::move(matrix));
  }
  return result;
}

Frame MappedSimpleRouter::buildFrame() const {
  Frame frame;
  frame.id = getUniqueID();
  Slot slot(kSlot);
  slot.populated = true;
  for (const MatrixInfo& matrix : matrices()) {
    // addMatrix() lets in no negative size, so these casts do not wrap.
    slot.addPorts("in", matrix.type, static_cast<unsigned>(matrix.numInputs));
    slot.addPorts("out", matrix.type, static_cast<unsigned>(matrix.numOutputs));
  }
  frame.slots.push_back(std::move(slot));
  return frame;
}

cJSON* MappedSimpleRouter::frameJSON(int flag) const {
  cJSON* json = cJSON_CreateObject();
  if (flag == 0) cJSON_AddItemToObject(json, "frame", buildFrame().toJSON());
  cJSON* list = cJSON_AddArrayToObject(json, "matrix");
  for (const MatrixInfo& matrix : matrices()) cJSON_AddItemToArray(list, matrix.toJSON());
  return json;
}

std::vector<MatrixInfo> MappedSimpleRouter::matrices() const {
  std::lock_guard<std::mutex> lock(matricesMutex_);
  std::vector<MatrixInfo> out;
  for (const auto& entry : matrices_) out.push_back(entry.second.info);
  return out;
}

// The number is 64 bits wide so that a caller can pass a 32-bit index plus one without overflow.
std::string MappedSimpleRouter::outputParamName(const MatrixInfo& matrix, int64_t n) {
  if (n > matrix.numOutputs) return "outputOOR";
  return std::string(kSlot) + ".out[" + std::to_string(n) + "]." + matrix.type + "." + kChannel;
}

std::string MappedSimpleRouter::inputParamValue(const MatrixInfo& matrix, int64_t n) const {
  if (n > matrix.numInputs) return "inputOOR";
  return getUniqueID() + "." + kSlot + ".in[" + std::to_string(n) + "]." + matrix.type + "." + kChannel;
}

MappedSimpleRouter::MatrixOutput MappedSimpleRouter::matrixOutputFromOID(const ParamOID& oid) const {
  MatrixOutput result;
  const RouterPortParam port(oid);
  std::lock_guard<std::mutex> lock(matricesMutex_);
  auto found = matrices_.find(port.getPortTypeName());
  int n = 0;
  if (found == matrices_.end() || !indexOfPort(port.port.id, "out", n)) return result;
  const MatrixInfo& info = found->second.info;
  result.found = true;
  result.matrix = info;
  // A partitioned matrix accepts only as many outputs as one partition has: 32 outputs in 2
  // partitions admit n from 1 to 16. With firstOutput 32, n = 3 gives 32 + 3 - 1 = 34, while n =
  // 17 leaves output at -1 with found still true.
  const int64_t perPartition = info.numPartitions != 0 ? info.numOutputs / info.numPartitions : info.numOutputs;
  if (n >= 1 && n <= perPartition) result.output = info.firstOutput + n - 1;
  return result;
}

int32_t MappedSimpleRouter::inputIndexFromValue(const std::string& value) const {
  const RouterPortParam port(value);
  std::lock_guard<std::mutex> lock(matricesMutex_);
  auto found = matrices_.find(port.getPortTypeName());
  int n = 0;
  if (found == matrices_.end() || !indexOfPort(port.port.id, "in", n)) return -1;
  const MatrixInfo& info = found->second.info;
  // The value in[0], which announcements use for no source, gives -1. With firstInput 16, in[5]
  // gives 16 + 5 - 1 = 20.
  if (n <= 0 || n > info.numInputs) return -1;
  return info.firstInput + n - 1;
}

// The index counts from 0 within the matrix, unlike the router-wide number in MatrixOutput.
// sendStatusChange() reads the stored source the same way, against the matrix's own numInputs.
bool MappedSimpleRouter::setCrosspoint(const std::string& type, int32_t index, int32_t input) {
  std::lock_guard<std::mutex> lock(matricesMutex_);
  auto found = matrices_.find(type);
  if (found == matrices_.end()) return false;
  return found->second.status.setSource(index, input);
}

int32_t MappedSimpleRouter::getCrosspoint(const std::string& type, int32_t index) const {
  std::lock_guard<std::mutex> lock(matricesMutex_);
  auto found = matrices_.find(type);
  if (found == matrices_.end() || index < 0) return -1;
  const std::vector<int32_t>& sources = found->second.status.sources;
  return static_cast<size_t>(index) < sources.size() ? sources[static_cast<size_t>(index)] : -1;
}

int MappedSimpleRouter::sendStatusChange(const std::vector<StatusChange>& changes) {
  const std::string uniqueID = getUniqueID();
  DeviceParamList params;
  for (const StatusChange& change : changes) {
    MatrixInfo matrix;
    int32_t source = -1;
    {
      // Description and source are copied in one locked step, so they belong together; formatting
      // and sending then run without the lock.
      std::lock_guard<std::mutex> lock(matricesMutex_);
      auto found = matrices_.find(change.first);
      if (found == matrices_.end()) continue;
      matrix = found->second.info;
      const std::vector<int32_t>& sources = found->second.status.sources;
      if (change.second >= 0 && static_cast<size_t>(change.second) < sources.size()) {
        source = sources[static_cast<size_t>(change.second)];
      }
    }
    zlog(LOG_INFO, "Router(%s) sendStatusChange, matrix:%s output:%d\n", uniqueID.c_str(), matrix.type.c_str(),
         change.second);
    // Indexes from 0 become port numbers from 1: in a large enough matrix of type T, output 4 with
    // source 9 is announced as slot1.out[5].T.ch1 fed by in[10]. A source of -1 becomes in[0].
    params.add(uniqueID, DeviceParam(ParamOID(uniqueID, outputParamName(matrix, int64_t{change.second} + 1)),
                                     ParamStringValue(inputParamValue(matrix, int64_t{source} + 1))));
  }
  ITolkInternalClient* client = getBusClient();
  // Changes for matrix types not held were passed over above, so a list of nothing else sends no
  // message.
  if (params.size() == 0 || client == nullptr) return -1;
  NOTMessage message("device." + uniqueID, "param", params.toJSON(uniqueID));
  return client->sendMessage(message);
}
