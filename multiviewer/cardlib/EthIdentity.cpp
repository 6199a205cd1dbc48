/*
 * Finds a network interface's MAC address and IPv4 address as text, the MAC from a host helper and
 * the IPv4 address by parsing ifconfig output.
 */
#include "multiviewer/cardlib/EthIdentity.h"

#include <sstream>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/CommandRunner.h"
#include "platform/Paths.h"

std::string eth_mac_address() {
  const std::string bare = getHostMacText();
  std::string text;
  // A colon goes before each even index except 0, so "001122aabbcc" becomes "00:11:22:aa:bb:cc",
  // and empty text stays empty.
  for (size_t i = 0; i < bare.size(); ++i) {
    if (i > 0 && i % 2 == 0) text += ':';
    text += bare[i];
  }
  return text;
}

std::string ifconfig_inet_address(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // The trailing space keeps "inet6" lines from matching.
    if (line.find("inet ") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string first, second;
    fields >> first >> second;
    const size_t colon = second.rfind(':');
    return colon == std::string::npos ? second : second.substr(colon + 1);
  }
  return "";
}

std::string eth_ipv4_address(int iface) {
  const std::vector<std::string> argv{zorvix::rootedPath("/sbin/ifconfig"), "eth" + std::to_string(iface)};
  const zorvix::CommandResult result = zorvix::commandRunner().run(argv);
  if (result.exitStatus == -1) return "";
  return ifconfig_inet_address(result.output);
}
