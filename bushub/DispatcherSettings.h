#pragma once
// Everything the dispatcher can be told from its command line. Defaults are
// the frame's; tests shorten the time-outs and the tick, pick their own port
// (0: any free one, announced on stdout) and shrink the packet log.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Options.h"

struct DispatcherSettings {
  int port = zorvix::kBusPort;
  std::string listenAddress;  // empty: every address
  std::chrono::milliseconds loginTimeout{20000};    // before a login
  std::chrono::milliseconds silenceTimeout{40000};  // between received bytes after it
  std::chrono::milliseconds tick{1000};             // how often time-outs and statistics run
  std::chrono::milliseconds queueStatsPeriod{2000};
  size_t maxConnections = 200;
  size_t sendQueueLimit = 15000;                   // messages held for one connection
  size_t sendQueueBytes = size_t{64} << 20;        // bytes held for one connection (never below one largest frame)
  // Before its login a client has no business sending more than a login:
  // a longer frame closes the connection instead of costing a buffer of up
  // to the full frame limit.
  uint64_t preLoginFrameLimit = 65536;
  // A connection whose bytes make no message for this long a run is closed
  // (0: never).
  uint64_t unparseableLimit = uint64_t{1} << 20;

  bool profile = false;     // -p: end at the first client hang-up
  bool queueStats = false;  // -q: write /tmp/dispatcherQStat
  bool daemonize = false;   // -d
  bool verbose = false;     // -v

  // -b and -n: connIDs that receive every routed message / every routed NOT.
  // Absent and empty both mean nobody; a list of exactly one 0 means everybody.
  std::optional<std::vector<int>> filterBypass;
  std::optional<std::vector<int>> notificationBypass;

  // -u: a peer frame to link to (the peer manager does the linking).
  std::vector<std::string> peerHosts;
  // Wait between a peer link's connection attempts.
  std::chrono::milliseconds peerReconnectPeriod{1000};

  // When set, a login must carry this password.
  std::optional<std::string> password;
  // When set, the peer links give this password in their login at the other
  // frames' dispatchers.
  std::optional<std::string> peerPassword;

  // Connections that relay other frames' traffic: their messages keep the
  // source connID they carry. Everyone else's source is set to the
  // connection's own logged-in connID.
  std::vector<int> peerLinkConnIds{101, 10000};

  // Packet log: rotation size (0 = the log's default) and whether to keep one.
  size_t packetLogSize = 0;
  bool packetLog = true;
};

// true when `id` is on the list: no list or an empty list never matches; a
// list of one entry also matches anything when that entry is 0.
bool isInIdList(const std::optional<std::vector<int>>& list, int id);
