/*
 * Saves already built texts to disk in list order, one file at a time, and forms their paths.
 */
#include "tablesqueeze/OutputFiles.h"

#include "tablesqueeze/Utilities.h"

namespace tablesqueeze {

void writeOutputs(const std::vector<OutputFile>& files) {
  for (const OutputFile& file : files) writeFile(file.path, file.text);
}

std::string inDirectory(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

}  // namespace tablesqueeze
