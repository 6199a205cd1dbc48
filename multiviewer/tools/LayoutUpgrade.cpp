/*
 * Rewrites stored JSON layouts in place: upgradeLayoutsDir gathers the names, upgradeLayoutFile
 * reads and writes one file, and upgradeLayoutText converts its text in memory. The upgrade steps
 * edit one shared cJSON tree in turn, and compact printouts taken before and after the first three
 * decide whether there is anything to write. clearLabelBackgrounds runs after that decision, so
 * its edits alone cause no rewrite. Problems are reported per file, and the rest of the folder is
 * still processed.
 */
#include "multiviewer/tools/LayoutUpgrade.h"

#include <cjson/cJSON.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace zorvix::mvtools {

namespace {

// Frees the whole tree on each return path. Items attached to the tree belong to it and must not
// be freed on their own.
struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Gives the first member of that exact name, or null. The cJSON type tests answer false for null,
// so callers pass the result straight on.
cJSON* member(const cJSON* object, const char* key) { return cJSON_GetObjectItemCaseSensitive(object, key); }

// Puts `item` under `key`: in place of a member of that name, else at the end.
void setMember(cJSON* object, const char* key, cJSON* item) {
  if (member(object, key) != nullptr) {
    // Replacing frees the old item, so a pointer got earlier from member() for this key must not
    // be used afterwards.
    cJSON_ReplaceItemInObjectCaseSensitive(object, key, item);
  } else {
    cJSON_AddItemToObject(object, key, item);
  }
}

bool isNumber(const cJSON* item, double value) { return cJSON_IsNumber(item) && item->valuedouble == value; }

bool startsWith(const cJSON* item, const char* prefix) {
  return cJSON_IsString(item) && std::strncmp(item->valuestring, prefix, std::strlen(prefix)) == 0;
}

// The objects of the layout's array `key` (none when it is not an array).
std::vector<cJSON*> objectsOf(const cJSON* layout, const char* key) {
  // The pointers are borrowed from the layout. They stay valid while a step changes members inside
  // these objects, since the array itself is not altered.
  std::vector<cJSON*> objects;
  const cJSON* array = member(layout, key);
  if (!cJSON_IsArray(array)) return objects;
  cJSON* item = nullptr;
  cJSON_ArrayForEach(item, array) {
    if (cJSON_IsObject(item)) objects.push_back(item);
  }
  return objects;
}

constexpr int kScalerBOffset = 518;

// cJSON allocates the text, so it is copied and released here. No value means the printing failed,
// which callers must keep apart from "no change".
std::optional<std::string> printed(const cJSON* json, bool formatted) {
  char* text = formatted ? cJSON_Print(json) : cJSON_PrintUnformatted(json);
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  cJSON_free(text);
  return copy;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void upgradeScalers(cJSON* layout, std::string& warnings) {
  // Only the presence of the mark counts, so a mark holding false also ends the step.
  if (member(layout, "use1v2PipNums") != nullptr) return;
  const cJSON* uuid = member(layout, "uuid");
  if (cJSON_IsString(uuid)) warnings += std::string("Warning - found string uuid value ") + uuid->valuestring + "\n";
  // A layout without a version does not gain one.
  if (member(layout, "version") != nullptr) setMember(layout, "version", cJSON_CreateNumber(200));

  bool added = false;
  if (member(layout, "scalerA") == nullptr) {
    cJSON_AddItemToObject(layout, "scalerA", cJSON_CreateString("480x270"));
    added = true;
  }
  if (member(layout, "scalerB") == nullptr) {
    cJSON_AddItemToObject(layout, "scalerB", cJSON_CreateString("960x540"));
    added = true;
  }
  const std::vector<cJSON*> pips = objectsOf(layout, "pip");
  // PiPs are assigned anew only when a scaler was missing; with both present, their existing
  // offsets are kept and no mark is set.
  if (added) {
    bool usedA = false;
    bool usedB = false;
    for (cJSON* pip : pips) {
      // Only exactly 960 by 540 goes to scaler B, with offset 518. Another size, such as 480 by
      // 270, or a missing width or height goes to scaler A with offset 0.
      const bool onB = isNumber(member(pip, "width"), 960) && isNumber(member(pip, "height"), 540);
      while (member(pip, "scalerOffset") != nullptr) cJSON_DeleteItemFromObjectCaseSensitive(pip, "scalerOffset");
      // Adding appends without looking for the name, hence the loop above: it removes duplicates
      // too, leaving exactly one scalerOffset.
      cJSON_AddItemToObject(pip, "scalerOffset", cJSON_CreateNumber(onB ? kScalerBOffset : 0));
      (onB ? usedB : usedA) = true;
    }
    setMember(layout, "scalerAUsed", cJSON_CreateBool(usedA));
    setMember(layout, "scalerBUsed", cJSON_CreateBool(usedB));
    setMember(layout, "use1v2PipNums", cJSON_CreateTrue());
  }
  for (cJSON* pip : pips) {
    cJSON* border = member(pip, "border");
    if (!cJSON_IsObject(border)) continue;
    const cJSON* tally = member(border, "tally");
    // A tally of 1 gives a fully transparent border; 0, a missing tally or one that is not a
    // number gives opaque white.
    const bool tallied = cJSON_IsNumber(tally) && tally->valuedouble != 0;
    setMember(border, "color", cJSON_CreateString(tallied ? "rgba(0, 0, 0, 0)" : "rgba(255, 255, 255, 1)"));
  }
}

void upgradePipGroupLabels(cJSON* layout) {
  for (cJSON* label : objectsOf(layout, "label")) {
    if (!startsWith(member(label, "group"), "pipGroup")) continue;
    const cJSON* text = member(label, "text");
    const cJSON* type = member(label, "type");
    std::string newType;
    if (cJSON_IsString(text)) {
      // Applies to a label whose type is missing or already text; a numeric type overrides it
      // below.
      newType = startsWith(text, "PiP Source Unassigned") ? "3" : "1";
    } else if (!cJSON_IsNumber(type)) {
      continue;  // no text to go by: the label keeps its type
    }
    // A numeric type is carried over as its own digits, so 2 becomes "2" whatever the label's text
    // says.
    if (cJSON_IsNumber(type)) newType = std::to_string(type->valueint);
    // A missing type is added, while a boolean, null, array or object is left as it is. The text
    // is built before setMember frees the old item that `type` points to.
    if (type == nullptr || cJSON_IsString(type) || cJSON_IsNumber(type)) {
      setMember(label, "type", cJSON_CreateString(newType.c_str()));
    }
  }
}

void upgradeBorderColours(cJSON* layout) {
  for (cJSON* pip : objectsOf(layout, "pip")) {
    cJSON* border = member(pip, "border");
    if (!cJSON_IsObject(border) || !isNumber(member(border, "tally"), 1)) continue;
    // The spelling must match, spaces included. In a layout that arrived without the mark,
    // upgradeScalers has already recoloured the borders, so this finds its colour only in layouts
    // marked beforehand.
    if (!startsWith(member(border, "color"), "rgba(50,20,255,0.5)")) continue;
    setMember(border, "color", cJSON_CreateString("rgba(0,0,0,0)"));
  }
}

void clearLabelBackgrounds(cJSON* layout) {
  for (cJSON* label : objectsOf(layout, "label")) {
    cJSON* background = member(label, "background");
    // The tally only has to be a number; 0 qualifies as well.
    if (!cJSON_IsNumber(member(label, "tally")) || !cJSON_IsObject(background)) continue;
    if (!cJSON_IsString(member(background, "color"))) continue;
    setMember(background, "color", cJSON_CreateString("rgba(0,0,0,0)"));
  }
}

LayoutUpgrade upgradeLayoutText(std::string_view text) {
  LayoutUpgrade result;
  const char* end = nullptr;
  // The length is passed because a string_view need not end in a null byte. With the last argument
  // false, text after the first complete JSON value is accepted and ignored.
  Json layout(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
  if (!layout) {
    result.status = LayoutUpgrade::kParseError;
    // The stop position is used only when it lies within the input; otherwise errorAt stays empty.
    if (end != nullptr && end >= text.data() && end <= text.data() + text.size()) {
      const std::string_view rest = text.substr(static_cast<size_t>(end - text.data()));
      // At most 12 bytes are reported, cut at the first null byte.
      const std::string_view shown = rest.substr(0, 12);
      result.errorAt = std::string(shown.substr(0, shown.find('\0')));
    }
    return result;
  }
  // An array or a bare value would take the new members as array elements.
  if (!cJSON_IsObject(layout.get())) {
    result.status = LayoutUpgrade::kNotAnObject;
    return result;
  }
  // Compared as text, which tells duplicate members apart (a member-wise
  // comparison matches each name's first member only).
  const std::optional<std::string> before = printed(layout.get(), false);
  upgradeScalers(layout.get(), result.warnings);
  upgradePipGroupLabels(layout.get());
  upgradeBorderColours(layout.get());
  // Compact printing leaves out the source's whitespace, so formatting alone never counts as a
  // change. If the second printout fails, the two differ and control goes on to the check below.
  if (before && before == printed(layout.get(), false)) return result;

  clearLabelBackgrounds(layout.get());
  std::optional<std::string> out = printed(layout.get(), true);
  if (!before || !out) {
    result.status = LayoutUpgrade::kParseError;  // out of memory
    return result;
  }
  result.text = std::move(*out);
  result.status = LayoutUpgrade::kChanged;
  return result;
}

void upgradeLayoutFile(const std::string& path, const std::string& name) {
  std::printf("Parsing layout file: %s\n", name.c_str());
  const std::string base = baseName(name);
  const std::optional<std::string> text = readWholeFile(path);
  if (!text) {
    std::fprintf(stderr, errno == ENOMEM ? "Failed to allocate memory for file: %s\n" : "Failed to open file: %s\n",
                 base.c_str());
    return;
  }
  if (text->empty()) {
    std::fprintf(stderr, "Failed to determine file size: %s\n", base.c_str());
    return;
  }
  const LayoutUpgrade upgrade = upgradeLayoutText(*text);
  if (!upgrade.warnings.empty()) std::fputs(upgrade.warnings.c_str(), stdout);
  switch (upgrade.status) {
    case LayoutUpgrade::kParseError:
      std::fprintf(stderr, "Parse Error: %s\n", upgrade.errorAt.c_str());
      return;
    case LayoutUpgrade::kNotAnObject:
      std::fprintf(stderr, "Not a layout (no top-level object): %s\n", base.c_str());
      return;
    case LayoutUpgrade::kUnchanged:
      std::printf("%s: No updates made.\n", base.c_str());
      return;
    case LayoutUpgrade::kChanged:
      break;
  }
  std::printf("%s\n", upgrade.text.c_str());
  struct stat st {};
  // Keeps the permission bits of the existing file, since the replacement would not inherit them
  // by itself; 0644 serves when they cannot be read.
  const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (replaceFileAtomically(path, upgrade.text, mode) != FileWrite::kWritten) {
    std::fprintf(stderr, "Failed to write file: %s: %s\n", base.c_str(), std::strerror(errno));
    return;
  }
  std::printf("%s: Updated OK.\n", base.c_str());
}

int upgradeLayoutsDir(std::string framePath) {
  // Entry names are appended to the folder's text.
  if (framePath.empty() || framePath.back() != '/') framePath += '/';
  // hostDir is used to reach the files, framePath only to name them in messages.
  const std::string hostDir = rootedPath(framePath);
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) {
    std::perror("Couldn't open the directory");
    return 0;
  }
  // Names are collected first, so that replacing files does not disturb a directory read in
  // progress.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Both tests look anywhere in the name: "a.layout" passes, "my_orig_a.lay" does not.
    if (name.find(".lay") == std::string::npos || name.find("orig_") != std::string::npos) continue;
    struct stat st {};
    // A link is not followed: the upgrade would replace it with a file.
    if (lstat((hostDir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(name);
  }
  closedir(dir);
  // Each file reports its own failure, and none of them alters the return value.
  for (const std::string& name : names) upgradeLayoutFile(hostDir + name, framePath + name);
  return 0;
}

}  // namespace zorvix::mvtools
