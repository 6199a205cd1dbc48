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
//            at once. Pairs a device has not answered within the device
//            time-out get 408 "Request Timeout". The bus client that serves
//            a device is learned from the device's own traffic; when the bus
//            announces that client gone (NOT "system" {"connection":
//            {"connID": n, "connected": false}}), the pairs it still owes are
//            answered 481 "Connection Point Disconnected" at once, and so are
//            takes for its devices until it logs in again. Takes that come
//            before the port map has arrived wait for it (a service just
//            started knows no ports yet, which is not a take's fault); the
//            map is asked for at every (re)connection, again whenever the
//            route controller logs in (it may have been away when the
//            stand-in asked, or come back with another database), and again
//            while a request stays unanswered. When
//            the stand-in's own bus connection drops, the devices' answers
//            to what it forwarded are lost with it: those pairs are answered
//            408 as soon as it is connected again.
//
// Like every bus client it sends keep-alives while the bus is silent (see
// the receive time-out of TolkInternalClient), so that the dispatcher does
// not drop it as silent while no take comes.
//
// Every message is handled on the client's queue thread; the time-outs and
// the port map's repeated requests run on a thread of their own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
  std::chrono::milliseconds deviceTimeout{2000};
  // Silence on the bus of this long counts one receive time-out; from the
  // fifth in a row a keep-alive goes out (the dispatcher drops a client
  // silent for 40 s).
  std::chrono::milliseconds receiveTimeout{1000};
  // Forward mode: a port map request unanswered this long is sent again.
  std::chrono::milliseconds portMapRetry{1000};
};

// "ok", "status", "wrong", "silent", "forward"; false for anything else.
bool parseTielineMode(const std::string& text, TielineMode& mode);
const char* tielineModeName(TielineMode mode);

class TielineService : public TolkInternalClient {
 public:
  static constexpr const char* kPath = "device.tieline";
  // The route controller, which serves the port map on "db".
  static constexpr int32_t kRouteController = 1;

  TielineService(const std::string& host, int port, const TielineSettings& settings);
  ~TielineService() override;

  int getConnID() const override { return settings_.connID; }
  int onMessage(TolkInternalMessage& message) override;
  // Prints the ready line; in forward mode asks for the port map.
  void onConnectionStateChanged(int state, const std::string& reason) override;

  // Forward mode: both port tables have arrived.
  bool portMapLoaded() const { return loadedTables_.load() == kBothTables; }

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
    std::chrono::steady_clock::time_point deadline;
    std::vector<Pair> pairs;
    // Positions in `pairs` by output and input, so that a notice of a
    // thousand pairs is not matched against each pair in turn.
    std::unordered_map<std::string, std::vector<size_t>> byPorts;
  };
  static std::string portsKey(const std::string& output, const std::string& input) {
    return output + '\0' + input;
  }

  void handleTake(TolkInternalMessage& set);
  void forward(int32_t requester, const std::string& requestID, const cJSON* param);
  // Forwards the takes that waited for the port map.
  void forwardHeld();
  // After a (re)connection: asks for the port map, and answers what was
  // forwarded on a connection that dropped.
  void takeUpConnection();
  void handleDeviceNotice(const std::string& device, TolkInternalMessage& notice);
  void handleDeviceAnswer(TolkInternalMessage& answer);
  // A NOT "system" about a bus client's login or departure.
  void handleConnectionNotice(TolkInternalMessage& notice);
  // Asks for both port tables (again); any thread.
  void requestPortMap();
  // Whether `id` is a port map request still open; the answer to it has
  // loaded `tables` (bits).
  bool portMapAsked(const std::string& id);
  void portMapAnswered(const std::string& id, int tables);
  void answerTake(int32_t requester, const std::string& requestID, int status, cJSON* param);
  // Answers a forwarded SET's take: pairs the device reported applied (and
  // `namedRefused` does not name) 200, the others `status`.
  void answerForwarded(const Forwarded& done, int status, const cJSON* namedRefused = nullptr);
  // Takes out the forwarded SETs that `owed` selects, in sending order.
  template <class Select>
  std::vector<Forwarded> takePending(Select owed);
  void expireLoop();

  static constexpr int kDestinationTable = 1;
  static constexpr int kSourceTable = 2;
  static constexpr int kBothTables = kDestinationTable | kSourceTable;

  const TielineSettings settings_;
  TielinePortMap ports_;
  std::atomic<int> loadedTables_{0};  // the tables loaded, as bits
  // Takes waiting for the port map: requester, request id, parameters.
  struct HeldTake {
    int32_t requester = 0;
    std::string requestID;
    CJSONPtr param;
  };
  std::deque<HeldTake> held_;
  // Receive thread: a connection was made before. For the message handling:
  // 1 after the first connection, 2 after a reconnection, 0 once taken up.
  bool wasConnected_ = false;
  std::atomic<int> connectedAgain_{0};
  // Queue thread only: the connID serving each device, and the connIDs the
  // bus announced gone.
  std::unordered_map<std::string, int32_t> owners_;
  std::set<int32_t> departed_;

  // The forwarded SETs and the open port map requests, shared with the
  // expiry thread.
  std::mutex pendingLock_;
  std::condition_variable pendingChanged_;
  bool stopping_ = false;
  // What the expiry thread sleeps to: max when nothing is due, min while it
  // is awake (and looks at everything before it sleeps again). A SET whose
  // deadline comes later needs no wake-up: the thread finds it when it wakes.
  std::chrono::steady_clock::time_point watchUntil_ = std::chrono::steady_clock::time_point::min();
  std::map<std::string, Forwarded> pending_;  // by the forwarded SET's id
  std::deque<std::string> pendingOrder_;      // sending order, which is deadline order
  // Ids of the port map GETs not yet answered (the latest few), the tables
  // not answered since the last request (bits), and when that went out.
  static constexpr size_t kRememberedPortMapRequests = 16;
  std::deque<std::string> portMapRequests_;
  int awaitedTables_ = 0;
  std::chrono::steady_clock::time_point portMapAsked_;
  std::thread expiry_;
};
