#pragma once
// Packs the web application's "matrices.json" into its compact files:
// "dbpack_matrices.json" (the port tree, runs of like ports as ranges),
// "dbpack_deviceLabels.json" (device name -> frame serial),
// "dbpack_matricesInternalDetails.json" (each matrix's name, id and type) and
// "dbpack_portLabels.json" (the user's port labels). Devices are named by
// their serials in the compact files.
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "tablesqueeze/OutputFiles.h"

namespace tablesqueeze {

// A port field with its number taken out: in[12] is name in[] and number 12.
struct PortString {
  std::string name;
  int32_t number = 0;
  bool operator==(const PortString& other) const { return number == other.number && name == other.name; }
};

// device.slot.port.type.ch<channel>
struct SplitPort {
  std::string device, slot, port, type;
  int32_t channel = 0;
};

// Throw "PortString '[' not found", "PortString ']' not found",
// "PortString number error".
PortString parsePortString(std::string_view text);
// Throws "splitPort - no device." (no slot, port, type), "Bad ch string",
// "PortString number error".
SplitPort splitPort(std::string_view text);

struct MatricesPack {
  std::vector<OutputFile> files;  // in writing order
  unsigned size = 0;              // bytes of all four texts
};

// Builds the four texts, writing nothing. Only "matrices.json" is packed:
// any other name (empty for standard input) is refused, "portLabels.json"
// with "portLabels not supported". A text that does not read whole is
// refused with "Error decoding matrices.json: " and what is wrong. Alias and
// duplicate-channel warnings go to `warnings`.
MatricesPack packMatrices(const std::string& fileName, const std::string& text, const std::string& outputDir,
                          std::ostream& warnings = std::cerr);

// packMatrices, then writes the files into `outputDir` (not created);
// returns the size.
unsigned decodeMatrices(const std::string& fileName, const std::string& text, const std::string& outputDir);

}  // namespace tablesqueeze
