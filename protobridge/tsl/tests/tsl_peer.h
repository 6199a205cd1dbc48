#pragma once
// The independent TSL UMD v5.0 peer (npm tsl-umd-v5, driven by
// tests/interop/tsl_peer.js) for the interop tests. Without node or the
// package a test skips with one line, except under CI, where it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/ChildProcess.h"
#include "platform/testing/InteropPeer.h"
#include "platform/testing/ScratchRoot.h"

namespace tslpeer {

inline const std::string& peerDir() {
  static const std::string dir = std::string(ZORVIX_SOURCE_DIR) + "/tests/interop";
  return dir;
}

// The node program on PATH; empty when there is none.
inline std::string nodeProgram() { return zorvix::testkit::findOnPath("node"); }

// Empty when the peer can run; otherwise why not.
inline std::string peerMissing() {
  struct stat st;
  if (nodeProgram().empty()) return "node not found";
  if (::stat((peerDir() + "/node_modules/tsl-umd-v5/package.json").c_str(), &st) != 0)
    return "tsl-umd-v5 not installed (scripts/install-interop)";
  return {};
}

#define REQUIRE_TSL_PEER() REQUIRE_PEER_PRESENT(tslpeer::peerMissing())

// The peer run with `args` (see tsl_peer.js), its output in the scratch root.
inline std::unique_ptr<zorvix::testkit::ChildProcess> startPeer(const zorvix::testkit::ScratchRoot& root,
                                                                const std::vector<std::string>& args,
                                                                const std::string& name = "peer") {
  std::vector<std::string> argv = {nodeProgram(), peerDir() + "/tsl_peer.js"};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<zorvix::testkit::ChildProcess>(argv, root.dir(), root.dir() + "/" + name + ".out");
}

// Runs the peer to its end; its output lines, or a test failure.
inline std::vector<std::string> runPeer(const zorvix::testkit::ScratchRoot& root,
                                        const std::vector<std::string>& args) {
  auto peer = startPeer(root, args);
  const int status = peer->waitExit(std::chrono::seconds(60));
  EXPECT_EQ(status, 0) << "peer: " << peer->output();
  std::vector<std::string> lines;
  std::istringstream out(peer->output());
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace tslpeer
