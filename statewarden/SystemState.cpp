/*
 * Keeps the "system" device in step with the platform. Start-up loads the stored parameters, adds
 * the missing ones with defaults, then builds the rest from the network file, marker files and
 * readings. From then on a bus SET enters through applyBusSet, the parameter's listener call lands
 * in valueChanged, and that announces the change and runs the matching action through actions_.
 * The three address parameters take a path of their own, so that a failed file write can be undone
 * before anyone hears of the new value. product_ is read in the constructor and decides the serial
 * ports and the frame-name rule.
 */
#include "statewarden/SystemState.h"

#include <strings.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>

#include "common/bus/StatusCodes.h"
#include "common/qlp/QLPConstraint.h"
#include "common/qlp/QLPDevice.h"
#include "common/util/EepromFile.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "statewarden/NetworkConfig.h"

using zorvix::zlog;

namespace {

// A marker file that exists means "service off". It supplies the first value of a service
// parameter when none was loaded; configIp also looks at the virovovov one.
constexpr const char* kSshDisabledMarker = "/zelk/etc/sshServerDisabled";
constexpr const char* kFtpDisabledMarker = "/zelk/etc/ftpServerDisabled";
constexpr const char* kVirovovovDisabledMarker = "/zelk/etc/virovovovDisabled";
constexpr size_t kMaxProductLength = 127;

// One shared do-nothing object stands in for absent actions, so actions_ is never null after
// construction and the calls through it need no check.
SystemActions& inertActions() {
  static SystemActions none;
  return none;
}

// The whole file, byte for byte; false when it cannot be read.
bool readBytes(const std::string& framePath, std::string& out) {
  std::optional<std::string> text = zorvix::readWholeFile(zorvix::rootedPath(framePath));
  if (!text) return false;
  out = std::move(*text);
  return true;
}

// Any outcome of the write other than kWritten counts as failure.
bool writeBytes(const std::string& framePath, const std::string& bytes) {
  return zorvix::writeWholeFile(zorvix::rootedPath(framePath), bytes, {0600, false, true}) ==
         zorvix::FileWrite::kWritten;
}

bool equalsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// These three names share one file, so both valueChanged and applyBusSet treat them as a group and
// apply them together.
bool isNetworkParamName(const std::string& name) {
  return name == "ipAddress" || name == "netmask" || name == "gateway";
}

std::shared_ptr<QLPIntegerChoiceConstraint> choices(const std::map<int32_t, std::string>& entries) {
  auto c = std::make_shared<QLPIntegerChoiceConstraint>();
  c->setChoices(entries);
  return c;
}

// syncDeviceName's table keeps a pointer to kDisabledEnabled, so these maps must outlive that
// call; at namespace scope they do.
const std::map<int32_t, std::string> kDisabledEnabled = {{0, "Disabled"}, {1, "Enabled"}};
const std::map<int32_t, std::string> kCancelApply = {{0, "Cancel"}, {1, "Apply"}};
const std::map<int32_t, std::string> kFalseTrue = {{0, "false"}, {1, "true"}};

// A parameter without a value gives an empty text, but param itself must not be null.
std::string valueText(const QLPParam* param) {
  return param->getValue() ? param->getValue()->toString() : std::string();
}

// Whether the JSON item can be a value of the type at all. The value parsers
// read any item's number, so a text sent for a number would otherwise be
// taken as 0.
bool jsonFitsType(QLPType type, const cJSON* item) {
  switch (type) {
    case QLP_INT16:
    case QLP_INT32:
    case QLP_FLOAT:
      // The finite check matters because JSON text such as 1e999 is a valid number that parses to
      // infinity, which has no integer form. A fraction such as 2.5 still passes here, even for
      // the integer types.
      return cJSON_IsNumber(item) && std::isfinite(item->valuedouble);
    case QLP_STRING:
      return cJSON_IsString(item);
    case QLP_STRUCT:
      return cJSON_IsObject(item);
    default:
      return false;
  }
}

}  // namespace

