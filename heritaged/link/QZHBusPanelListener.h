#pragma once
// Answers the QZ family's control panels on one connection point for the
// route controller (bus object "route"):
//
//   VIRTUAL_STATUS_REQ   answered at once from the route status cache, one
//                        VIRTUAL_STATUS_RSP per group of levels sharing the
//                        source and the protect;
//   VIRTUAL_SWITCH_REQ   CMD "route" {"take": [op], "userID": panel address};
//   VIRTUAL_PROTECT_REQ  "lock" (flg 5), "prot" (flg bit 0), "unprot" (flg 0);
//   VIRTUAL_SALVO_REQ    "salvo".
//
// Each command's request is kept under its message id until its CMDRSP:
// 200 answers a salvo (the other answers come from the route change
// announcement), 490 "Route Protected" answers every kind as refused. Every
// CMDNOT's takes and protects are pushed to the panels as VIRTUAL_SWITCH_RSP
// and VIRTUAL_PROTECT_RSP. At most kMaxPending requests wait: past that the
// oldest is dropped (logged), so commands never answered do not pile up.
//
// Panel requests run on the link's receive thread, CMDRSP and CMDNOT on the
// bus client's queue thread; the pending map has its own lock, never held
// while sending.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/router/RouteOperation.h"
#include "heritaged/protocol/HBusStreamHandler.h"
#include "heritaged/protocol/QZPacket.h"

class QZConnectionPoint;

class QZHBusPanelListener : public QZMessageCallback {
 public:
  static constexpr size_t kMaxPending = 1024;
  static constexpr int kRouteProtected = 490;

  explicit QZHBusPanelListener(QZConnectionPoint& point);

  void handleQZPacket(const QZPacketList& packets) override;
  // 1 when the CMDRSP answered a pending request, else 0.
  int handleTolkInternalCMD_RSP(TolkInternalMessage& message);
  // Pushes the takes and protects of a CMDNOT. Always 0.
  int handleRouteNotification(TolkInternalMessage& message);
  void statusChanged(const std::vector<RouteOperation>& operations);

  size_t pendingCount() const;

  // A protector's user id as a panel shows it: 1-254 as it is, else 254.
  static uint8_t panelUserID(uint32_t userID);

 private:
  struct Pending {
    QZSwitchPacket request;
    uint64_t order;
  };

  void answerStatus(const QZSwitchPacket& request);
  // Keeps the request under the command's id, then sends the command
  // CMD "route" {key: [operation], "userID": the panel's address}.
  void sendCommand(const QZSwitchPacket& request, const char* key, cJSON* operation);
  // Removes and returns the request of `id`; false when none waits.
  bool takePending(const std::string& id, QZSwitchPacket& request);
  void send(const QZSwitchPacket& answer);

  QZConnectionPoint& point_;
  mutable std::mutex mutex_;
  std::map<std::string, Pending> pending_;
  std::map<uint64_t, std::string> byAge_;
  uint64_t nextOrder_ = 0;
};
