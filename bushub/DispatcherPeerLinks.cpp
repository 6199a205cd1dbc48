/*
 * Connects the server's peer seam to the peer manager, which does the relaying and keeps the
 * history of messages seen. The constructor passes on the reconnect period and password before
 * addStartupPeers() adds and starts the links. What is decided here is how a -u text is read and
 * whether a sender may change the peer list.
 */
#include "bushub/DispatcherPeerLinks.h"

#include <arpa/inet.h>

#include <cstdio>

#include "bushub/TolkInternalConnection.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"

using zorvix::zlog;

DispatcherPeerLinks::DispatcherPeerLinks(const DispatcherSettings& settings, ITolkaMessageForwarder& forwarder)
    : settings_(settings), manager_(kContainer, &forwarder) {
  manager_.setPeerReconnectPeriod(settings.peerReconnectPeriod);
  manager_.setPeerPassword(settings.peerPassword);
}

DispatcherPeerLinks::~DispatcherPeerLinks() = default;

// Only a single colon separates a port: "box:16000" gives box and 16000, while "fe80::1" stays
// whole with the default port. "box:0" and ":16000" are refused; the outputs are then not to be
// used.
bool DispatcherPeerLinks::splitHostPort(const std::string& text, std::string& host, int& port) {
  host = text;
  port = DispatcherPeerClient::kDefaultPort;
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos && text.find(':') == colon) {
    int value = 0;
    if (!parseLong(text.substr(colon + 1), value) || value <= 0 || value > 65535) return false;
    host = text.substr(0, colon);
    port = value;
  }
  return !host.empty();
}

bool DispatcherPeerLinks::isLoopbackAddress(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

void DispatcherPeerLinks::addStartupPeers(const std::vector<std::string>& hosts) {
  for (const auto& text : hosts) {
    std::string host;
    int port = 0;
    // One unusable entry is skipped with a warning and the others are still linked.
    if (!splitHostPort(text, host, port)) {
      zlog(LOG_WARNING, "bushub: -u %s is not a host; ignored\n", text.c_str());
      continue;
    }
    manager_.addPeer(std::make_shared<DispatcherPeerClient>(host, port, "testZorvix"));
  }
  manager_.connectAll();
}

int DispatcherPeerLinks::forwardMasterToPeers(TolkInternalConnection* sender, TolkInternalMessage& message) {
  return manager_.forwardMasterToPeers(message);
}

bool DispatcherPeerLinks::handleConnectionPointRequest(TolkInternalConnection* sender, TolkInternalMessage& message,
                                                       std::vector<TolkInternalMessage*>& responses) {
  // The source connID of a peer link's message is whatever the other frame
  // put there, so the connection itself decides.
  const bool trusted = sender != nullptr && !sender->isPeerLink() && isLoopbackAddress(sender->peerAddress()) &&
                       manager_.isTrustedConfigurator(sender->connID());
  std::vector<std::unique_ptr<TolkInternalMessage>> answers;
  const bool taken = manager_.handleConnectionPointRequest(message, answers, trusted);
  // Ownership passes to the caller through the raw pointers.
  for (auto& answer : answers) responses.push_back(answer.release());
  return taken;
}

bool DispatcherPeerLinks::admitFromPeerLink(TolkInternalMessage& message, std::unique_lock<std::mutex>& handOver) {
  return manager_.relayHistory().admitInOrder(message, handOver);
}
