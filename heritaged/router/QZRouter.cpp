/*
 * Turns a unit's model into matrices, fills in their level masks and port offsets from the unit's
 * GDP page, and moves switches and reports between the bus and the link. Attaching a point starts
 * the loader, whose thread comes back through loadGDPConfiguration() and applyConfigurationPage()
 * to update the matrices. A switch passes handleSwitch() and the point, and becomes a packet in
 * buildSwitchRequest(); the unit's answer returns through handleQZPacket(), which records the
 * crosspoint and confirms the switch. infoMutex_ covers identity and timings, loaderMutex_ the
 * loader, and the page is fetched with neither held.
 */
#include "heritaged/router/QZRouter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/bus/StatusCodes.h"
#include "common/util/Utilities.h"
#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/link/QZConnectionPoint.h"
#include "heritaged/protocol/QZPacket.h"
#include "heritaged/router/LoadRouterGDPConfigThread.h"
#include "platform/Log.h"

using gdpdatasupport::GDPDataElement;
using gdpdatasupport::GDPGroup;
using gdpdatasupport::GDPTableElement;
using zorvix::zlog;

namespace {

MatrixInfo squareMatrix(const std::string& type, int n) {
  MatrixInfo info(type);
  // The 164 models are 16 inputs by 4 outputs, not 164 square.
  info.numInputs = n == 164 ? 16 : n;
  info.numOutputs = n == 164 ? 4 : n;
  return info;
}

MatrixInfo sizedMatrix(const std::string& type, int inputs, int outputs) {
  MatrixInfo info(type);
  info.numInputs = inputs;
  info.numOutputs = outputs;
  return info;
}

// The model size after a type name's letters: blanks skipped, decimal digits
// up to the first other character. 0 when there is none or it is too large.
int modelSize(const std::string& rest) {
  size_t at = 0;
  while (at < rest.size() && std::isspace(static_cast<unsigned char>(rest[at]))) ++at;
  int n = 0;
  bool digits = false;
  for (; at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at])); ++at) {
    digits = true;
    n = n * 10 + (rest[at] - '0');
    // Checked after each digit, so n cannot overflow however long the number is: 12345 passes 1234
    // and stops at 12345, giving 0.
    if (n > QZRouter::kMaxModelSize) return 0;
  }
  return digits ? n : 0;
}

// A GDP number element's value; false when the element is absent or holds
// no number.
bool numberOf(const GDPGroup& group, const char* name, int64_t& value) {
  const auto* element = dynamic_cast<const GDPDataElement*>(group.findElement(name));
  if (element == nullptr || element->kind() != GDPDataElement::NUMBER) return false;
  value = element->value().get();
  return true;
}

// A first port number from the unit (1-based) as the matrix keeps it: QZ
// packets carry 16-bit numbers.
int32_t firstFrom(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value - 1, 0, 0xFFFF)); }

std::mutex defaultTimingsMutex;
QZRouter::LoadTimings defaultTimings;

}  // namespace

void QZRouter::setDefaultLoadTimings(const LoadTimings& timings) {
  std::lock_guard<std::mutex> lock(defaultTimingsMutex);
  defaultTimings = timings;
}

QZRouter::QZRouter(const DeviceConnectionDetails& details, const GDPDeviceInfo& info)
    : MappedSimpleRouter(details), info_(info) {
  {
    std::lock_guard<std::mutex> lock(defaultTimingsMutex);
    timings_ = defaultTimings;
  }
  for (const MatrixInfo& matrix : createMatrices(info)) addMatrix(Matrix(matrix));
}

// The loader works on this router by reference, so its thread must be joined before the members
// go.
QZRouter::~QZRouter() { stopConfigLoad(); }

