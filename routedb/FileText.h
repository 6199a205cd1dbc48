#pragma once
// Whole-file reading for the packed tables and their side files.
#include <string>

namespace TlkDB {

// The file's lines joined without their line ends (JSON text is unaffected).
// A frame path is opened under the path root. Throws std::runtime_error
// "file not found or error while opening file: <path>" or
// "error while reading file: <path>".
std::string readFile(const std::string& path);

}  // namespace TlkDB
