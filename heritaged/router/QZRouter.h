#pragma once
// A router of the QZ family behind a QZ link, served on the bus as the device
// "device.<serial>". Its matrices come from the unit's model; each matrix's
// partitions, level masks and first output and input come from the unit's
// GDP configuration page, read by the configuration loader once the link is
// connected. Until a matrix has a level mask it takes no switch.
//
// Numbering: QZ packets carry router-wide outputs and inputs from 0; a
// matrix's own numbers are those minus its first output or input.
//
// Crosspoint status changes only through the unit's STATUS_RSP and
// SWITCH_RSP packets (handleQZPacket), each announced as a NOT on the device
// path. A switch asked on the bus goes to the point's crosspoint retry thread.
//
// Threads: handleSwitch runs on the bus client's queue thread,
// handleQZPacket on the link's receive thread, the configuration load on the
// loader's thread and buildSwitchRequest on the retry thread; the matrices
// are guarded by the router model's lock.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "heritaged/gdp/GDPDeviceInfo.h"
#include "heritaged/protocol/HBusStreamHandler.h"
#include "heritaged/router/GDPDataGetter.h"
#include "protoframework/MappedSimpleRouter.h"

namespace gdpdatasupport {
class GDPGroup;
class GDPPage;
}
class LoadRouterGDPConfigThread;
class QZSwitchPacket;

class QZRouter : public MappedSimpleRouter {
 public:
  // Eight wire digits hold at most this many ports; a longer number in a
  // type name names no real model.
  static constexpr int kMaxModelSize = 9999;
  static constexpr int kMaxPartitions = 8;

  // How long the configuration load waits; tests shorten them.
  struct LoadTimings {
    std::chrono::milliseconds linkPoll{1000};
    GDPGetterTimings getter;
  };

  QZRouter(const DeviceConnectionDetails& details, const GDPDeviceInfo& info);
  // Stops and joins the configuration load.
  ~QZRouter() override;

  // The matrices of a unit's model, with every first number 0 and no level
  // mask except the family 2700 model's.
  static std::vector<MatrixInfo> createMatrices(const GDPDeviceInfo& info);

  // Refused: a QZ router is described by its unit, not by a file. 0.
  int loadFromJSON(const cJSON* json) override;
  // The shared device JSON with the unit's identity in its "details".
  cJSON* toJSON(bool brief) const override;
  // While the router has no matrix, the details' identity makes them.
  void setDetails(const DeviceConnectionDetails& details) override;
  // Attaching to a point starts the configuration load.
  bool setConnectionPoint(ConnectionPoint* point) override;

  // 480 without a point, 481 with its link down, 482 when offline; then the
  // router's parameters are checked and the valid ones handed to the
  // point's retry thread (ACK now, the answer later; 429 when its queue is
  // full). A SET with no valid parameter for this router gets 404. True when
  // a switch was taken.
  bool handleSwitch(DeviceParamList& params, TolkInternalMessage& message, MessageList& responses) override;
  // validateParam's answer.
  int describeSwitch(DeviceParam& param) override { return validateParam(param); }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return -1; }

  // SWITCH_ACCEPTED (0) when the name is an output of a matrix with a level
  // mask, the value names an input of it and the point is a QZ point;
  // SWITCH_NOT_MINE (2) otherwise.
  int validateParam(const DeviceParam& param) const;
  // The SWITCH_REQ of a parameter, on the matrix's first level mask; null
  // when the name or the value resolves to no port.
  std::unique_ptr<QZSwitchPacket> buildSwitchRequest(const DeviceParam& param) const;
  // The unit's STATUS_RSP and SWITCH_RSP packets set crosspoints; the result
  // is that of the last announcement, 0 when none.
  int handleQZPacket(const QZPacketList& packets);

  // Starts a load, or asks the running one for one more. False when a new
  // thread could not start.
  bool startConfigLoad();
  void stopConfigLoad();
  // Fetches and reads the GDP configuration page (on the loader's thread);
  // true when the configuration was read. `keepGoing` ends the fetch early.
  bool loadGDPConfiguration(const std::atomic<bool>* keepGoing = nullptr);
  // Reads the configuration groups of a page into the matrices; true when
  // the configuration was read. Missing groups leave the matrices as they
  // were.
  bool applyConfigurationPage(const gdpdatasupport::GDPPage& page);
  // Reads one page group into the matrix of `type`; true when the group had
  // "Partition Levels".
  bool loadRouterLevelConfig(const std::string& type, const gdpdatasupport::GDPGroup& group);

  GDPDeviceInfo info() const;
  void setLoadTimings(const LoadTimings& timings);
  // The timings new routers start with.
  static void setDefaultLoadTimings(const LoadTimings& timings);
  // A parameter naming output `output` (0-based, the matrix's own) and, as
  // value, input `input` of the matrix of `type`.
  DeviceParam paramFor(const MatrixInfo& matrix, int32_t output, int32_t input) const;

 private:
  // The first matrix: the one with the smallest type text.
  bool firstMatrix(MatrixInfo& out) const;

  mutable std::mutex infoMutex_;  // info_, timings_
  GDPDeviceInfo info_;
  LoadTimings timings_;
  std::mutex loaderMutex_;
  std::unique_ptr<LoadRouterGDPConfigThread> loader_;
};