// Family and type numbers decide first, and the type name only when no pair matches. An unknown
// model gives an empty list.
std::vector<MatrixInfo> QZRouter::createMatrices(const GDPDeviceInfo& info) {
  const std::string& name = info.deviceTypeName;
  std::printf("createMatrices: %s\n", name.c_str());
  std::vector<MatrixInfo> matrices;
  if (info.familyNumber == 9807 && info.deviceTypeNumber == 5001) {
    matrices.push_back(sizedMatrix("SDI", 144, 144));
  } else if (info.familyNumber == 9807 && info.deviceTypeNumber == 5501) {
    matrices.push_back(sizedMatrix("SDI", 320, 320));
  } else if (info.familyNumber == 2700 && info.deviceTypeNumber == 2500) {
    // Only this bit of flags picks the size: 0x0A has it and gives 164 by 192, 0x02 gives 154 by
    // 168.
    const bool large = (info.flags & 0x08) != 0;
    MatrixInfo sdi = sizedMatrix("SDI", large ? 164 : 154, large ? 192 : 168);
    sdi.numPartitions = 1;
    sdi.levels.push_back(LevelMask(uint64_t{1}));
    matrices.push_back(sdi);
  } else if (name.rfind("QZ-", 0) == 0) {
    // Longer letters first: "SD" before "S", "MD" before "M".
    static const struct {
      const char* letters;
      const char* type;
    } kRows[] = {{"3G", "SDI"}, {"HD", "SDI"},           {"MD", "SDI"}, {"SD", "SDI"},    {"S", "SDI"},
                 {"M", "Machine Control"}, {"A", "An Aud L"}, {"D", "AES"}, {"V", "An Vid"}};
    // Traced: "QZ-MD 32" leaves "MD 32", meets the MD row, reads 32 and becomes a 34 by 34 SDI
    // matrix. "QZ-A164" gives two matrices of 16 by 4, "An Aud L" and "An Aud R".
    const std::string rest = name.substr(3);
    for (const auto& row : kRows) {
      if (rest.rfind(row.letters, 0) != 0) continue;
      int n = modelSize(rest.substr(std::char_traits<char>::length(row.letters)));
      if (n == 0) break;
      if (n == 32 && std::string(row.letters) == "MD") n = 34;
      matrices.push_back(squareMatrix(row.type, n));
      if (std::string(row.letters) == "A") matrices.push_back(squareMatrix("An Aud R", n));
      break;
    }
  } else if (name == "HX-144Q") {
    matrices.push_back(sizedMatrix("SDI", 144, 144));
  }
  return matrices;
}

int QZRouter::loadFromJSON(const cJSON*) {
  zlog(LOG_ERR, "ERROR - ROUTER LOADING FROM JSON NOT SUPPORTED.\n");
  return 0;
}

cJSON* QZRouter::toJSON(bool brief) const {
  cJSON* json = MappedSimpleRouter::toJSON(brief);
  cJSON* details = cJSON_GetObjectItemCaseSensitive(json, "details");
  // Details that are no object, such as plain text, are dropped and replaced, because the
  // identity's keys need an object to go into.
  if (!cJSON_IsObject(details)) {
    cJSON_DeleteItemFromObjectCaseSensitive(json, "details");
    details = cJSON_AddObjectToObject(json, "details");
  }
  info().toJSON(details);
  return json;
}

void QZRouter::setDetails(const DeviceConnectionDetails& details) {
  // Only a router without matrices takes its identity from the details; otherwise info_ could stop
  // agreeing with the matrices built from it.
  if (matrices().empty()) {
    CJSONPtr json(cJSON_Parse(details.getDetails().c_str()));
    GDPDeviceInfo info;
    if (cJSON_IsObject(json.get()) && info.fromJSON(json.get()) == 0) {
      {
        std::lock_guard<std::mutex> lock(infoMutex_);
        info_ = info;
      }
      for (const MatrixInfo& matrix : createMatrices(info)) addMatrix(Matrix(matrix));
    }
  }
  // The details are kept as the shared device does; the matrices stay.
  ConnectedRouter::setDetails(details);
}

