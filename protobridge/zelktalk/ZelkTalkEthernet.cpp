#include "protobridge/zelktalk/ZelkTalkEthernet.h"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/Log.h"

ZelkTalkEthernet::ZelkTalkEthernet(int socket, const std::string& peerAddress, int n,
                                   ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : ZelkTalkConnection(busClient, manager), socket_(socket) {
  setUniqueID("ZelkTalkRemoteClient" + std::to_string(n));
  setName("ZelkTalk Remote Client" + std::to_string(n) + "[" + peerAddress + "]");
  // The peer connected in: its side is not the server.
  setPhy(std::make_unique<IPPhy>("tcp", peerAddress, 0, 0));
}

ZelkTalkEthernet::~ZelkTalkEthernet() {
  stopListening();
  ThirdPartyEthernetRxThread* thread = receiveThread();
  if (thread != nullptr) {
    thread->end();
    thread->join();
  }
  if (isConnected()) disconnect();
  std::lock_guard<std::mutex> lock(linkMutex_);
  // A socket hung up from another thread is still open here.
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool ZelkTalkEthernet::doConnect() {
  std::lock_guard<std::mutex> lock(linkMutex_);
  if (rxThread_) {
    rxThread_->notifyChange(ThirdPartyEthernetRxThread::IP_DETAILS_CHANGED);
    return false;
  }
  rxThread_ = std::make_unique<ThirdPartyEthernetRxThread>(*this);
  rxThread_->start();
  return true;
}

void ZelkTalkEthernet::disconnect() {
  setConnected(false);
  int closing = -1;
  {
    std::lock_guard<std::mutex> lock(linkMutex_);
    if (rxThread_ && rxThread_->isRunning() && !rxThread_->isCurrentThread()) {
      // The receive thread may be waiting on the socket: closing it there
      // could hand its number to the next controller. Hang it up instead;
      // the descriptor goes with the point.
      if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    } else {
      closing = socket_;
      socket_ = -1;
    }
    if (rxThread_) rxThread_->notifyChange(ThirdPartyEthernetRxThread::DISCONNECT);
  }
  if (closing >= 0) {
    zorvix::zlog(LOG_DEBUG, "--- %s  close(%d)...\n", "virtual void ZelkTalkEthernet::disconnect()", closing);
    ::close(closing);
  }
  if (isServerConnectionPoint()) {
    setDeletable(true);
    markForDeletion(1);
  }
}

int ZelkTalkEthernet::getSocket() const {
  std::lock_guard<std::mutex> lock(linkMutex_);
  return socket_;
}

ThirdPartyEthernetRxThread* ZelkTalkEthernet::receiveThread() const {
  std::lock_guard<std::mutex> lock(linkMutex_);
  return rxThread_.get();
}
