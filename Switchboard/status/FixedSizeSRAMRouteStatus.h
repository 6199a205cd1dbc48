#pragma once
// The route status table kept in SRAM: one word per destination and level
// (layout in RouteStatusWord.h) at word index destination * levels + level,
// from the first word of the given buffer. The store touches no word past
// destinations * levels, whatever the buffer holds beyond them (the frame
// device daemon keeps its own blocks higher up in the same partition).
//
// The words are taken as they are found; the source key sets are rebuilt
// from them, so routes made before a restart are known to the tallies.
#include <cstddef>
#include <cstdint>

#include "Switchboard/status/RouteStatus.h"

class FixedSizeSRAMRouteStatus : public RouteStatus {
 public:
  static constexpr uint32_t kDestinations = 4096;
  static constexpr uint32_t kLevels = 80;

  // `words` must be 4-byte aligned and `lengthBytes` must hold the table;
  // otherwise std::runtime_error "FixedSizeSRAMRouteStatus sram_ptr = nullptr",
  // "... sram_ptr alignment error" or "... sram_ptr size error".
  FixedSizeSRAMRouteStatus(void* words, size_t lengthBytes, uint32_t destinations = kDestinations,
                           uint32_t levels = kLevels);

  ProtectOutcome protect(const std::vector<int32_t>& destinations, const LevelMask& levels,
                         const ProtectStatusItem& item) override;
  int32_t getSource(int32_t destination, int32_t level) const override;
  bool setRoute(int32_t destination, int32_t level, int32_t source, const ProtectStatusItem& item) override;
  bool setSource(int32_t destination, const LevelMask& levels, int32_t source) override;
  bool setSources(int32_t destination, const LevelMask& levels, const std::vector<int32_t>& sources) override;
  ProtectStatusItem getProtect(int32_t destination, int32_t level) const override;
  CJSONPtr statusJSON(int32_t destination) const override;
  // 14 bits of source id.
  int32_t maxSources() const override { return 16384; }
  void getStatus(int32_t destination, RouteOperation& operation) const override;
  void getProtects(int32_t destination, RouteOperation& operation) const override;
  bool setProtect(int32_t destination, const LevelMask& levels, const ProtectStatusItem& item) override;

  // The table's size for a geometry.
  static size_t tableBytes(uint32_t destinations, uint32_t levels) {
    return static_cast<size_t>(destinations) * levels * sizeof(uint32_t);
  }

 private:
  uint32_t* word(int32_t destination, int32_t level) const {
    return words_ + static_cast<size_t>(destination) * levelCount() + static_cast<size_t>(level);
  }
  // Writes `source` into the source bits under the mutex and records it;
  // the callback to run afterwards is returned.
  Callback writeSource(int32_t destination, int32_t level, int32_t source);
  // The mask's levels below the level count, ascending.
  std::vector<int32_t> storeLevels(const LevelMask& levels) const;

  uint32_t* const words_;
};
