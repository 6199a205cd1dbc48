/*
 * Looks up this controller's label by its MAC address and keeps the device name file in step with
 * it. An empty string stands for "no label" between the two functions: the lookup returns it on
 * each failure, and the writer then leaves the file alone.
 */
#include "statewarden/DeviceLabel.h"

#include <exception>

#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

using zorvix::zlog;

namespace statewarden {

namespace {

constexpr size_t kMaxLabelLength = 255;

// The limit is in bytes, and bytes from 0x80 up pass, so UTF-8 text is accepted.
bool isOneLineOfText(const std::string& s) {
  if (s.size() > kMaxLabelLength) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Without a line end, find gives npos and the whole text is returned.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string findDeviceLabel() {
  const std::string mac = getHostMacText();
  if (mac.empty()) return std::string();
  std::string text;
  try {
    text = readTextFile(kDeviceLabelsPath, true);
  } catch (const std::exception&) {
    return std::string();
  }
  // Text that does not parse gives null, which the loop treats as an empty list.
  CJSONPtr labels(cJSON_Parse(text.c_str()));
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, labels.get()) {
    const cJSON* port = cJSON_GetObjectItemCaseSensitive(entry, "port");
    const cJSON* label = cJSON_GetObjectItemCaseSensitive(entry, "label");
    if (!cJSON_IsString(port) || !cJSON_IsString(label)) continue;
    if (std::string(port->valuestring).find(mac) == std::string::npos) continue;
    const std::string found = label->valuestring;
    // A refused label ends the search; later entries are not tried.
    if (!isOneLineOfText(found)) {
      zlog(LOG_ERR, "Device label for %s is not one line of text; ignored\n", mac.c_str());
      return std::string();
    }
    return found;
  }
  return std::string();
}

void syncDeviceNameFile(const std::string& label) {
  if (label.empty()) return;
  std::string old;
  try {
    old = firstLine(readTextFile(kDeviceNamePath, true));
  } catch (const std::exception&) {
    // An unreadable file counts as an empty name, which differs from the label, so a write
    // follows.
    old.clear();
  }
  if (old == label) return;
  if (zorvix::replaceFileAtomically(zorvix::rootedPath(kDeviceNamePath), label) !=
      zorvix::FileWrite::kWritten) {
    zlog(LOG_ERR, "Cannot write %s: %m\n", kDeviceNamePath);
    return;
  }
  zlog(LOG_INFO, "*DEBUG* Update UI Device Name: old[%s] new[%s]\n", old.c_str(), label.c_str());
}

}  // namespace statewarden
