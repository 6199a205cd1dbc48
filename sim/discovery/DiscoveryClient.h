#pragma once
// The configuration tool's side of the discovery protocol: a UDP socket on
// the group's port that has joined the group, sends requests to it and
// receives what the units send there (answers and announcements), leaving
// out its own requests, which the group loops back.
#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace zorvix::sim {

class DiscoveryClient {
 public:
  // `listen`: the IPv4 address of the interface to join and send on; empty:
  // any. Throws std::runtime_error when the socket cannot be made.
  DiscoveryClient(const std::string& group, int port, const std::string& listen = "");
  ~DiscoveryClient();
  DiscoveryClient(const DiscoveryClient&) = delete;
  DiscoveryClient& operator=(const DiscoveryClient&) = delete;

  void send(const std::string& datagram);
  // The next datagram another sender put on the group, or none within `timeout`.
  std::optional<std::string> receive(std::chrono::milliseconds timeout);
  // Datagrams until one holds `fragment` (it is returned), skipping the
  // others; none within `timeout`.
  std::optional<std::string> receiveHolding(const std::string& fragment, std::chrono::milliseconds timeout);

  // A request: "<target>,<source>,0,<operation>,<index>[,<length>,<value>]",
  // index and length in upper-case hexadecimal.
  static std::string request(const std::string& target, const std::string& source, int operation, int index,
                             const std::optional<std::string>& value = std::nullopt);

 private:
  int fd_ = -1;
  std::string group_;
  int port_;
  std::multiset<std::string> pendingOwn_;
};

}  // namespace zorvix::sim
