/*
 * Splits status text into blocks of keys and values and looks single values up in them. Blocks are
 * found by position, so their order in the file is kept, and a lookup that finds nothing gives ""
 * or -1.
 */
#include "statewarden/KeyValueBlocks.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Log.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace statewarden {

std::vector<KeyValueBlock> parseKeyValueBlocks(const std::string& text) {
  std::vector<KeyValueBlock> blocks;
  KeyValueBlock current;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      // Empty blocks are not stored, so extra blank lines do not shift the indices that callers
      // count on.
      if (!current.empty()) blocks.push_back(std::move(current));
      current.clear();
      continue;
    }
    // Only the first colon separates: "Addr: 00:11" gives the key "Addr" and the value "00:11".
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value.front() == '"') value.erase(0, 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (!value.empty() && value.back() == '"') value.pop_back();
    current[line.substr(0, colon)] = value;
  }
  if (!current.empty()) blocks.push_back(std::move(current));
  return blocks;
}

std::vector<KeyValueBlock> readKeyValueBlocks(const std::string& framePath) {
  const std::optional<std::string> text = zorvix::readWholeFile(zorvix::rootedPath(framePath));
  if (!text) return {};
  return parseKeyValueBlocks(*text);
}

std::string blockText(const KeyValueBlock& block, const std::string& key) {
  auto it = block.find(key);
  return it == block.end() ? std::string() : it->second;
}

long parseKeyValueInteger(const KeyValueBlock& block, const std::string& key) {
  auto it = block.find(key);
  if (it == block.end() || it->second.empty()) return -1;
  const char* text = it->second.c_str();
  char* end = nullptr;
  // strtol sets errno only on failure, so an old value has to be cleared first.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || (errno != 0 && value == 0)) {
    zorvix::zlog(LOG_ERR, "error decoding file name.");
    return -1;
  }
  // Text after the digits is ignored, so "12 V" gives 12.
  return value;
}

}  // namespace statewarden
