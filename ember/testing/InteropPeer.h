/*
 * Helpers for driving a peer process from a test: check that it can run, run a shell command,
 * split its output into lines, and turn bytes into hex and back. The JSON getters accept null, so
 * a chain of them over an absent key ends in a marker value instead of a crash.
 */
#pragma once
// The independent Ember+ peer of the interop tests: npm node-emberplus, run
// by tests/interop/ember_peer.js. Without node or the peer a test skips with
// one line, except under CI, where a missing peer is a failure.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/InteropPeer.h"

namespace ember::interop {

inline const std::string kPeerDir = std::string(ZORVIX_SOURCE_DIR) + "/tests/interop";

inline bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Empty when the peer can run; otherwise why not.
inline std::string peerMissing() {
  if (zorvix::testkit::findOnPath("node").empty()) return "node not found";
  if (!exists(kPeerDir + "/node_modules/node-emberplus/package.json"))
    return "node-emberplus not installed (scripts/install-interop)";
  return {};
}

#define REQUIRE_PEER() REQUIRE_PEER_PRESENT(peerMissing())

// Returns standard output read to its end; the exit status is discarded. A pipe that fails to open
// gives an empty string, the same as a command that prints nothing.
inline std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// Empty lines are left out, and a last line without a newline is kept.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

inline std::string hex(const std::vector<uint8_t>& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// Takes digits in pairs and ignores an odd last one, so abc gives the single byte 0xAB; a pair
// such as zz makes stoi throw.
inline std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

using Json = std::unique_ptr<cJSON, void (*)(cJSON*)>;

// The result belongs to the parsed tree and is valid only while that tree lives.
inline const cJSON* at(const cJSON* j, const char* key) { return j ? cJSON_GetObjectItemCaseSensitive(j, key) : nullptr; }
inline const cJSON* item(const cJSON* j, int i) { return j ? cJSON_GetArrayItem(j, i) : nullptr; }
inline std::string text(const cJSON* j) { return cJSON_IsString(j) ? j->valuestring : std::string("<missing>"); }
inline double number(const cJSON* j) { return cJSON_IsNumber(j) ? j->valuedouble : -12345; }

}  // namespace ember::interop
