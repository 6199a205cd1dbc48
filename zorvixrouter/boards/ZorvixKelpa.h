#pragma once
// The Kelpa board (board id 0xED01): one device of 18 ports (the AUX card
// ports first, then ports 1 to 16), video status scans only, no
// embedded-audio mux. Cable-driver changes are queued as on the SDI boards
// but the board has no drivers to apply them to.
#include "zorvixrouter/boards/CableDriverQueue.h"
#include "zorvixrouter/boards/ZorvixIOB.h"

namespace zorvix::boards {

class ZorvixKelpa : public ZorvixIOB {
 public:
  static constexpr uint32_t kBoardId = 0xED01;
  static constexpr uint32_t kRevision = 1011;

  // `revision` is not used: the board always reports kRevision.
  ZorvixKelpa(int lane, int hardwareSlot, const std::string& slotName, uint32_t revision,
              const BoardServices& services, const IOBSettings& settings = {});

  void scanSignalMedic(const std::string& slotName, int lane, int notify) override;
  void scanAudio(const std::string& slotName, int lane, int notify) override;
  void scanSignals(const std::string& slotName, int lane, int notify) override;
  bool isAudioMuxEnabled(int position) override;
  void setAudioMux(int hardwareSlot, int position, bool enable) override;
  int GetSDIXptIO(const PortAddress& port, int slotCount, bool& valid) override;
  int getFclInputIndex(const PortAddress& port, int lane) override;
  int GetFCLIdx(int lane, int headIndex) override;
  int getAudioBase(const PortAddress& port) override;
  void setCableDriverMute(const std::set<std::string>& headOutputs, int input, int output, int cableDriverWord,
                          bool isMultiviewerOutput, const std::string& port) override;
  void addPortStatusJSON(int flag, cJSON* json) override;
  int applyPortStatusJSON(const cJSON* json) override;

  const CableDriverQueue& cableDrivers() const { return cableDrivers_; }

 protected:
  void buildInputPortMaps() override;
  void buildOutputPortMaps() override;

 private:
  CableDriverQueue cableDrivers_;
};

}  // namespace zorvix::boards
