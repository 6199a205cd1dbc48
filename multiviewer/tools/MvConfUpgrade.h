#pragma once
// The multiviewer configuration file brought up to the current format after a
// software update: PiP sources and destination-follow entries, once one
// number, become a number and a kind ("5 s", "87 df", "5 n"), and settings
// added since get their default lines. Nothing is written unless the whole
// conversion succeeds.
#include <string>
#include <string_view>

namespace zorvix::mvtools {

// The configuration file, a frame path.
constexpr const char* kMvConfPath = "/zelk/etc/mv.conf";

struct PipSourceConversion {
  bool ok = false;
  std::string text;   // the converted file when ok, starting with the version line
  std::string error;  // the line for stderr when not ok
};

// Converts a configuration file of the old numbering. Fails, with nothing
// converted, when the source list is missing, an entry of it is above 512, or
// a destination-follow entry is outside 513..1024 (it would turn into a
// number no follow can have).
PipSourceConversion convertPipSources(std::string_view text);

// The default lines of the settings that `text` lacks, in the order they go
// at the top of the file.
std::string missingDefaultLines(std::string_view text);

// The pieces of the old format, for checking a conversion.
//
// The number of a PiP source line: the leftmost "head<n>pip<n>.source="
// followed by digits; [start, end) are the digits.
bool findSourceNumber(std::string_view line, size_t& start, size_t& end);

// One entry of a source list: a number, a comma, a name without backslash or
// tab, and the tab that closes it.
struct ListEntry {
  std::string_view number;
  std::string_view rest;  // from the comma up to and including the tab
};

// The entries of a list text in order, each the leftmost one after the last.
class ListEntries {
 public:
  explicit ListEntries(std::string_view text) : text_(text) {}
  bool next(ListEntry& entry);

 private:
  size_t stopFrom(size_t from);

  std::string_view text_;
  size_t pos_ = 0;
  size_t stop_ = 0;
  bool haveStop_ = false;
};

// Upgrades the configuration file under the path root, reporting on stdout
// and stderr. 0 when done or when there is no file; -1 when the conversion
// failed (the file is untouched) or the new file could not be written.
int upgradeMvConf();

}  // namespace zorvix::mvtools
