#pragma once
// A stand-in for the tie-line service, which lies outside the frame: a bus
// client on "device.tieline" that answers the route controller's take SETs
// ({"param": {"<destination>.<level>": "<source>", ...}}) in one of these
// modes:
//
//   ok       RSP 200 repeating every parameter;
//   status   RSP with the given status repeating every parameter;
//   wrong    RSP 200 with every value changed (the takes stay unanswered);
//   silent   no answer;
//   forward  each parameter becomes an output-to-input port pair of the
//            device that owns the destination's port on that level (looked
//            up in the "port" column Switchboard serves on "db"), sent as a
//            SET on "device.<device>" in the router device form; the
//            device's answers make the answer to Switchboard: pairs the
//            device reports applied (its NOT) get 200 unless its RSP's
//            "param" names them, the others the RSP's status (494 when
//            that is 200), and parameters with no port on either side 404
//            at once.
//
// Every message is handled on the client's queue thread.
#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/client/TolkInternalClient.h"
#include "sim/tieline/TielinePortMap.h"

enum class TielineMode { kOk, kStatus, kWrong, kSilent, kForward };

struct TielineSettings {
  TielineMode mode = TielineMode::kOk;
  int status = 494;    // the answer's status in mode status
  int connID = 120;
  size_t maxPending = 10000;  // forwarded SETs awaiting their device's answer
};

// "ok", "status", "wrong", "silent", "forward"; false for anything else.
bool parseTielineMode(const std::string& text, TielineMode& mode);
const char* tielineModeName(TielineMode mode);

class TielineService : public TolkInternalClient {
 public:
  static constexpr const char* kPath = "device.tieline";

  TielineService(const std::string& host, int port, const TielineSettings& settings);
  ~TielineService() override;

  int getConnID() const override { return settings_.connID; }
  int onMessage(TolkInternalMessage& message) override;
  // Prints the ready line; in forward mode asks for the port map.
  void onConnectionStateChanged(int state, const std::string& reason) override;

  // Forward mode: both port tables have arrived.
  bool portMapLoaded() const { return loadedTables_.load() >= 2; }

 private:
  struct Pair {
    std::string output;
    std::string input;
    std::string name;
    std::string value;
    bool applied = false;
  };
  struct Forwarded {
    std::string device;
    int32_t requester = 0;
    std::string requestID;
    std::vector<Pair> pairs;
    // Positions in `pairs` by output and input, so that a notice of a
    // thousand pairs is not matched against each pair in turn.
    std::unordered_map<std::string, std::vector<size_t>> byPorts;
  };
  static std::string portsKey(const std::string& output, const std::string& input) {
    return output + '\0' + input;
  }

  void handleTake(TolkInternalMessage& set);
  void forward(TolkInternalMessage& set, const cJSON* param);
  void handleDeviceNotice(const std::string& device, TolkInternalMessage& notice);
  void handleDeviceAnswer(TolkInternalMessage& answer);
  void requestPortMap();
  void answerTake(int32_t requester, const std::string& requestID, int status, cJSON* param);

  const TielineSettings settings_;
  TielinePortMap ports_;
  std::atomic<int> loadedTables_{0};
  std::vector<std::string> portMapRequests_;
  std::map<std::string, Forwarded> pending_;  // by the forwarded SET's id
  std::deque<std::string> pendingOrder_;
};
