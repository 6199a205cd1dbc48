#pragma once
// protobridge's TSL UMD container file for tests that run the bridge as a
// process: displays of v3.1, v4.0 and v5.0 on TCP ports tcp[0..2], senders
// on UDP ports udp[0..2]. `managerKeys` ("key": value, ...) go beside the
// server list.
#include <string>

namespace tsltest {

inline std::string tslListenerFile(const int (&tcp)[3], const int (&udp)[3], const std::string& managerKeys = "") {
  static const char* const kVersions[] = {"TSL UMD v3.1", "TSL UMD v4.0", "TSL UMD v5.0"};
  std::string entries;
  for (int kind = 0; kind < 2; ++kind) {
    for (int v = 0; v < 3; ++v) {
      if (!entries.empty()) entries += ", ";
      entries += R"({"enabled": true, "port": )" + std::to_string(kind == 0 ? tcp[v] : udp[v]) +
                 R"(, "protocol": ")" + kVersions[v] + R"(", "type": ")" + (kind == 0 ? "tcp" : "udp") +
                 R"(", "connectionLimit": 10, "numConnections": 0})";
    }
  }
  return R"({"version": 1, "connectionPointManager": {"type": "TSL UMD", )" +
         (managerKeys.empty() ? std::string() : managerKeys + ", ") + R"("tcpServer": [)" + entries + "]}}";
}

}  // namespace tsltest
