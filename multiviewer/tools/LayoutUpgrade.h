#pragma once
// Layout files brought up to the format of the current head controller: the
// two-scaler model (scalerA, scalerB, each PiP's scalerOffset and the flags
// that mark the upgrade), PiP-group label types as text, and the transparent
// border and label-background colours. A file is rewritten only when
// something counted changed, so a second run writes nothing.
#include <string>
#include <string_view>

typedef struct cJSON cJSON;

namespace zorvix::mvtools {

// Where the web application keeps the layouts, a frame path.
constexpr const char* kLayoutsDir = "/zelk/app/tolka/node/userdata/layout/layouts/";

// The steps, each on a parsed layout object. Whether a file changed is
// decided by comparing the layout before and after the first three, so a
// step that sets what is already there changes nothing.
//
// The scaler upgrade of a layout not yet marked with "use1v2PipNums";
// `warnings` gets a line for a uuid held as a string.
void upgradeScalers(cJSON* layout, std::string& warnings);
// PiP-group labels get their type as text.
void upgradePipGroupLabels(cJSON* layout);
// The old tally border colour of PiPs becomes transparent.
void upgradeBorderColours(cJSON* layout);
// Label backgrounds with a tally become transparent; done only to a layout
// written for another reason.
void clearLabelBackgrounds(cJSON* layout);

struct LayoutUpgrade {
  enum Status { kUnchanged, kChanged, kParseError, kNotAnObject };
  Status status = kUnchanged;
  std::string text;      // kChanged: the new file (formatted JSON)
  std::string errorAt;   // kParseError: the text where parsing stopped
  std::string warnings;  // lines for stdout
};

// Every upgrade step on one layout file's text.
LayoutUpgrade upgradeLayoutText(std::string_view text);

// Upgrades one layout file (a host path; `name` is how it is reported).
void upgradeLayoutFile(const std::string& path, const std::string& name);

// Upgrades every layout file of a folder given as a frame path: regular files
// whose name holds ".lay" and not "orig_" (the backups). 0; a folder that
// cannot be opened is reported and nothing is done.
int upgradeLayoutsDir(std::string framePath);

}  // namespace zorvix::mvtools
