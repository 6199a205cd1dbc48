/*
 * Reads a bus password from the first line of a file and puts it into a login's JSON.
 */
#include "common/client/BusPassword.h"

#include <cjson/cJSON.h>

#include "platform/Files.h"

bool readPasswordFile(const std::string& hostPath, std::string& out) {
  const std::optional<std::string> text = zorvix::readWholeFile(hostPath);
  if (!text) return false;
  // Without a line break find() gives npos and substr() keeps the whole text.
  out = text->substr(0, text->find('\n'));
  while (!out.empty() && out.back() == '\r') out.pop_back();
  return !out.empty();
}

void addLoginPassword(cJSON* loginParam, const std::optional<std::string>& password) {
  if (!password) return;
  cJSON* login = cJSON_GetObjectItemCaseSensitive(loginParam, "login");
  if (!cJSON_IsObject(login)) return;
  // Without this, cJSON would append a second "password" beside an existing one.
  cJSON_DeleteItemFromObjectCaseSensitive(login, "password");
  cJSON_AddStringToObject(login, "password", password->c_str());
}

zorvix::ProjectOptions::Apply passwordFileOption(std::optional<std::string>& out) {
  // out is captured by reference, so it must outlive the returned function.
  return [&out](const std::string& path, std::string& why) {
    std::string password;
    if (!readPasswordFile(path, password)) {
      why = "cannot read a password from " + path;
      return false;
    }
    out = password;
    return true;
  };
}
