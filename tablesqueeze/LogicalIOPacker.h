#pragma once
// Packs one Tolkaview logical IO table (sources or destinations) into the
// Ports, Labels and LegacyCategories files Switchboard loads, plus a hash
// file beside the input.
#include <string>
#include <vector>

#include "tablesqueeze/OutputFiles.h"

namespace tablesqueeze {

struct PackedTable {
  std::vector<OutputFile> files;  // in writing order
  unsigned size = 0;              // bytes of the Ports and Labels texts
};

// Builds every output text, writing nothing. Throws std::runtime_error for an
// input that is not JSON or not a logical IO table, a row that cannot be
// packed, or an unreadable side file in `sourceDir`.
PackedTable packTolkaview(const std::string& sourceDir, const std::string& inputPath, const std::string& inputText,
                          const std::string& outputDir);

// packTolkaview, then writes the files; returns the size.
unsigned convertTolkaviewToPacked(const std::string& sourceDir, const std::string& inputPath,
                                  const std::string& inputText, const std::string& outputDir);

}  // namespace tablesqueeze