// The product has to be read before the serial ports are filled, because isZorvicoreProduct
// compares product_. Each Ethernet port's index equals its position in the vector; valueChanged
// checks a value against the vector's size and indexes with it, so keep the two equal when adding
// a port.
SystemState::SystemState(const std::string& path, SystemActions* actions)
    : QLPPersistedStructure(path), actions_(actions != nullptr ? actions : &inertActions()) {
  product_ = readProduct();
  ethernetPorts_.emplace_back("eth0", 0, "Port 1");
  ethernetPorts_.emplace_back("eth1", 1, "Port 2");
  if (isZorvicoreProduct()) {
    // The oid text is the key by which applySerialStatus finds the port again, and its name part
    // becomes the parameter's name in addSerialStatusParams.
    serialPorts_.push_back({"/dev/ttyS2", "COM1", "", "system.serial0"});
    serialPorts_.push_back({"/dev/ttyS1", "COM2", "", "system.serial1"});
    serialPorts_.push_back({"/dev/ttyS3", "HBus", "", "system.serial2"});
  }
}

SystemState::~SystemState() = default;

std::string SystemState::readProduct() {
  std::string product;
  if (const auto text = zorvix::readWholeFile(zorvix::rootedPath(kEepromPath))) {
    const auto values = zorvix::parseShellAssignments(*text);
    if (auto it = values.find("PRODUCT"); it != values.end()) product = it->second;
  }
  if (product.size() > kMaxProductLength) product.resize(kMaxProductLength);
  // An unreadable file, a missing PRODUCT key and an empty value all end here, so callers get a
  // non-empty product in every case.
  if (product.empty()) {
    std::printf("ERROR reading product string\n");
    return kDefaultProduct;
  }
  return product;
}

bool SystemState::isFrameProduct() const {
  return equalsNoCase(product_, "Zorvix") || equalsNoCase(product_, "Zorvix-5ru");
}
bool SystemState::isKvrEdition() const { return equalsNoCase(product_, "ZorvicoreKVR"); }
bool SystemState::isHvkiProduct() const { return equalsNoCase(product_, "HVKI"); }
// Unlike its neighbours this comparison is case-sensitive: "zorvicore" does not match and gets no
// serial ports.
bool SystemState::isZorvicoreProduct() const { return product_ == kDefaultProduct; }

// Checks the file in a trial run before the real load, since the container's load reports a result
// but not which damage it met. An absent file skips the check and goes straight to the container's
// load.
int SystemState::load() {
  const std::string& file = getFilePath();
  std::string text;
  if (fileExists(file)) {
    std::string why;
    if (!readBytes(file, text)) {
      why = "unreadable";
    } else {
      CJSONPtr root(cJSON_Parse(text.c_str()));
      // The lookup runs before root is tested; cJSON returns null for a null object, so text that
      // is not JSON reaches the check below without a crash.
      const cJSON* content = cJSON_GetObjectItemCaseSensitive(root.get(), getObjectName().c_str());
      if (!root) {
        why = "not JSON";
      } else if (!cJSON_IsObject(content) || !cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(content, "devices"))) {
        why = "no device list";
      } else {
        // The trial load goes into a throwaway structure, so its devices do not end up in this
        // object. One dropped device is enough to call the file damaged, because the next save
        // would write the list without it.
        QLPPersistedStructure probe(file);
        probe.loadFromJSON(content);
        if (probe.droppedDevices() > 0) why = "a device that does not load";
      }
    }
    if (!why.empty()) {
      // The next save replaces the file: keep what was there for a person
      // to look at.
      const std::string kept = file + ".bad";
      if (writeBytes(kept, text)) {
        zlog(LOG_ERR, "%s is damaged (%s); kept as %s\n", file.c_str(), why.c_str(), kept.c_str());
      } else {
        zlog(LOG_ERR, "%s is damaged (%s); could not keep a copy as %s\n", file.c_str(), why.c_str(), kept.c_str());
      }
    }
  }
  // Runs for a damaged file too, so whatever can still be read is used and syncDeviceName fills in
  // the rest.
  const int result = QLPPersistedStructure::load();
  if (result != 0) zlog(LOG_WARNING, "%s: no stored system settings, defaults used\n", file.c_str());
  return result;
}

QLPDevice* SystemState::getDevice() const { return devices.empty() ? nullptr : devices.front(); }

QLPParam* SystemState::findParam(const std::string& name) const {
  QLPDevice* device = getDevice();
  return device != nullptr ? device->findParam(std::string(kBase) + "." + name) : nullptr;
}