bool QZRouter::setConnectionPoint(ConnectionPoint* point) {
  // The base call comes first because the loader looks the point up through getConnectionPoint().
  // A null point starts no load.
  MappedSimpleRouter::setConnectionPoint(point);
  if (point != nullptr) startConfigLoad();
  return true;
}

GDPDeviceInfo QZRouter::info() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return info_;
}

void QZRouter::setLoadTimings(const LoadTimings& timings) {
  std::lock_guard<std::mutex> lock(infoMutex_);
  timings_ = timings;
}

bool QZRouter::firstMatrix(MatrixInfo& out) const {
  const std::vector<MatrixInfo> all = matrices();
  if (all.empty()) return false;
  out = all.front();
  return true;
}

DeviceParam QZRouter::paramFor(const MatrixInfo& matrix, int32_t output, int32_t input) const {
  const std::string uniqueID = getUniqueID();
  // Port numbers in parameters count from 1, so output 0 is named 1. Widening to 64 bits first
  // keeps the addition from overflowing.
  return DeviceParam(ParamOID(uniqueID, outputParamName(matrix, int64_t{output} + 1)),
                     ParamStringValue(inputParamValue(matrix, int64_t{input} + 1)));
}

// ---- switching ---------------------------------------------------------------------

int QZRouter::validateParam(const DeviceParam& param) const {
  const MatrixOutput target = matrixOutputFromOID(param.oid);
  if (!target.found || target.output < 0 || target.matrix.levels.empty()) return SWITCH_NOT_MINE;
  if (dynamic_cast<QZConnectionPoint*>(getConnectionPoint()) == nullptr) return SWITCH_NOT_MINE;
  // A value naming no input would go out as input 0xFFFF.
  if (inputIndexFromValue(param.value.value) < 0) return SWITCH_NOT_MINE;
  return SWITCH_ACCEPTED;
}

std::unique_ptr<QZSwitchPacket> QZRouter::buildSwitchRequest(const DeviceParam& param) const {
  const MatrixOutput target = matrixOutputFromOID(param.oid);
  const int32_t input = inputIndexFromValue(param.value.value);
  // The loader can change a matrix between validateParam() and this call on the retry thread, so
  // the tests are repeated here; null makes the sender drop the parameter.
  if (!target.found || target.output < 0 || input < 0 || target.matrix.levels.empty()) return nullptr;
  auto request = std::make_unique<QZSwitchPacket>();
  // The cast keeps the low 32 bits of the mask and so undoes the sign widening of
  // loadRouterLevelConfig(): 0xFFFFFFFF80000000 goes out as 0x80000000.
  request->setSwitchRequest(false, input, target.output,
                            static_cast<uint32_t>(target.matrix.levels.front().toUInt64()), 0);
  return request;
}

bool QZRouter::handleSwitch(DeviceParamList& params, TolkInternalMessage& message, MessageList& responses) {
  auto* point = dynamic_cast<QZConnectionPoint*>(getConnectionPoint());
  // Tested apart from the cast: a point of another kind can get past here, but validateParam()
  // then refuses each parameter and the request ends in STATUS_NOT_FOUND.
  if (getConnectionPoint() == nullptr) {
    responses.push_back(errorAnswer(message, STATUS_CONNECTION_POINT_NOT_FOUND, "IPS Not Found"));
    return false;
  }
  if (!getConnectionPoint()->isConnected()) {
    responses.push_back(errorAnswer(message, STATUS_CONNECTION_POINT_DISCONNECTED, "IPS Not Connected"));
    return false;
  }
  if (!isOnline()) {
    responses.push_back(errorAnswer(message, STATUS_DEVICE_NOT_FOUND, "QZ Router Offline"));
    return false;
  }
  DeviceParamList::Params group;
  if (!params.find(getUniqueID(), group)) return true;  // nothing for this router
  int valid = 0;
  // One valid parameter is enough to go on; the whole list is handed to the point, and what the
  // retry thread cannot build into a packet it completes unsent.
  for (const DeviceParam& param : group) valid += validateParam(param) == SWITCH_ACCEPTED ? 1 : 0;
  if (valid == 0) {
    // Left unanswered, the requester would wait for nothing.
    responses.push_back(errorAnswer(message, STATUS_NOT_FOUND, "No parameter applies to this device"));
    return false;
  }
  return point != nullptr && point->submitSwitch(*this, params, message, responses);
}

