#pragma once
// statewarden's model of the frame's "system" parameters: one QLP device with
// the network settings, the services that can be switched, the controller
// pair, the frame's identity and its readings.
//
// A part of the parameters persists in /zelk/etc/configurableSystemDetails.json
// ({"version", "systemState": {"devices": [the system device]}}); the rest is
// rebuilt at every start. Every parameter that notifies has this object as its
// listener: a change runs its side effect (through SystemActions) and is passed
// to the service's parameter-changed callback, which announces it on the bus.
//
// Start-up: construct, load(), syncDeviceName(label), buildSystemDevice().
// The model has no lock: the owner calls it from one thread at a time.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/client/MasterSystemDetails.h"
#include "common/qlp/QLPParam.h"
#include "statewarden/QLPPersistedStructure.h"
#include "statewarden/SystemActions.h"

class QLPDevice;

class EthernetInterfaceStatus {
 public:
  // Values of status.
  enum { DOWN = 0, ACTIVE = 1, UP = 2, OTHER = 3 };

  EthernetInterfaceStatus(const std::string& name, int index, const std::string& label)
      : name(name), index(index), label(label) {}
  virtual ~EthernetInterfaceStatus() = default;

  std::string name;  // the interface, "eth0"
  int index;
  int status = DOWN;
  std::string label;  // "Port 1"
};

struct SerialPortStatus {
  std::string device;           // "/dev/ttyS2"
  std::string label;            // "COM1"
  std::string connectionPoint;  // the connection point using the port
  std::string oid;              // "system.serial0"
};

class SystemState : public QLPPersistedStructure, public QLPValueChangeListener {
 public:
  static constexpr const char* kFilePath = "/zelk/etc/configurableSystemDetails";
  static constexpr const char* kEepromPath = "/tmp/eeprom";
  static constexpr const char* kDefaultProduct = "Zorvicore";
  static constexpr const char* kBase = "system";

  // Reads the product (readProduct). Without `actions` nothing is done to the
  // platform; the actions must outlive the state.
  explicit SystemState(const std::string& path = kFilePath, SystemActions* actions = nullptr);
  ~SystemState() override;

  std::string getObjectName() const override { return "systemState"; }
  // The container's load. A file that is there but does not read completely
  // is copied to "<file>.bad" first, so that the next save cannot lose it.
  int load() override;

  // The first device of the structure, or null.
  QLPDevice* getDevice() const;
  // "system.<name>" in the device, or null.
  QLPParam* findParam(const std::string& name) const;

  void syncDeviceName(const std::string& label);
  void buildSystemDevice();
  void addSerialStatusParams();

  void applyControllerDetails(const MasterSystemDetails& details);
  void clearControllerDetails();
  const MasterSystemDetails& controllerDetails() const { return controllerDetails_; }

  void valueChanged(QLPParam* param) override;

  // A member of a SET "system" from the bus: the status to answer. 404 for an
  // unknown parameter, 405 for a read-only one, 400 for a value that is not
  // of the parameter's type or that it refuses; 494 (No Resource) when an
  // address setting cannot be stored because the network file cannot be
  // written, the parameter then keeping its value; 200 when applied (the file
  // is saved when the parameter persists). A failure of the frame's own, not
  // of the request, is explained in `reason` when given.
  int applyBusSet(const std::string& fullOid, const cJSON* item, std::string* reason = nullptr);

  using ParamChangedCallback = std::function<void(QLPParam* param)>;
  void setParamChangedCallback(ParamChangedCallback cb) { paramChanged_ = std::move(cb); }

  // The product: the PRODUCT line of the eeprom file, kDefaultProduct when
  // there is none. The file is read as KEY=value lines, never run.
  static std::string readProduct();
  const std::string& product() const { return product_; }
  bool isFrameProduct() const;      // "Zorvix" or "Zorvix-5ru", any case
  bool isKvrEdition() const;        // "ZorvicoreKVR", any case
  bool isHvkiProduct() const;       // "HVKI", any case
  bool isZorvicoreProduct() const;  // exactly "Zorvicore"

  const std::vector<EthernetInterfaceStatus>& ethernetPorts() const { return ethernetPorts_; }
  std::vector<EthernetInterfaceStatus>& ethernetPorts() { return ethernetPorts_; }
  const std::vector<SerialPortStatus>& serialPorts() const { return serialPorts_; }
  // Index of the last port whose status is ACTIVE, else 0.
  int getActiveEthernetIndex() const;

  bool virovovovStarted() const { return virovovovStarted_; }
  void setVirovovovStarted(bool on) { virovovovStarted_ = on; }
  bool frameTypeKnown() const { return frameTypeKnown_; }

  // The side effects, through the actions.
  void setSshServer(bool on);
  void setFtpServer(bool on);
  void setVirovovov(bool on);
  // The actions' result (SystemActions::ConfigIpResult).
  int configIp(uint32_t address, uint32_t netmask, uint32_t gateway);
  int setActiveEthernet(int port);

  SystemActions& actions() { return *actions_; }

 protected:
  QLPParam* addTableParam(const std::string& name, const std::string& label, QLPType type,
                          const QLPValue& initial, bool readonly, bool persist, bool notifies);
  // Puts an integer into the parameter's value without notifying anyone.
  static void setIntegerSilently(QLPParam* param, int64_t value);
  void applySerialStatus(QLPParam* param);
  // The first steps of every change: the debug line and the callback.
  void announceChange(QLPParam* param);
  // Applies the three address parameters when all hold usable values.
  int applyNetworkParams();
  // A bus SET of ipAddress, netmask or gateway: the value is announced only
  // once the network file holds it.
  int applyNetworkSet(QLPParam* param, const cJSON* item, std::string* reason);
  void applyStoredService(QLPParam* param, const char* name);

  SystemActions* actions_;
  bool virovovovStarted_ = false;
  bool frameTypeKnown_ = false;
  std::string product_;
  std::vector<EthernetInterfaceStatus> ethernetPorts_;
  std::vector<SerialPortStatus> serialPorts_;
  MasterSystemDetails controllerDetails_;
  int tickCounter_ = 0;
  int batteryCounter_ = 0;
  std::array<int, 16> xadcChannels_{};  // the latest analogue readings
  ParamChangedCallback paramChanged_;
};
