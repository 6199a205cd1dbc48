#pragma once
// One Krelt TCP server (the frame runs two, on 9865 and 9866): one client at
// a time, a new connection replacing the current one; each request is
// answered by the server thread through a KreltSession.
//
// Replies never block the server's thread: what the client does not read
// waits in its outbox, and a client whose unread replies pass the bound is
// dropped, so a client that never reads cannot keep the port from the next.
//
// The server binds to the configured listen address (every address when
// none) and, with an allow-list of peer addresses, serves only those; every
// accepted peer is logged. Unlike the frame's original, the server can be
// stopped: the manager stops it before the objects its commands read go.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/util/SocketOutbox.h"
#include "zorvixrouter/krelt/KreltSession.h"

namespace zorvix::krelt {

struct KreltSettings {
  std::string listenAddress;       // empty: every address
  int port = 9865;                 // 0: the system picks one
  std::vector<std::string> peers;  // allowed peer addresses; empty: any
  // Reply bytes a client may leave unread before it is dropped.
  size_t unsentLimit = size_t{4} << 20;
};

class KreltComm {
 public:
  // Reads the version from /etc/build.prop and sets the socket up (failures
  // are printed; the server then never gets a client).
  KreltComm(KreltSettings settings, const KreltFacts& facts);
  ~KreltComm();
  KreltComm(const KreltComm&) = delete;
  KreltComm& operator=(const KreltComm&) = delete;

  // Starts the server thread unless it runs.
  void start();
  // Ends and joins the thread; closes the client.
  void stop();
  int port() const { return port_; }

 private:
  void threadEntry();
  bool pollOnce();
  void acceptClient();
  void readClient();
  void writeClient();
  void sendReply(const std::string& frame);
  void closeClient();
  bool allowed(const std::string& peer) const;

  const KreltSettings settings_;
  const KreltFacts& facts_;
  std::vector<uint8_t> version_;
  int port_ = 0;
  int listener_ = -1;
  int client_ = -1;
  int stopFd_ = -1;
  zorvix::SocketOutbox outbox_;
  bool dropClient_ = false;  // set by a reply the outbox could not take
  std::unique_ptr<KreltSession> session_;
  std::thread thread_;
};

// "a,b,c" into its addresses; false when one is no IPv4 address.
bool parseKreltPeers(const std::string& text, std::vector<std::string>& peers);

}  // namespace zorvix::krelt
