// Datagrams of any content to the discovery protocol's request handler,
// over a unit kept in memory: at most one answer, of the answer's form, and
// sets or resets only for a request addressed to this unit's MAC (in
// either case).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "virovovov/DiscoveryProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kMac = "001122AABBFF";
  std::map<int, std::string> values{{1, "1"}, {2, kMac}, {8, "Frame"}, {11, "3c"}};
  std::vector<std::string> sent;
  int changes = 0;
  virovovov::DiscoveryProtocol protocol(virovovov::DiscoveryCallbacks{
      [] { return kMac; },
      [&](const std::string& d) { sent.push_back(d); },
      [&](int index, std::string& text) {
        if (index < 0 || index > 13) std::abort();
        auto it = values.find(index);
        if (it == values.end()) return -1;
        text = it->second;
        return 0;
      },
      [&](int index, const std::string& text) {
        if (text.empty() || text.size() > 219) std::abort();
        ++changes;
        values[index] = text;
        return 0;
      },
      [&](int) {
        ++changes;
        return 0;
      },
  });
  const std::string datagram(reinterpret_cast<const char*>(data), size);
  protocol.handleDatagram(datagram);
  if (sent.size() > 1) std::abort();
  // The MAC in the target may be written in either case.
  std::string target = datagram.substr(0, kMac.size());
  for (char& c : target) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (changes > 0 && target != kMac) std::abort();
  for (const std::string& answer : sent) {
    const size_t second = answer.find(',');
    if (second == std::string::npos || answer.compare(second + 1, kMac.size(), kMac) != 0) std::abort();
    if (answer.size() > 15 + 1 + 12 + 20 + 219) std::abort();
  }
  return 0;
}
