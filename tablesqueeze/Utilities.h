#pragma once
// Whole-file text in and out, splitting and prefix tests shared by every
// conversion. Absolute paths are opened under the path root.
#include <cjson/cJSON.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tablesqueeze {

// The file's lines joined without their line ends. Throws std::runtime_error
// "error while opening file: <path>" or "error while reading file: <path>".
std::string readFile(const std::string& path);

// Replaces the file in one step, so a reader never sees part of it. Throws
// "error while opening file: <path>" or "error while writing file: <path>";
// the old file is then left as it was.
void writeFile(const std::string& path, const std::string& text);

// n delimiters give n + 1 pieces, empty ones included.
std::vector<std::string> splitString(const std::string& text, char delimiter);

// Up to five pieces of [begin, end) without copying; unused ranges are
// {nullptr, nullptr}. Throws "split_itr - too many tokens." at a fifth
// delimiter.
using CharRange = std::pair<const char*, const char*>;
std::array<CharRange, 5> split_itr(const char* begin, const char* end, char delimiter);

bool startsWith(const std::string& text, const std::string& prefix);

using HashValues = std::map<std::string, uint32_t>;
// {"<name>": value, ...} in key order; the caller owns it.
cJSON* hashMapToJSON(const HashValues& hashes);

}  // namespace tablesqueeze