// Needs the device to exist, since getDevice() is used unchecked; buildSystemDevice and
// syncDeviceName make sure of that first. It does not look for a parameter of the same name, so
// callers that may meet a loaded one call findParam before. The listener is attached after the
// initial value is in place, so creating a parameter is not treated as a change.
QLPParam* SystemState::addTableParam(const std::string& name, const std::string& label, QLPType type,
                                     const QLPValue& initial, bool readonly, bool persist, bool notifies) {
  auto* param = new QLPParam(QLPOID(kBase, name), label, type, initial);
  param->setReadonly(readonly);
  param->setPersist(persist);
  if (notifies) param->setListener(this);
  getDevice()->addParam(param);
  return param;
}

// Writes into the value object itself and so bypasses the parameter's own setters, which is what
// keeps the listener out. A null parameter, an absent value or a value that is not an integer is
// left alone.
void SystemState::setIntegerSilently(QLPParam* param, int64_t value) {
  if (param == nullptr || !param->getValue()) return;
  if (auto* v = dynamic_cast<QLPIntegerValue*>(param->getValue().get())) v->set(value);
}

// Makes sure the device and its five basic parameters exist, then aligns the frame name with the
// label. The file is saved once at the end, and not at all when everything was there and matched.
void SystemState::syncDeviceName(const std::string& label) {
  bool needsSave = false;
  if (getDevice() == nullptr) {
    auto* device = new QLPDevice();
    device->setSlot(0);
    addDevice(device);
    needsSave = true;
  }

  struct Stored {
    const char* name;
    const char* label;
    QLPType type;
    std::shared_ptr<QLPValue> initial;
    const std::map<int32_t, std::string>* choices;
  };
  const Stored stored[] = {
      {"frameName", "Frame Name", QLP_STRING, std::make_shared<QLPStringValue>(product_), nullptr},
      {"systemName", "System Name", QLP_STRING, std::make_shared<QLPStringValue>("System"), nullptr},
      {"active", "Active", QLP_INT32, std::make_shared<QLPIntegerValue>(1), nullptr},
      {"zorvicoreProfilesEnabled", "ZC-Profiles", QLP_INT32, std::make_shared<QLPIntegerValue>(0),
       &kDisabledEnabled},
      {"zorvicoreUsersEnabled", "ZC-Credentials", QLP_INT32, std::make_shared<QLPIntegerValue>(1),
       &kDisabledEnabled},
  };
  for (const Stored& s : stored) {
    // A loaded parameter keeps its stored value, and the default in the table is ignored. It still
    // needs the listener, because loading does not go through addTableParam.
    if (QLPParam* loaded = findParam(s.name)) {
      loaded->setListener(this);
      continue;
    }
    QLPParam* p = addTableParam(s.name, s.label, s.type, *s.initial, false, true, true);
    if (s.choices) p->setConstraint(choices(*s.choices));
    needsSave = true;
  }

  QLPParam* frameName = findParam("frameName");
  // The label wins over the stored name on frame products. For example, with product "Zorvix",
  // stored name "Zorvix" and label "Rack 7", the name becomes "Rack 7" and is saved. An empty
  // label changes nothing, which buildSystemDevice relies on when it calls with one.
  if (isFrameProduct() && !label.empty() && valueText(frameName) != label) {
    const std::string old = valueText(frameName);
    frameName->setValueFrom(QLPStringValue(label));
    zlog(LOG_INFO, "*DEBUG* Device Name is mismatched: device[%s] label[%s]\n", old.c_str(), label.c_str());
    needsSave = true;
  }
  if (needsSave) save(false);
}

// Pushes a start-up value to the service directly, without going through valueChanged, so nothing
// is announced. When integerOf finds no integer, ssh and ftp are switched on but virovovov is
// switched off. Any name other than the first two falls to the last branch, so a new service needs
// a branch of its own.
void SystemState::applyStoredService(QLPParam* param, const char* name) {
  int64_t v = 0;
  const bool isInt = integerOf(param, v);
  const std::string n = name;
  if (n == "sshEnabled") {
    setSshServer(!isInt || v != 0);
  } else if (n == "ftpEnabled") {
    setFtpServer(!isInt || v != 0);
  } else {
    setVirovovov(isInt && v != 0);
  }
}

