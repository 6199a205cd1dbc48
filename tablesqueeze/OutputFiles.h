#pragma once
// The texts a conversion makes, built whole before the first is written, so
// that a failure while building leaves every output as it was.
#include <string>
#include <vector>

namespace tablesqueeze {

struct OutputFile {
  std::string path;
  std::string text;
};

// Each file in order through writeFile (atomic replace); throws its errors,
// leaving the files written before the failing one in place.
void writeOutputs(const std::vector<OutputFile>& files);

// "<dir>/<name>", or the name alone when the directory is empty.
std::string inDirectory(const std::string& dir, const std::string& name);

}  // namespace tablesqueeze
