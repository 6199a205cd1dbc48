/*
 * Turns the text of a Router.json file into device descriptions. readRouterFile reads the file and
 * hands its text to parseRouterFile, which passes each element's "Config" to readRouterConfig and
 * appends those that read. Failures travel up as a false return with a reason: a bad element costs
 * only itself, a bad document the whole list, and readRouterFile logs that instead of passing it
 * on.
 */
#include "protobridge/daemon/RouterConfig.h"

#include <cstdio>
#include <limits>

#include "common/router/Matrix.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"

namespace {

// `error` tells a missing key from one of the wrong type; `out` is written only on success.
bool readString(const cJSON* config, const char* key, std::string& out, std::string& error) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(config, key);
  if (item == nullptr) {
    error = std::string(key) + " not found";
    return false;
  }
  if (!cJSON_IsString(item) || item->valuestring == nullptr) {
    error = std::string(key) + " is not string";
    return false;
  }
  out = item->valuestring;
  return true;
}

// Wire numbers are 1-based and must fit the matrix's 32-bit fields.
bool readNumber(const cJSON* config, const char* key, int64_t& out, std::string& error) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(config, key);
  if (!cJSON_IsNumber(item)) {
    error = std::string(key) + " not found";
    return false;
  }
  const double value = item->valuedouble;
  // The negated range makes NaN fail too. It is tested first, so the cast to int64_t only sees
  // values that fit; the comparison after it rejects fractions such as 1.5.
  if (!(value >= 1 && value <= std::numeric_limits<int32_t>::max()) || value != static_cast<int64_t>(value)) {
    error = std::string(key) + " must be > 0";
    return false;
  }
  out = static_cast<int64_t>(value);
  return true;
}

}  // namespace

bool readRouterConfig(const cJSON* config, DeviceConnectionDetails& details, std::string& error) {
  if (!cJSON_IsObject(config)) {
    error = "type not found";
    return false;
  }
  std::string type, name, deviceID;
  int64_t firstOutput = 0, lastOutput = 0, firstInput = 0, lastInput = 0, level = 0;
  if (!readString(config, "type", type, error) || !readString(config, "name", name, error) ||
      !readString(config, "deviceid", deviceID, error) || !readNumber(config, "firstoutput", firstOutput, error) ||
      !readNumber(config, "lastoutput", lastOutput, error) || !readNumber(config, "firstinput", firstInput, error) ||
      !readNumber(config, "lastinput", lastInput, error)) {
    return false;
  }
  const cJSON* levelItem = cJSON_GetObjectItemCaseSensitive(config, "level");
  if (!cJSON_IsNumber(levelItem)) {
    error = "level not found";
    return false;
  }
  // The ceiling here is that of the level mask, not the 32-bit limit of readNumber; a level above
  // it gets the same message as 0.
  if (!(levelItem->valuedouble >= 1 && levelItem->valuedouble <= LevelMask::kMaxLevels)) {
    error = "level must be > 0";
    return false;
  }
  level = static_cast<int64_t>(levelItem->valuedouble);
  // A range that ends before it starts would give the matrix a negative size.
  if (lastOutput < firstOutput) {
    error = "lastoutput must not be below firstoutput";
    return false;
  }
  if (lastInput < firstInput) {
    error = "lastinput must not be below firstinput";
    return false;
  }

  MatrixInfo matrix(type);
  // Turns an inclusive 1-based range into a 0-based start and a count: outputs 17 to 32 give
  // firstOutput 16 and numOutputs 16. Even 1 to 2147483647 gives a count that fits 32 bits.
  matrix.firstOutput = static_cast<int32_t>(firstOutput - 1);
  matrix.numOutputs = static_cast<int32_t>(lastOutput - firstOutput + 1);
  matrix.firstInput = static_cast<int32_t>(firstInput - 1);
  matrix.numInputs = static_cast<int32_t>(lastInput - firstInput + 1);
  matrix.numPartitions = 1;
  matrix.levels.push_back(LevelMask({static_cast<uint32_t>(level - 1)}));

  CJSONPtr json(cJSON_CreateObject());
  cJSON_AddStringToObject(json.get(), "connectionPoint", deviceID.c_str());
  cJSON_AddStringToObject(json.get(), "uniqueID", deviceID.c_str());
  cJSON_AddStringToObject(json.get(), "family", "3rdparty");
  cJSON_AddStringToObject(json.get(), "type", "matrix");
  cJSON_AddStringToObject(json.get(), "name", name.c_str());
  cJSON_AddItemToObject(json.get(), "details", cJSON_Parse(matrix.toMatrixListString().c_str()));
  // Reset only now that the checks have passed, so a rejected config leaves the caller's object as
  // it was.
  details = DeviceConnectionDetails();
  details.loadFromJSON(json.get());
  return true;
}

bool parseRouterFile(const std::string& text, std::vector<DeviceConnectionDetails>& routers, std::string& error) {
  CJSONPtr root(cJSON_ParseWithLength(text.data(), text.size()));
  if (!root) {
    error = "Routers JSON parse error";
    return false;
  }
  const cJSON* array = cJSON_GetObjectItemCaseSensitive(root.get(), "Router");
  if (!cJSON_IsArray(array)) {
    error = "Routers JSON parse error - Router array not found";
    return false;
  }
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, array) {
    DeviceConnectionDetails details;
    std::string reason;
    // An element without "Config" passes null here and is rejected as "type not found".
    if (!readRouterConfig(cJSON_GetObjectItemCaseSensitive(element, "Config"), details, reason)) {
      zorvix::zlog(LOG_ERR, "Error loading tolkaview router config: %s. Skipping.\n", reason.c_str());
      continue;
    }
    CJSONPtr printed(details.toJSON());
    printf("retval = %s\n", jsonToString(printed).c_str());
    routers.push_back(std::move(details));
  }
  return true;
}

std::vector<DeviceConnectionDetails> readRouterFile(const std::string& path) {
  std::vector<DeviceConnectionDetails> routers;
  std::string error;
  // The list lives outside the try, so after an exception the caller still gets the routers
  // gathered before it, or an empty list.
  try {
    if (!parseRouterFile(readTextFile(path), routers, error)) {
      zorvix::zlog(LOG_ERR, "Error loading Routers.json: %s\n", error.c_str());
    }
  } catch (const std::exception& e) {
    zorvix::zlog(LOG_ERR, "Error loading Routers.json: %s\n", e.what());
  }
  return routers;
}