void SystemState::buildSystemDevice() {
  if (getDevice() == nullptr) syncDeviceName(std::string());

  // The zeros are what remains when a key is absent from the network file. applyNetworkParams
  // treats 0 as unusable, so the file is not rewritten until all three have real values.
  uint32_t address = 0, netmask = 0, gateway = 0;
  actions_->readNetSettings(address, netmask, gateway);
  for (const auto& [name, label, value] :
       {std::tuple<const char*, const char*, uint32_t>{"ipAddress", "IP Address", address},
        {"netmask", "IP Netmask", netmask},
        {"gateway", "Default Gateway", gateway}}) {
    // Not persisted here: the network file is the store for these values and is read again at each
    // start, so a second copy could disagree with it.
    QLPParam* p = addTableParam(name, label, QLP_INT32, QLPIntegerValue(value), false, false, true);
    p->setWidget("WIDGET_IP_ADDRESS");
  }

  addTableParam("version", "System Version", QLP_STRING, QLPStringValue(actions_->readBuildVersion()), true,
                false, false);
  const int frameType = actions_->detectFrameType();
  // An unknown type shows as 0 in the parameter, so frameTypeKnown_ is what tells "detected as 0"
  // from "not detected yet".
  if (frameType >= 0) frameTypeKnown_ = true;
  addTableParam("frameType", "Frame Type", QLP_INT32, QLPIntegerValue(frameType >= 0 ? frameType : 0), true,
                false, true);

  for (size_t i = 0; i < ethernetPorts_.size(); ++i) {
    // Parameter names count from 1 while the ports count from 0: eth0 at position 0 is reported by
    // "ethPort1Status".
    const std::string n = std::to_string(i + 1);
    addTableParam("ethPort" + n + "Status", "Port " + n + " Status", QLP_INT32,
                  QLPIntegerValue(ethernetPorts_[i].status), true, false, true);
  }
  std::map<int32_t, std::string> portChoices;
  for (const auto& port : ethernetPorts_) portChoices[port.index] = port.label.empty() ? port.name : port.label;
  addTableParam("activeEthernet", "Active Ethernet Port", QLP_INT32, QLPIntegerValue(getActiveEthernetIndex()),
                false, true, true)
      ->setConstraint(choices(portChoices));

  // The readings are read-only, so applyBusSet refuses them with 405, and they are not persisted,
  // so each start begins from these initial values.
  addTableParam("psu1Voltage", "PSU 1 Voltage", QLP_FLOAT, QLPFloatValue(0.0), true, false, true)->setPrecision(2);
  addTableParam("psu2Voltage", "PSU 2 Voltage", QLP_FLOAT, QLPFloatValue(0.0), true, false, true)->setPrecision(2);
  addTableParam("battVoltage", "Battery Voltage", QLP_FLOAT, QLPFloatValue(-1.0), true, false, true)
      ->setPrecision(5);
  addTableParam("pcbRevision", "PCB Revision (RAW)", QLP_INT32, QLPIntegerValue(0), true, false, true);
  addTableParam("pcbIssue", "PCB Issue (RAW)", QLP_INT32, QLPIntegerValue(0), true, false, true);
  addTableParam("productId", "PCB Product ID (RAW)", QLP_INT32, QLPIntegerValue(0), true, false, true);

  struct Service {
    const char* name;
    const char* label;
    const char* marker;
  };
  // A loaded parameter takes precedence over the marker file, which is not even looked at in that
  // case.
  for (const Service& s : {Service{"sshEnabled", "SSH Server", kSshDisabledMarker},
                           Service{"ftpEnabled", "FTP Server", kFtpDisabledMarker},
                           Service{"virovovovEnabled", "Virovovov", kVirovovovDisabledMarker}}) {
    QLPParam* loaded = findParam(s.name);
    if (loaded != nullptr) {
      applyStoredService(loaded, s.name);
      loaded->setListener(this);
      continue;
    }
    // With no loaded "ftpEnabled" and /zelk/etc/ftpServerDisabled present, on is false: the
    // parameter starts at 0 and setFtpServer(false) follows.
    const bool on = !fileExists(s.marker);
    QLPParam* p = addTableParam(s.name, s.label, QLP_INT32, QLPIntegerValue(on ? 1 : 0), false, true, true);
    p->setConstraint(choices(kDisabledEnabled));
    applyStoredService(p, s.name);
  }

  // This and restartNetwork act as push buttons: 1 triggers the action in valueChanged, which then
  // puts the value back to 0.
  addTableParam("generateReport", "Generate Report", QLP_INT32, QLPIntegerValue(0), false, true, true)
      ->setConstraint(choices(kCancelApply));
  addTableParam("restartNetwork", "Restart Network", QLP_INT32, QLPIntegerValue(0), false, true, true)
      ->setConstraint(choices(kCancelApply));

  addSerialStatusParams();

  const ControllerDetails& pri = controllerDetails_.primary;
  const ControllerDetails& sec = controllerDetails_.secondary;
  // The value is 1 whenever the primary is not active, also when neither controller is.
  // applyControllerDetails uses the same rule, so change both together. valueChanged has no branch
  // for this name, so a change is just passed on to the callback.
  addTableParam("activeHvki", "Active HVKI", QLP_INT32, QLPIntegerValue(pri.active ? 0 : 1), false, false, true)
      ->setConstraint(choices({{0, "primary"}, {1, "secondary"}}));
  addTableParam("primaryIPAddress", "IP Address (Pri)", QLP_STRING, QLPStringValue(pri.ipAddress), true, false,
                false);
  addTableParam("primaryPresent", "Present (Pri)", QLP_INT32, QLPIntegerValue(pri.present), true, false, false)
      ->setConstraint(choices(kFalseTrue));
  addTableParam("primaryActive", "Active (Pri)", QLP_INT32, QLPIntegerValue(pri.active), true, false, false)
      ->setConstraint(choices(kFalseTrue));
  addTableParam("primaryVersion", "Version (Pri)", QLP_STRING, QLPStringValue(pri.version), true, false, false);
  addTableParam("secondaryIPAddress", "IP Address (Sec)", QLP_STRING, QLPStringValue(sec.ipAddress), true, false,
                false);
  addTableParam("secondaryPresent", "Present (Sec)", QLP_INT32, QLPIntegerValue(sec.present), true, false, false)
      ->setConstraint(choices(kFalseTrue));
  addTableParam("secondaryActive", "Active (Sec)", QLP_INT32, QLPIntegerValue(sec.active), true, false, false)
      ->setConstraint(choices(kFalseTrue));
  addTableParam("secondaryVersion", "Version (Sec)", QLP_STRING, QLPStringValue(sec.version), true, false,
                false);
}

