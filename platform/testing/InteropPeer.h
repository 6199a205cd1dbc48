#pragma once
// What the interop tests share: finding a peer program, and the rule for a
// missing peer (npm packages, ffmpeg): the test skips with one line, except
// under CI (the `CI` variable set), where it fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace zorvix::testkit {

// The executable `name` on PATH; empty when there is none.
inline std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace zorvix::testkit

// Ends the test when `why` (empty when the peer can run) says a peer is
// missing: a failure under CI, a skip otherwise.
#define REQUIRE_PEER_PRESENT(why)                                                          \
  do {                                                                                     \
    const std::string peerMissingWhy = (why);                                              \
    if (!peerMissingWhy.empty()) {                                                         \
      if (std::getenv("CI")) FAIL() << "interop peer missing under CI: " << peerMissingWhy; \
      GTEST_SKIP() << peerMissingWhy;                                                      \
    }                                                                                      \
  } while (0)
