#pragma once
// Rebuilds the Tolkaview logical IO table from a packed one: the Ports,
// Labels and LegacyCategories files named after `inputName` in `sourceDir`.
#include <string>
#include <utility>

namespace tablesqueeze {

// (table text, hash text); writes nothing. Throws std::runtime_error for a
// Ports file that is missing, not JSON or not a packed table, a port the
// dictionary cannot name, or an unreadable dbpack side file.
std::pair<std::string, std::string> convertPackedToTolkaview(const std::string& inputName,
                                                             const std::string& sourceDir);

}  // namespace tablesqueeze
