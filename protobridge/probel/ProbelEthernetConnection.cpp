/*
 * Joins the Probel protocol half to a TcpLink, which owns the socket, the receive thread and the
 * timer. Frames queued by the base leave on the transmit thread through transmit or tryTransmit,
 * so that thread has to run whenever the link is connected, and end before the socket goes.
 */
#include "protobridge/probel/ProbelEthernetConnection.h"

#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "protoframework/ThirdPartyCommsLog.h"

ProbelEthernetConnection::ProbelEthernetConnection(ITolkInternalClient* busClient,
                                                   AbstractConnectionPointManager* manager)
    : ProbelConnection(kType, busClient, manager) {
  setPacketLog(thirdPartyCommsLog());
  // The receive thread marks the link connected; frames queued from then on
  // need a transmit thread.
  tcp_.setConnectedHook([this] { startTxThread(); });
}

ProbelEthernetConnection::~ProbelEthernetConnection() {
  endTxThread();
  stopListening();
  tcp_.close();
}

void ProbelEthernetConnection::adoptSocket(int socket, const std::string& peerAddress) {
  // Port 0 and server 0 set this phy apart from that of a configured outgoing link.
  setPhy(std::make_unique<IPPhy>("tcp", peerAddress, 0, 0));
  tcp_.adopt(socket);
}

int ProbelEthernetConnection::start() {
  startTxThread();
  return tcp_.startReceiving() ? 1 : 0;
}

void ProbelEthernetConnection::disconnect() {
  if (tcp_.handOffDisconnect()) return;
  ProbelConnection::disconnect();
  tcp_.closeSocket();
  if (isServerConnectionPoint()) markForDeletion(1);
}

void ProbelEthernetConnection::scheduleEvent(const timespec& when, EventCallback callback) {
  tcp_.scheduleAt(when, std::move(callback));
}

void ProbelEthernetConnection::cancelEvent() { tcp_.cancelTimer(); }

void ProbelEthernetConnection::transmit(const std::vector<uint8_t>& bytes) {
  if (!isConnected() || !tcp_.send(bytes.data(), bytes.size())) return;
  // Logged after the send, so the log holds no frame whose send failed.
  logTx(hexDump(bytes.data(), bytes.size()));
}

size_t ProbelEthernetConnection::tryTransmit(const std::vector<uint8_t>& bytes) {
  if (!isConnected()) return 0;
  const size_t n = tcp_.trySend(bytes.data(), bytes.size());
  // Only the first n bytes were taken, so only they are logged; the caller learns from n what is
  // left.
  if (n > 0) logTx(hexDump(bytes.data(), n));
  return n;
}
