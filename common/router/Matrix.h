#pragma once
// The matrices of a router: their input and output ranges and levels
// (`MatrixInfo`), and the current source of each output (`RouterStatus`).
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"
#include "common/router/LevelMask.h"

// One source per output, -1 for none.
class RouterStatus : public AbstractJSONBackedData {
 public:
  // A matrix description from the bus sizes the status; no router has more
  // outputs than a 16-bit output number can name, and the bound keeps a bad
  // "numOutputs" from allocating gigabytes.
  static constexpr int32_t kMaxOutputs = 65536;

  RouterStatus() = default;
  ~RouterStatus() override = default;

  // Reads nothing; the status is kept by its owner, not loaded.
  int loadFromJSON(const cJSON* json) override;
  // [{"OID": "out<index>", "val": source}, ...]
  cJSON* toJSON() const override;
  virtual std::string getObjectName() const { return "Status"; }

  // False when the output is out of range or already has that source.
  bool setSource(int32_t output, int32_t source);
  // Grows with -1 entries or shrinks; a count outside 0..kMaxOutputs changes
  // nothing. Returns the size.
  size_t resize(int64_t count);

  std::vector<int32_t> sources;
};

// A matrix description: {"type", "firstOutput", "numOutputs", "firstInput",
// "numInputs", "numPartitions", "level": [...]}.
class MatrixInfo : public AbstractJSONBackedData {
 public:
  // At most this many level masks are read from a description.
  static constexpr int kMaxLevelMasks = 9;

  MatrixInfo() = default;
  explicit MatrixInfo(const std::string& type) : type(type) {}
  ~MatrixInfo() override = default;

  // -1 when one of the four ranges is missing or not a 32-bit whole number,
  // or a level mask fails (it is skipped); the rest is still read.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // {"matrix": [this]}, unformatted.
  std::string toMatrixListString() const;

  std::string type;
  int32_t firstOutput = 0;
  int32_t firstInput = 0;
  int32_t numPartitions = 0;
  int32_t numInputs = 0;
  int32_t numOutputs = 0;
  std::vector<LevelMask> levels;
};

class Matrix : public AbstractJSONBackedData {
 public:
  // The type is the port signal type name of that index ("UNKNOWN" for 0 and
  // for an index outside the table's port signal types).
  explicit Matrix(int portSignalType);
  explicit Matrix(const std::string& type) : info(type) {}
  // The status is sized to the description's outputs.
  explicit Matrix(const MatrixInfo& description);
  ~Matrix() override = default;

  // The description's load; then the status is sized to numOutputs. A
  // numOutputs outside 0..RouterStatus::kMaxOutputs is refused (-1) and
  // leaves the status empty.
  int loadFromJSON(const cJSON* json) override;
  // The description (the status is not written).
  cJSON* toJSON() const override { return info.toJSON(); }

  MatrixInfo info;
  RouterStatus status;
};
