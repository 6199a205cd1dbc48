/*
 * Lays out the files step by step below one root. The entry point first puts the absolute root
 * into ZORVIX_ROOT, and each step then asks whether its file is wanted before it produces any
 * text. A failure in a step becomes an exception that names the path, which ends the whole layout.
 */
#include "sim/startfiles/StartFiles.h"

#include <cJSON.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "common/util/Utilities.h"
#include "frontpaneld/FrontpaneldOptions.h"
#include "frontpaneld/menu/MenuStructure.h"
#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/wallmaster/MvConf.h"
#include "multiviewer/wallmaster/MvParams.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace zorvix::sim {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw std::runtime_error("cannot lay out " + path + ": " + why);
}

// Whether the frame path is to be written: its folder made, and no file there yet.
bool wanted(const std::string& framePath) {
  const std::string hostPath = rootedPath(framePath);
  std::error_code ec;
  fs::create_directories(fs::path(hostPath).parent_path(), ec);
  if (ec) fail(hostPath, ec.message());
  // The folder is made even when the file is then found to exist and is left alone.
  return !fs::exists(hostPath);
}

void writeFramePath(const std::string& framePath, const std::string& text) {
  if (replaceFileAtomically(rootedPath(framePath), text) != FileWrite::kWritten)
    fail(rootedPath(framePath), std::strerror(errno));
}

// wallmaster's settings at their defaults, written as wallmaster writes them
// when it finds no file.
void layOutMvConf() {
  if (!wanted(StartFilePaths::kMvConf)) return;
  clearHostMacTextCache();  // the card's name carries eth0's MAC
  param_set_current_slot(kMvSlot);
  static mv_state mv;
  register_card_params(&mv);
  // The result is checked only after the parameter store is reset, so the reset also runs when the
  // write failed and fail() throws.
  const int result = reset_mv_conf();
  param_store_reset();
  if (result != 0) fail(rootedPath(StartFilePaths::kMvConf), "the settings could not be written");
}

void layOutMenus() {
  const std::string path = frontpanel::menuFilePath(std::nullopt);
  if (!wanted(path)) return;
  if (!frontpanel::saveMenuStructureFile(path, frontpanel::buildDefaultMenuStructure()))
    fail(rootedPath(path), "the menus could not be written");
}

void layOutDefaultLayout(const std::string& hostLayout) {
  // An existing default.lay ends the step before the host's layout is opened, so a bad host path
  // goes unnoticed then.
  if (hostLayout.empty() || !wanted(StartFilePaths::kDefaultLayout)) return;
  const auto text = readWholeFile(hostLayout);
  if (!text) fail(hostLayout, std::strerror(errno));
  // cJSON_Parse gives null for malformed text and cJSON_IsObject is false for null, so the one
  // check covers both broken JSON and JSON of another kind.
  CJSONPtr layout(cJSON_Parse(text->c_str()));
  if (!cJSON_IsObject(layout.get())) fail(hostLayout, "not a JSON object");
  // Its own number would name two files; the head controller numbers a file
  // that has none.
  cJSON_DeleteItemFromObjectCaseSensitive(layout.get(), "uuid");
  // Adding to a cJSON object appends without replacing, so the old member goes first or the key
  // would stand twice.
  for (const char* key : {"name", "layout_uid"}) {
    cJSON_DeleteItemFromObjectCaseSensitive(layout.get(), key);
    cJSON_AddStringToObject(layout.get(), key, key[0] == 'n' ? "Default" : "default");
  }
  writeFramePath(StartFilePaths::kDefaultLayout, jsonToString(layout, true) + "\n");
}

}  // namespace

std::string sysClockText() {
  return "{\"sys_clocks\": [{\"id\": 1, \"name\": \"Time of day\", \"type\": \"time of day\", \"enableAlarm\": 0, "
         "\"tz\": \"\"}]}\n";
}

// When a step throws, the files finished before it stay; a repeated call keeps them and goes on
// with the rest.
void layOutStartFiles(const std::string& rootDir, const StartFileOptions& options) {
  std::error_code ec;
  const std::string root = fs::absolute(rootDir, ec).string();
  if (ec) fail(rootDir, ec.message());
  ::setenv("ZORVIX_ROOT", root.c_str(), 1);
  layOutMvConf();
  if (wanted(StartFilePaths::kSysClock)) writeFramePath(StartFilePaths::kSysClock, sysClockText());
  layOutMenus();
  layOutDefaultLayout(options.defaultLayout);
}

}  // namespace zorvix::sim
