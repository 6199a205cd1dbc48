// The files statewarden reads from other programs: bonding status blocks,
// the frame detection report, network.conf, build.prop and the XADC
// register text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "statewarden/BondStatus.h"
#include "statewarden/BuildInfo.h"
#include "statewarden/KeyValueBlocks.h"
#include "statewarden/NetworkConfig.h"
#include "statewarden/XadcReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // All parsers get the same bytes, so one corpus serves the block format, the key=value files and
  // the register text alike.
  const auto blocks = statewarden::parseKeyValueBlocks(text);
  for (size_t master = 0; master < 2; ++master) {
    // Master positions 0 and 1 are both tried however many blocks the text gave, so lists too
    // short for the position are covered too.
    statewarden::portStatesFromBond(blocks, master, {"eth0", "eth1"}, {0, 0});
  }
  // front() on an empty vector is undefined, and empty input may give no blocks.
  if (!blocks.empty()) statewarden::parseKeyValueInteger(blocks.front(), "Frame Type");

  statewarden::NetworkAddresses addresses;
  statewarden::parseNetworkConfig(text, addresses);
  statewarden::parseIpAddress(text);
  statewarden::buildVersionFromText(text);

  statewarden::XadcReader reader;
  statewarden::XadcChannels channels{};
  // Reader and channels are shared by both calls, so when the text is long enough the second one
  // takes the smoothing path, with the battery read from offset 27.
  reader.parse(text.data(), text.size(), channels, false);
  reader.parse(text.data(), text.size(), channels, true);
  return 0;
}