// ---- the unit's reports -------------------------------------------------------------

int QZRouter::handleQZPacket(const QZPacketList& packets) {
  if (!isOnline()) return 0;
  int result = 0;
  for (const auto& packet : packets) {
    const int function = packet->function();
    if (function != qz::STATUS_RSP && function != qz::SWITCH_RSP) continue;
    const auto* report = dynamic_cast<const QZSwitchPacket*>(packet.get());
    if (report == nullptr) continue;
    zlog(LOG_DEBUG, "Router packet handler, status change, func=%d\n", function);
    for (const MatrixInfo& matrix : matrices()) {
      // lvl is a set of bits, so one report can touch several matrices: 0x3 meets masks 0x1 and
      // 0x2. Just the first mask of a matrix is compared.
      if (matrix.levels.empty() || (matrix.levels.front().toUInt64() & report->lvl) == 0) continue;
      // Only a matrix whose range holds the output is the one reported on.
      const int64_t output = int64_t{report->out} - matrix.firstOutput;
      if (output < 0 || output >= matrix.numOutputs) continue;
      // With firstInput 16, a reported 20 is input 4. An input outside the matrix is stored as -1,
      // while an output outside it skips the matrix.
      int64_t input = int64_t{report->in} - matrix.firstInput;
      if (input < 0 || input >= matrix.numInputs) input = -1;
      setCrosspoint(matrix.type, static_cast<int32_t>(output), static_cast<int32_t>(input));
      result = sendStatusChange({{matrix.type, static_cast<int32_t>(output)}});
      // A STATUS_RSP updates the crosspoint without confirming a switch. The parameter is rebuilt
      // in the bus's form so that the retry thread can compare it with the one it sent.
      if (function == qz::SWITCH_RSP) {
        if (auto* point = dynamic_cast<QZConnectionPoint*>(getConnectionPoint())) {
          point->confirmSwitch(*this, paramFor(matrix, static_cast<int32_t>(output), static_cast<int32_t>(input)));
        }
      }
    }
  }
  return result;
}

// ---- configuration -----------------------------------------------------------------

bool QZRouter::startConfigLoad() {
  LoadTimings timings;
  {
    std::lock_guard<std::mutex> lock(infoMutex_);
    timings = timings_;
  }
  // Held across the request and the replacement, so two callers cannot both start a loader.
  // Replacing a finished one joins its thread, which has already left its loop.
  std::lock_guard<std::mutex> lock(loaderMutex_);
  if (loader_ && loader_->requestReload()) return true;
  loader_ = std::make_unique<LoadRouterGDPConfigThread>(*this, timings.linkPoll);
  return loader_->start();
}

void QZRouter::stopConfigLoad() {
  std::unique_ptr<LoadRouterGDPConfigThread> loader;
  {
    // Only the pointer is moved out under the lock; the join happens at reset(), so
    // startConfigLoad() need not wait for a load to end.
    std::lock_guard<std::mutex> lock(loaderMutex_);
    loader = std::move(loader_);
  }
  loader.reset();
}