void SystemState::addSerialStatusParams() {
  for (const SerialPortStatus& port : serialPorts_) {
    QLPStructValue members;
    for (const auto& [name, label, text] :
         {std::tuple<const char*, const char*, std::string>{"name", "Name", port.label},
          {"dev", "Device", port.device},
          {"connectionPoint", "Active Connection", port.connectionPoint}}) {
      // The members carry an empty base; applySerialStatus accepts a connection point only from a
      // member built that way.
      members.getMembers().emplace_back(QLPOID("", name), label, QLP_STRING, QLPStringValue(text));
    }
    const QLPOID oid(port.oid);
    std::printf("%s oid=%s\n", "addSerialStatusParams", oid.toString().c_str());
    addTableParam(oid.getName(), port.label, QLP_STRUCT, members, false, false, true);
  }
}

int SystemState::getActiveEthernetIndex() const {
  int active = 0;
  for (const auto& port : ethernetPorts_) {
    if (port.status == EthernetInterfaceStatus::ACTIVE) active = port.index;
  }
  // The result 0 can mean "port 0 is active" or "no port is active"; a caller that must tell them
  // apart has to look at the port status.
  return active;
}

// Parameters that do not exist yet are skipped, so this may run before buildSystemDevice, which
// then takes its initial values from the controllerDetails_ stored here.
void SystemState::applyControllerDetails(const MasterSystemDetails& details) {
  controllerDetails_ = details;
  const ControllerDetails& pri = details.primary;
  const ControllerDetails& sec = details.secondary;
  auto setInt = [this](const char* name, int64_t v) {
    if (QLPParam* p = findParam(name)) p->setValueFrom(QLPIntegerValue(v));
  };
  auto setText = [this](const char* name, const std::string& v) {
    if (QLPParam* p = findParam(name)) p->setValueFrom(QLPStringValue(v));
  };
  setInt("activeHvki", pri.active ? 0 : 1);
  setText("primaryIPAddress", pri.ipAddress);
  setInt("primaryPresent", pri.present);
  setInt("primaryActive", pri.active);
  setText("primaryVersion", pri.version);
  setText("secondaryIPAddress", sec.ipAddress);
  setInt("secondaryPresent", sec.present);
  setInt("secondaryActive", sec.active);
  setText("secondaryVersion", sec.version);
}

