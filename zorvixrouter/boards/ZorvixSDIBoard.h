#pragma once
// The HD-BNC copper and SFP I/O boards, which are the same board to the
// software: three devices of six ports each (ports 16 to 1 and the AUX card
// ports), status scans of every port, the embedded-audio mux bits and the
// cable-driver mutes of the outputs. ZorvixHDIO and ZorvixSFP differ only in
// their type, names and status array.
#include "zorvixrouter/boards/CableDriverQueue.h"
#include "zorvixrouter/boards/ZorvixIOB.h"

namespace zorvix::boards {

class ZorvixSDIBoard : public ZorvixIOB {
 public:
  // Mux position of an output: out[n] 16 - n, AUXB-out[1] 16, AUXA-out[1] 17.
  static constexpr int kAuxAMuxPosition = 17;
  static constexpr int kAuxBMuxPosition = 16;

  void scanSignalMedic(const std::string& slotName, int lane, int notify) override;
  void scanAudio(const std::string& slotName, int lane, int notify) override;
  void scanSignals(const std::string& slotName, int lane, int notify) override;
  bool isAudioMuxEnabled(int position) override;
  void setAudioMux(int hardwareSlot, int position, bool enable) override;
  int GetSDIXptIO(const PortAddress& port, int slotCount, bool& valid) override;
  int getFclInputIndex(const PortAddress& port, int lane) override;
  int GetFCLIdx(int lane, int headIndex) override;
  int getAudioBase(const PortAddress& port) override;
  void updateSDICableDrivers(int lane) override;
  void setCableDriverMute(const std::set<std::string>& headOutputs, int input, int output, int cableDriverWord,
                          bool isMultiviewerOutput, const std::string& port) override;
  void addPortStatusJSON(int flag, cJSON* json) override;
  int applyPortStatusJSON(const cJSON* json) override;

  const CableDriverQueue& cableDrivers() const { return cableDrivers_; }

 protected:
  struct Kind {
    int boardType;
    const char* typeName;
    const char* className;
    const char* statusArray;
  };
  ZorvixSDIBoard(const Kind& kind, int lane, int hardwareSlot, const std::string& slotName, uint32_t revision,
                 const BoardServices& services, const IOBSettings& settings);

  void buildInputPortMaps() override;
  void buildOutputPortMaps() override;

 private:
  static IOBoardRecord record(const Kind& kind, int lane, int hardwareSlot, const std::string& slotName,
                              uint32_t revision);
  // Device and bit of a mux position 0..17; false out of range.
  static bool muxPosition(int position, int& device, int& bit);

  const char* className_;
  const char* statusArray_;
  CableDriverQueue cableDrivers_;
};

}  // namespace zorvix::boards
