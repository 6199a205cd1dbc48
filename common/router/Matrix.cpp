/*
 * Converts matrix descriptions between bus JSON and fields, and keeps a table with the current
 * source of each output. The description and the table are separate objects that Matrix ties
 * together: it reads the description first, then takes the table length from numOutputs. Sources
 * enter the table through setSource or direct access, not through JSON loading.
 */
#include "common/router/Matrix.h"

#include "common/qlp/QLPNames.h"
#include "common/router/JsonReaders.h"
#include "common/util/Utilities.h"

// ---- RouterStatus -------------------------------------------------------------

int RouterStatus::loadFromJSON(const cJSON*) { return 0; }

cJSON* RouterStatus::toJSON() const {
  cJSON* array = cJSON_CreateArray();
  for (size_t i = 0; i < sources.size(); ++i) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "OID", ("out" + std::to_string(i)).c_str());
    cJSON_AddNumberToObject(object, "val", sources[i]);
    cJSON_AddItemToArray(array, object);
  }
  return array;
}

// True means the table changed, so false covers both a bad output and a repeat. On a fresh table
// of 4, (3, 7) gives true, the same call again gives false, and output 4 gives false.
bool RouterStatus::setSource(int32_t output, int32_t source) {
  if (output < 0 || static_cast<size_t>(output) >= sources.size()) return false;
  if (sources[output] == source) return false;
  sources[output] = source;
  return true;
}

// Sources already stored keep their place: {5, 6} resized to 4 becomes {5, 6, -1, -1}.
size_t RouterStatus::resize(int64_t count) {
  if (count >= 0 && count <= kMaxOutputs) sources.resize(static_cast<size_t>(count), -1);
  return sources.size();
}

// ---- MatrixInfo ---------------------------------------------------------------

int MatrixInfo::loadFromJSON(const cJSON* json) {
  // No description counts as success and leaves the fields as they are.
  if (!json) return 0;
  int result = 0;
  getStringItem(json, "type", type);
  const struct {
    const char* key;
    int32_t* field;
  } ranges[] = {{"firstOutput", &firstOutput},
                {"numOutputs", &numOutputs},
                {"firstInput", &firstInput},
                {"numInputs", &numInputs}};
  for (const auto& range : ranges) {
    if (!routerjson::readInt32(cJSON_GetObjectItemCaseSensitive(json, range.key), *range.field)) result = -1;
  }
  const cJSON* levelList = cJSON_GetObjectItemCaseSensitive(json, "level");
  if (cJSON_IsArray(levelList)) {
    int read = 0;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, levelList) {
      // Failed masks use up a place too, because the count runs over elements read. At the tenth
      // element `read` is 9 and the loop ends.
      if (read++ == kMaxLevelMasks) break;
      LevelMask mask;
      if (mask.loadFromJSON(element) != 0) {
        result = -1;
        continue;
      }
      levels.push_back(mask);
      ++numPartitions;
    }
  }
  const cJSON* partitions = cJSON_GetObjectItemCaseSensitive(json, "numPartitions");
  // An explicit number replaces the count built up from the masks above, so this must come after
  // the loop.
  if (partitions && !routerjson::readInt32(partitions, numPartitions)) result = -1;
  return result;
}

cJSON* MatrixInfo::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "type", type.c_str());
  cJSON_AddNumberToObject(object, "firstOutput", firstOutput);
  cJSON_AddNumberToObject(object, "numOutputs", numOutputs);
  cJSON_AddNumberToObject(object, "firstInput", firstInput);
  cJSON_AddNumberToObject(object, "numInputs", numInputs);
  cJSON_AddNumberToObject(object, "numPartitions", numPartitions);
  cJSON* list = cJSON_AddArrayToObject(object, "level");
  for (const auto& mask : levels) cJSON_AddItemToArray(list, mask.toJSON());
  return object;
}

std::string MatrixInfo::toMatrixListString() const {
  CJSONPtr root = makeCJSONPtr();
  cJSON* list = cJSON_AddArrayToObject(root.get(), "matrix");
  cJSON_AddItemToArray(list, toJSON());
  return jsonToString(root);
}

// ---- Matrix -------------------------------------------------------------------

Matrix::Matrix(int portSignalType)
    : info(kTolkNames[kNamesPortSignalType +
                      (portSignalType >= 0 && portSignalType < static_cast<int>(kNamesFurther)
                           ? static_cast<size_t>(portSignalType)
                           : 0)]) {}

// An out-of-range numOutputs stays in `info`, while the new status remains empty because resize
// refuses the count.
Matrix::Matrix(const MatrixInfo& description) : info(description) { status.resize(info.numOutputs); }

int Matrix::loadFromJSON(const cJSON* json) {
  int result = info.loadFromJSON(json);
  if (info.numOutputs < 0 || info.numOutputs > RouterStatus::kMaxOutputs) {
    // resize ignores a count out of range, so without this clear the table would keep the length
    // of the previous description.
    status.sources.clear();
    return -1;
  }
  status.resize(info.numOutputs);
  return result;
}
