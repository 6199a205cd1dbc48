/*
 * Reads the command line and runs one conversion, packing or unpacking either the logical IO
 * tables or the matrices. runTablesqueeze() fills an Options, checks the function name and the
 * folders, and then hands over to runLogicalIO() or runMatrices(). Those load the input, call the
 * converter and write or pass on the results. Errors travel as exceptions up to runTablesqueeze(),
 * which prints the message and returns 1. Usage, progress and timings printed here go to standard
 * error, because standard output may carry an unpacked table.
 */
#include "tablesqueeze/Driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "routedb/Timing.h"
#include "tablesqueeze/LogicalIOPacker.h"
#include "tablesqueeze/LogicalIOUnpacker.h"
#include "tablesqueeze/MatricesDecoder.h"
#include "tablesqueeze/MatricesExpander.h"
#include "tablesqueeze/Utilities.h"

namespace tablesqueeze {

namespace {

void printUsage() {
  std::cerr << "Bitpack Tolkaview Logical IO files.\n"
            << "  OPTIONS:\n"
            << "      -h         Display this help menu\n"
            << "      -f[funct]  Function = logicalio | matrices.\n"
            << "      -i[files]  Comma delimited Output Input file path. Reads from stdin if not set.\n"
            << "      -o[files]  Comma delimited Output file path. Prints to stdout if not set\n"
            << "      -d[dir]    Output dir, uses current if not provided.\n"
            << "      -s[dir]    Source dir, uses current if not provided.\n"
            << "      -p         Pack - create packed file.\n"
            << "      -u         UnPack - unpack file.\n"
            << "      -v         Verbose mode - output profiling info to stderr\n"
            << "\n EXAMPLES:\n"
            << "   Pack legacy tolkaview matrices.json from /tmp/db_tmp to active-db: \n"
            << "   tablesqueeze -f matrices -p -v -s \"/tmp/db_tmp\" -i \"matrices.json\" -d \"/active-db/\" \n"
            << "\n"
            << "   Pack legacy sources from in-db/sources.json (-i) using dbpack files in dbpack/ (-s) and write "
               "output to out-db/ (-d): \n"
            << "   tablesqueeze -f logicalio -p -v -s \"/dbpack/\" -i \"/in-db/sources.json\" -d \"/out-db/\" \n"
            << "\n"
            << "   Unpack legacy matrices, availables, & portLabels (-o) using dbpack files in dbpack/ (-s) and "
               "write output to db_tmp/ (-d): \n"
            << "   tablesqueeze -f matrices -u -v -s \"/dbpack/\" -d \"/db_tmp/\" -o "
               "\"availableOutputs.json,availableInputs.json,matrices.json,portLabels.json,userPortLabels.json\" \n"
            << "\n"
            << " NOTES:\n"
            << "   Both conversions read the database's side files dbpack_deviceLabels.json and\n"
            << "   dbpack_portLabels.json from the -s folder. The -s folder must exist, and so must\n"
            << "   -d but for unpacking matrices, which makes it.\n"
            << "   Unpack logical IO: -i names a packed table in the -s folder, not a file:\n"
            << "   logicalSources or logicalDestinations, whose Ports, Labels and LegacyCategories\n"
            << "   files (logicalSourcesPorts.json, ...) are read from there; the table goes to -o\n"
            << "   under -d (with its hash beside it, -o name followed by .hash) or to stdout:\n"
            << "   tablesqueeze -f logicalio -u -s \"/active-db\" -i logicalSources -d \"/db_tmp\" -o \"sources.json\" \n"
            << "\n";
}

// An -s or -d folder that is not there would otherwise show as a file that
// cannot be opened, at whichever file is read or written first.
void requireFolder(const char* option, const std::string& dir) {
  // An option left out means the current folder, which needs no check.
  if (dir.empty()) return;
  struct stat st {};
  // stat follows symbolic links, so a link to a folder passes. The message below shows the folder
  // as it was typed, not the rooted path tested here.
  if (::stat(zorvix::rootedPath(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw std::runtime_error(std::string(option) + " " + dir + ": no such folder");
  }
}

// The settings of one run. Empty strings and lists mean the option was not given, and without -p
// the run unpacks.
struct Options {
  std::string function;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::string outputDir;
  std::string sourceDir;
  bool pack = false;
  bool verbose = false;
};

// Joins the lines without their line breaks, since getline drops them. The input size reported
// later therefore does not count them.
std::string readStandardInput() {
  std::ios::sync_with_stdio(false);
  std::string text, line;
  while (std::getline(std::cin, line)) text += line;
  return text;
}

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void runLogicalIO(const Options& options, std::chrono::steady_clock::time_point start) {
  TlkDB::TimeMark mark = start;
  // Only the first name of each list is used for logical IO. When packing, the input is opened by
  // the path as given, not looked up under -s as runMatrices() does.
  const std::string inputPath = options.inputs.empty() ? std::string() : options.inputs.front();
  const std::string outputName = options.outputs.empty() ? std::string() : options.outputs.front();
  if (options.verbose) {
    std::cerr << "Bit-Pack Tolkaview Database\n" << (options.pack ? "Pack" : "Unpack") << " mode selected\n";
  }
  size_t inputSize = 0, outputSize = 0;
  if (options.pack) {
    std::string text;
    if (inputPath.empty()) {
      text = readStandardInput();
    } else {
      try {
        text = readFile(inputPath);
      } catch (const std::exception& e) {
        // Packing nothing would replace the active tables with empty ones.
        throw std::runtime_error("Error loading " + inputPath + " : " + e.what());
      }
    }
    TlkDB::logElapsed(mark, "loaded File");
    inputSize = text.size();
    // The converter gets the output folder and returns the size; no file is written here when
    // packing.
    outputSize = convertTolkaviewToPacked(options.sourceDir, inputPath, text, options.outputDir);
  } else {
    // Here inputPath is the name of a packed table, looked up in the source folder. The result is
    // the table's text together with the text of its hash.
    const auto [text, hashText] = convertPackedToTolkaview(inputPath, options.sourceDir);
    if (outputName.empty()) {
      // The hash is left out here, so that standard output holds the table alone.
      std::cout << text << std::flush;
    } else {
      const std::string path = inDirectory(options.outputDir, outputName);
      writeFile(path, text);
      // Goes beside the table and after it: -d /db_tmp with -o sources.json gives sources.json and
      // then sources.json.hash.
      writeFile(path + ".hash", hashText);
      if (options.verbose) std::cerr << "File saved to " << path << "\n";
    }
  }
  TlkDB::logElapsed(mark, "Saved File");
  if (options.verbose) {
    std::cerr << "Total: " << msSince(start) << " ms\n"
              << "Input size: " << inputSize / 1024 << "kB\n"
              << "Output size: " << outputSize / 1024 << "kB\n";
    // Input size is 0 when unpacking or when the input is empty, and dividing by it must be
    // avoided. Whole-number arithmetic: 2000 bytes packed into 500 print 25%.
    if (inputSize != 0) std::cerr << "Compression Ratio: " << outputSize * 100 / inputSize << "%\n";
  }
}

void runMatrices(const Options& options, std::chrono::steady_clock::time_point start) {
  TlkDB::TimeMark mark = start;
  if (options.verbose) {
    std::cerr << "Compact Matrices Tree for TolkaView Database\n"
              << (options.pack ? "Pack" : "Unpack") << " mode selected\n";
  }
  // Set by either branch: the size packMatrices() reports, or the one expandMatrices() returns.
  size_t size = 0;
  if (options.pack) {
    std::string text, fileName;
    // Standard input carries no file name, and only matrices.json is packed:
    // it is refused below without being read.
    if (!options.inputs.empty()) {
      const std::string& entry = options.inputs.front();
      // The matrices input is looked up under the -s folder, and only the first -i entry is read.
      const std::string path = inDirectory(options.sourceDir, entry);
      try {
        text = readFile(path);
      } catch (const std::exception& e) {
        // Packing nothing would replace the compact files with empty ones.
        throw std::runtime_error("Error loading " + path + " : " + e.what());
      }
      // The packer gets the bare name, so sub/matrices.json is passed as matrices.json. Without a
      // slash, rfind returns npos, and adding 1 wraps to 0, which keeps the whole entry.
      fileName = entry.substr(entry.rfind('/') + 1);
    }
    TlkDB::logElapsed(mark, "loaded File");
    // Returns the packed files as a list in memory. Writing them is left to writeOutputs(), so an
    // exception during packing leaves this step unreached.
    MatricesPack pack = packMatrices(fileName, text, options.outputDir);
    size = pack.size;
    // Made last, so that it appears only once the packed files are in place.
    if (!options.outputs.empty()) pack.files.push_back({options.outputs.front(), std::string()});
    writeOutputs(pack.files);
  } else {
    // Unlike packing, this takes the whole -o list, which selects the files to unpack.
    size = expandMatrices(options.sourceDir, options.outputs, options.outputDir);
  }
  TlkDB::logElapsed(mark, "Pack/Unpack total");
  if (options.verbose) std::cerr << "Total: " << msSince(start) << " ms\n" << "Output size: " << size / 1024 << "kB\n";
}

}  // namespace

int runTablesqueeze(int argc, char** argv) {
  // Taken before the options are read, so the totals printed in verbose mode cover the whole run.
  const auto start = std::chrono::steady_clock::now();
  // getopt knows short options only and would call --help an invalid option
  // before the usage.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      printUsage();
      return 0;
    }
  }
  Options options;
  int option;
  // getopt keeps its position in a global, so a second call in the same process would otherwise
  // not start from the first argument.
  optind = 1;
  // A colon marks a letter that takes a value: i, o, d, s and f do, while h, v, p and u stand
  // alone.
  while ((option = getopt(argc, argv, "hi:o:vpd:s:uf:")) != -1) {
    switch (option) {
      case 'f': options.function = optarg; break;
      // A repeated -i or -o replaces the earlier list instead of adding to it; several names go
      // into one option, separated by commas.
      case 'i': options.inputs = splitString(optarg, ','); break;
      case 'o': options.outputs = splitString(optarg, ','); break;
      case 'd': options.outputDir = optarg; break;
      case 's': options.sourceDir = optarg; break;
      case 'p': options.pack = true; break;
      // Unpacking is the default already. This matters after an earlier -p, as the last of the two
      // wins.
      case 'u': options.pack = false; break;
      case 'v': options.verbose = true; break;
      default:  // -h, and options getopt does not know
        printUsage();
        return 0;
    }
  }
  try {
    // Set before either conversion starts, because the timing switch is shared and not passed
    // along with the options.
    TlkDB::timingEnabled = options.verbose;
    if (options.function != "logicalio" && options.function != "matrices") {
      throw std::runtime_error("Function mode must be 'logicalio' or 'matrices'. Try -h for help\n");
    }
    // Checked before any input is read, so a mistyped folder ends the run early with a message
    // that names the option.
    requireFolder("-s", options.sourceDir);
    // Unpacking matrices makes its output folder.
    if (options.function == "logicalio" || options.pack) requireFolder("-d", options.outputDir);
    if (options.function == "logicalio") {
      runLogicalIO(options, start);
    } else {
      runMatrices(options, start);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace tablesqueeze
