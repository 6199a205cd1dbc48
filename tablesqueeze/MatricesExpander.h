#pragma once
// Unrolls the compact matrices files ("dbpack_matrices.json" with the device
// and port labels) back into the web application's files, each only when
// asked for: "matrices.json", "availableInputs.json",
// "availableOutputs.json", "portLabels.json" (user port -> unique port) and
// "userPortLabels.json" (user port -> label). Devices come back under their
// user names; unique ports name the device by its frame serial.
#include <cstdint>
#include <string>
#include <vector>

#include "tablesqueeze/OutputFiles.h"

namespace tablesqueeze {

// A tree unrolling to more single ports than this is refused: no frame holds
// that many, and each costs memory in every output.
constexpr uint64_t kMaxExpandedPorts = 1000000;

struct PortRecord {
  std::string port;        // <device label>.<slot>.<port>.<type>.ch<n>
  std::string uniquePort;  // the same with the device's serial
  std::string label;       // the user's label; may be empty
};

// [{"k":label or port,"v":port},...] without blanks; [] for none.
std::string writeAvailableList(const std::vector<const PortRecord*>& records);

struct ExpandedMatrices {
  std::vector<OutputFile> files;  // in writing order
  unsigned size = 0;              // bytes of all texts
};

// Builds the requested files (exact names; others are ignored) from the
// compact files in `sourceDir`, writing nothing. Throws std::runtime_error
// for a missing or malformed compact file or a tree of more than `maxPorts`
// ports.
ExpandedMatrices buildExpandedMatrices(const std::string& sourceDir, const std::vector<std::string>& names,
                                       const std::string& outputDir, uint64_t maxPorts = kMaxExpandedPorts);

// buildExpandedMatrices, then creates `outputDir` (mode 0700) when missing and
// writes the files; returns the size.
unsigned expandMatrices(const std::string& sourceDir, const std::vector<std::string>& names,
                        const std::string& outputDir);

}  // namespace tablesqueeze