// Resets the stored details alone; the parameters keep the last values they were given.
void SystemState::clearControllerDetails() { controllerDetails_ = MasterSystemDetails(); }

void SystemState::setSshServer(bool on) { actions_->setSshServer(on); }
void SystemState::setFtpServer(bool on) { actions_->setFtpServer(on); }

// virovovovStarted_ records that a start was requested. Switching the daemon off does not clear
// it; setVirovovovStarted can.
void SystemState::setVirovovov(bool on) {
  if (on) virovovovStarted_ = true;
  actions_->setVirovovov(on);
}

int SystemState::configIp(uint32_t address, uint32_t netmask, uint32_t gateway) {
  const int result = actions_->configIp(address, netmask, gateway);
  // The discovery daemon announces the address, so it restarts with it.
  if (result == 0 && !fileExists(kVirovovovDisabledMarker)) setVirovovov(true);
  return result;
}

int SystemState::setActiveEthernet(int port) {
  for (const auto& p : ethernetPorts_) {
    if (p.index == port) return actions_->setActiveEthernet(p);
  }
  // An unknown port index gives the same 0 as a refused switch-over.
  return 0;
}

void SystemState::announceChange(QLPParam* param) {
  zlog(LOG_DEBUG, "SystemState::valueChanged, oid=%s, val=%s", param->getOID().toString().c_str(),
       valueText(param).c_str());
  if (paramChanged_) paramChanged_(param);
}

// Works on the current values of all three parameters, so a new value must already be stored in
// its parameter before the call. A parameter that is missing or holds no integer counts as 0.
int SystemState::applyNetworkParams() {
  int64_t v[3] = {0, 0, 0};
  integerOf(findParam("ipAddress"), v[0]);
  integerOf(findParam("netmask"), v[1]);
  integerOf(findParam("gateway"), v[2]);
  bool valid = true;
  // Both ends are excluded: 0 means "not set" and 0xFFFFFFFF has all bits set. With two good
  // values and a gateway of 0, valid turns false and configIp is not called. Negative and larger
  // numbers fail too, which makes the casts to 32 bits below lossless.
  for (int64_t x : v) valid = valid && x > 0 && x < 0xFFFFFFFFLL;
  if (!valid) {
    std::printf("IP Error: ip=%x, netmask=%x, gateway=%x\n", static_cast<unsigned>(v[0]), static_cast<unsigned>(v[1]),
                static_cast<unsigned>(v[2]));
    return SystemActions::kIpNotApplied;
  }
  return configIp(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2]));
}

// The listener entry for every notifying parameter. The announcement comes before the side effect,
// and parameters outside the "system" base get nothing more than that.
void SystemState::valueChanged(QLPParam* param) {
  const QLPOID& oid = param->getOID();
  announceChange(param);
  if (oid.getBase() != kBase) return;
  const std::string& name = oid.getName();
  int64_t value = 0;
  const bool isInt = integerOf(param, value);

  if (name == "activeEthernet" && isInt) {
    if (value >= 0 && value < static_cast<int64_t>(ethernetPorts_.size())) {
      // Choosing the port that is already active is no switch-over, so the bond is not touched.
      if (ethernetPorts_[value].status != EthernetInterfaceStatus::ACTIVE) setActiveEthernet(static_cast<int>(value));
    } else {
      zlog(LOG_INFO, "Set Active Ethernet invalid interface index: %lld\n", static_cast<long long>(value));
      // An index outside the list, such as 2 with two ports, is replaced by the port really in
      // use. The silent write keeps this correction from calling valueChanged again.
      setIntegerSilently(param, getActiveEthernetIndex());
    }
  } else if (isNetworkParamName(name)) {
    // Reached for changes that do not come from applyNetworkSet, which detaches the listener and
    // calls applyNetworkParams itself.
    applyNetworkParams();
  } else if (name == "sshEnabled" && isInt) {
    setSshServer(value != 0);
  } else if (name == "ftpEnabled" && isInt) {
    setFtpServer(value != 0);
  } else if (name == "virovovovEnabled") {
    // A value that is not an integer switches this daemon off, whereas for ssh and ftp above it
    // changes nothing.
    setVirovovov(isInt && value != 0);
  } else if (name == "restartNetwork") {
    std::printf("system.restartNetwork changed, value:%lld\n", static_cast<long long>(value));
    if (value != 0) {
      actions_->restartNetworking();
      // Put back silently, so the return to 0 is not announced as a change of its own.
      setIntegerSilently(param, 0);
    }
  } else if (name == "generateReport") {
    std::printf("system.generateReport changed, value:%lld\n", static_cast<long long>(value));
    if (value != 0) {
      actions_->generateReport();
      // This reset uses the ordinary setter rather than the silent one. If it leads back into
      // valueChanged, the value is 0 by then, so no second report is started.
      param->setValueFrom(QLPIntegerValue(0));
    }
  }
  applySerialStatus(param);
}

