/*
 * Takes a bus password from the first line of a file and places it in a login message's JSON.
 */
#include "peerlinkd/BusPassword.h"

#include <cjson/cJSON.h>

#include <fstream>

bool readPasswordFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::getline(in, out);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return !out.empty();
}

void addLoginPassword(cJSON* loginParam, const std::optional<std::string>& password) {
  if (!password) return;
  cJSON* login = cJSON_GetObjectItemCaseSensitive(loginParam, "login");
  if (!cJSON_IsObject(login)) return;
  // Removed first because cJSON's add appends without looking for the key, which would leave two
  // passwords in the object.
  cJSON_DeleteItemFromObjectCaseSensitive(login, "password");
  cJSON_AddStringToObject(login, "password", password->c_str());
}