bool QZRouter::loadRouterLevelConfig(const std::string& type, const GDPGroup& group) {
  if (matrices().empty()) {
    std::printf("%s matrix_size = 0\n", "bool QZRouter::loadRouterLevelConfig(Matrix&, gdpdatasupport::GDPGroup*)");
    std::printf("deviceInfo:\n%s\n", getDetails().getDetails().c_str());
    return false;
  }
  const auto* levels = dynamic_cast<const GDPTableElement*>(group.findElement("Partition Levels"));
  int64_t partitions = 0;
  const bool hasPartitions = numberOf(group, "Num Partitions", partitions);
  int64_t firstOutput = 0;
  const bool hasFirstOutput = numberOf(group, "First Output", firstOutput);
  int64_t firstInput = 0;
  const bool hasFirstInput = numberOf(group, "First Input", firstInput);
  bool noPartitions = false;
  updateMatrix(type, [&](Matrix& matrix) {
    MatrixInfo& info = matrix.info;
    if (levels != nullptr) {
      // The row count is a first value for the partitions; a "Num Partitions" element, when
      // present, overrides it below.
      if (levels->resizable()) info.numPartitions = levels->rows();
      const auto& columns = levels->table().columns;
      if (columns.size() > 1 && !columns[1].values.empty()) {
        // Old masks go only when the second column has cells, so an empty table cannot take away
        // masks the matrix already had.
        info.levels.clear();
        for (const auto& cell : columns[1].values) {
          // A cell is a signed 32-bit mask, widened with its sign.
          const auto widened = static_cast<int64_t>(static_cast<int32_t>(cell->get()));
          info.levels.push_back(LevelMask(static_cast<uint64_t>(widened)));
        }
      }
    }
    // 12 is cut to 8; -3 becomes 0 and is then raised to 1 below, with the error logged after the
    // update.
    if (hasPartitions) info.numPartitions = static_cast<int32_t>(std::clamp<int64_t>(partitions, 0, kMaxPartitions));
    if (info.numPartitions <= 0) {
      noPartitions = true;
      info.numPartitions = 1;
    }
    if (hasFirstOutput) info.firstOutput = firstFrom(firstOutput);
    if (hasFirstInput) info.firstInput = firstFrom(firstInput);
  });
  if (noPartitions) {
    zlog(LOG_ERR, "Error loading QZ Router #%s from GDP: 0 partitions configured.\n", getUniqueID().c_str());
  }
  return levels != nullptr;
}

bool QZRouter::loadGDPConfiguration(const std::atomic<bool>* keepGoing) {
  auto* point = dynamic_cast<QZConnectionPoint*>(getConnectionPoint());
  if (point == nullptr) return false;
  LoadTimings timings;
  {
    // Copied so that the lock is free during the exchange, which can last several time-outs.
    std::lock_guard<std::mutex> lock(infoMutex_);
    timings = timings_;
  }
  IPSInputStream stream(getUniqueID(), *point, 0);
  stream.fetch(timings.getter, keepGoing);
  return applyConfigurationPage(*gdpdatasupport::GDPDeviceData::parsePage(stream.result()));
}

bool QZRouter::applyConfigurationPage(const gdpdatasupport::GDPPage& page) {
  MatrixInfo first;
  firstMatrix(first);
  if (const GDPGroup* configuration = page.findGroup("Configuration")) {
    return loadRouterLevelConfig(first.type, *configuration);
  }
  bool result = false;
  if (const GDPGroup* left = page.findGroup("Audio Channel 1")) result = loadRouterLevelConfig(first.type, *left);
  const GDPGroup* right = page.findGroup("Audio Channel 2");
  if (right == nullptr) return false;
  const std::vector<MatrixInfo> all = matrices();
  const bool hasRight = std::any_of(all.begin(), all.end(), [](const MatrixInfo& m) { return m.type == "An Aud R"; });
  // Without an "An Aud R" matrix the left channel's result stands; with one, the right channel's
  // replaces it.
  if (!hasRight) return result;
  result = loadRouterLevelConfig("An Aud R", *right);
  const GDPDeviceInfo unit = info();
  if (result && unit.familyNumber == 9807 && unit.deviceTypeNumber == 900) {
    MatrixInfo left;
    // Read again because the left load may have changed these numbers since first was taken. The
    // right matrix keeps its own level masks.
    firstMatrix(left);
    updateMatrix("An Aud R", [&left](Matrix& matrix) {
      matrix.info.numPartitions = left.numPartitions;
      matrix.info.firstOutput = left.firstOutput;
      matrix.info.firstInput = left.firstInput;
    });
  }
  return result;
}