// Copies the connection point from a changed serial parameter into serialPorts_. Other parameters
// match no port and pass through without effect; the port's label and device are not taken over.
void SystemState::applySerialStatus(QLPParam* param) {
  const std::string oidText = param->getOID().toString();
  for (SerialPortStatus& port : serialPorts_) {
    if (port.oid != oidText) continue;
    std::printf("%s == %s\n", port.oid.c_str(), oidText.c_str());
    auto* value = dynamic_cast<QLPStructValue*>(param->getValue().get());
    if (value == nullptr) continue;
    if (QLPParam* member = value->findMember("connectionPoint")) {
      if (member->getOID().getBase().empty()) port.connectionPoint = valueText(member);
    }
  }
}

// The checks run from "does it exist" to "may it be set" to "does the type fit", so the parameter
// is untouched until all three have passed.
int SystemState::applyBusSet(const std::string& fullOid, const cJSON* item, std::string* reason) {
  QLPDevice* device = getDevice();
  QLPParam* param = device != nullptr ? device->findParam(fullOid) : nullptr;
  if (param == nullptr) return 404;
  // Read-only parameters are readings and the controller pair: they are set
  // by statewarden itself, never from the bus.
  if (param->isReadonly()) return 405;
  if (!jsonFitsType(param->getType(), item)) return 400;
  if (param->getOID().getBase() == kBase && isNetworkParamName(param->getOID().getName())) {
    const int status = applyNetworkSet(param, item, reason);
    if (status != STATUS_OK) return status;
  } else if (param->setValueFromJSON(item) != 0) {
    return 400;
  }
  // Saving comes after the side effects have run. A SET of restartNetwork to 1 has been put back
  // to 0 by valueChanged at this point, so the file holds 0 and the restart is not stored as
  // pending.
  if (param->isPersist()) save(false);
  zlog(LOG_INFO, "System param Set: %s = %s\n", fullOid.c_str(), valueText(param).c_str());
  return 200;
}

int SystemState::applyNetworkSet(QLPParam* param, const cJSON* item, std::string* reason) {
  int64_t old = 0;
  const bool hadValue = integerOf(param, old);
  // Taken in silently: announcing it before the file holds it would tell
  // the bus of an address the frame may never get.
  QLPValueChangeListener* listener = param->getListener();
  param->setListener(nullptr);
  const int parsed = param->setValueFromJSON(item);
  // The listener goes back before the result is looked at, so that no return path, a refused value
  // included, leaves the parameter without one.
  param->setListener(listener);
  if (parsed != 0) return STATUS_BAD_REQUEST;

  // A failed write is the one result that undoes the change. With a gateway going from 100 to 200,
  // the parameter holds 200 during this call and returns to 100 on failure. Unusable values give
  // kIpNotApplied instead, so the new value stays and the addresses can be completed one SET at a
  // time.
  if (applyNetworkParams() == SystemActions::kIpWriteFailed) {
    // The file is as it was, so the parameter stays with it.
    if (hadValue) setIntegerSilently(param, old);
    const std::string why = std::string("cannot write ") + statewarden::kNetworkConfPath +
                            "; the network settings are unchanged";
    zlog(LOG_ERR, "System param Set failed: %s: %s\n", param->getOID().toString().c_str(), why.c_str());
    if (reason != nullptr) *reason = why;
    return STATUS_NO_RESOURCE;
  }
  // Calls announceChange rather than valueChanged, because the latter would apply the network
  // settings a second time.
  if (listener != nullptr) announceChange(param);
  return STATUS_OK;
}
