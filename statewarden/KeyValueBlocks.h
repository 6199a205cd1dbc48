#pragma once
// Status files made of blocks of "Key: value" lines separated by empty lines:
// the kernel's bonding status, the switch daemon's /tmp/bond0 and the frame
// daemon's /tmp/zorvixdetect.txt.
#include <map>
#include <string>
#include <vector>

namespace statewarden {

using KeyValueBlock = std::map<std::string, std::string>;

// An empty line ends the current block (when it holds anything); a line
// holding ":" adds key = the text before the first ":", value = the rest less
// one '"' directly after the ":", then less one blank, then less a final '"'.
// Other lines are ignored; a later duplicate key replaces the earlier value;
// a block still open at the end is kept.
std::vector<KeyValueBlock> parseKeyValueBlocks(const std::string& text);
// The file's blocks; empty when it cannot be read.
std::vector<KeyValueBlock> readKeyValueBlocks(const std::string& framePath);

// The text under `key`, or "".
std::string blockText(const KeyValueBlock& block, const std::string& key);
// The value under `key` as a decimal number: -1 when it is missing or empty;
// -1 with LOG_ERR "error decoding file name." when it holds no digits or
// does not fit.
long parseKeyValueInteger(const KeyValueBlock& block, const std::string& key);

}  // namespace statewarden
