#pragma once
// Tallies: the on-air indications of a display. `TallyId` is a 32-bit display
// id that is also written as two 16-bit halves ("high:low"); `TallyStatus`
// keeps the latest tally of every display and remembers which changed.
#include <cjson/cJSON.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

class TallyId {
 public:
  explicit TallyId(uint32_t value);
  // "high:low", or one number in C notation (decimal, 0x hex, 0 octal); the
  // given text is kept as the colon text.
  explicit TallyId(const std::string& text);
  virtual ~TallyId() = default;

  // Recomputes high, low and both texts from `value`; the id is not changed.
  void setValue(uint32_t value);
  void set(uint32_t high, uint32_t low);
  // "high:low" gives id (high << 16) | (low & 0xFFFF); otherwise the text read
  // as one unsigned 32-bit number (0 when it is none), with low = id and
  // high = 0. Only the numeric text is rewritten.
  void parse(const std::string& text);

  uint32_t id = 0;
  uint32_t high = 0;
  uint32_t low = 0;
  std::string colonText;
  std::string numericText;
};

struct TallyRecord {
  int32_t version = 0;
  int32_t logicTally[4] = {0, 0, 0, 0};
  int32_t colorTally[3] = {0, 0, 0};
  bool operator==(const TallyRecord& o) const;
};

// Shared between the bus thread (updates) and the daemon's readers. Lock
// order: text mutex before tally mutex, never the other way.
class TallyStatus {
 public:
  TallyStatus() = default;
  virtual ~TallyStatus() = default;

  // Reads {"tally": [item, ...]}; an item needs a "displayID" that is an
  // unsigned 32-bit number (others are skipped). Returns the items read.
  int updateFromJSON(const cJSON* body);
  // The unformatted JSON text of the display's last item, or empty.
  std::string getTallyJSON(uint32_t displayId) const;
  std::set<uint32_t> getChangedIds() const;
  void clearChanged();

  TallyRecord getTally(uint32_t displayId) const;
  void setTally(uint32_t displayId, const TallyRecord& record);
  TallyRecord getLocalTally(uint32_t displayId) const;
  void setLocalTally(uint32_t displayId, const TallyRecord& record);
  void clearLocalTallies();

  // {"tally": [item]} (takes the item), the body updateFromJSON reads.
  static cJSON* buildTallyParam(cJSON* item);

 private:
  std::map<uint32_t, std::string> texts_;
  std::set<uint32_t> changed_;
  mutable std::mutex textMutex_;
  std::map<uint32_t, TallyRecord> tallies_;
  mutable std::mutex tallyMutex_;
  std::map<uint32_t, TallyRecord> localTallies_;
  mutable std::mutex localMutex_;
};
