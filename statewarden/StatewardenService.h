#pragma once
// statewarden's service: serves the "system" device on the bus, and under a
// configurable prefix ("<prefix>.system") as a tunnelled copy, and runs the
// periodic scan of the readings.
//
// Threads: the bus client, every message and every change of the device run
// on the main loop (run()'s thread). The scan samples the hardware on the
// task service's thread and posts what it found to the main loop, so the
// device model, which has no lock, is only ever touched there.
#include <asio.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "platform/Options.h"
#include "common/async/AsyncTaskService.h"
#include "common/async/AsyncTolkInternalClient.h"
#include "statewarden/HardwareScanner.h"

class QLPParam;
class SystemState;
class TolkInternalMessage;
struct cJSON;

namespace statewarden {

struct ServiceSettings {
  std::string prefix;  // empty: no tunnelled copy
  std::string busHost = "127.0.0.1";
  int busPort = zorvix::kBusPort;
  std::chrono::milliseconds scanPeriod{1000};
};

class StatewardenService {
 public:
  static constexpr int32_t kConnID = 8;

  StatewardenService(SystemState& state, ServiceSettings settings);
  ~StatewardenService();
  StatewardenService(const StatewardenService&) = delete;
  StatewardenService& operator=(const StatewardenService&) = delete;

  // Connects, serves and scans until SIGINT, SIGTERM or SIGQUIT (or stop()).
  void run();
  // From any thread.
  void stop();

  // The handlers, public for tests that drive the service without a bus.
  void handleMessage(TolkInternalMessage& message);
  void onParamChanged(QLPParam* param);

 private:
  void onConnectionState(qmx::AsyncTolkInternalClient::ConnectionState state);
  void waitForSignals();
  void handleSystemGet(TolkInternalMessage& message, const std::string& basePath);
  void handleSystemSet(TolkInternalMessage& message, const std::string& basePath);
  void handleSystemRsp(TolkInternalMessage& message);
  void restartForNewHvkiAddress();
  // Answers one SET member; refuses network values that are not addresses.
  void setMember(TolkInternalMessage& message, const std::string& basePath, const cJSON* member);
  void send(TolkInternalMessage&& message);
  void requestControllerDetails();
  void notifyParam(const std::string& path, const char* name, const QLPParam* param);

  SystemState& state_;
  ServiceSettings settings_;
  asio::io_context io_;
  asio::signal_set signals_;
  HardwareScanner scanner_;
  std::unique_ptr<qmx::AsyncTolkInternalClient> client_;
  // Last, so that its thread has stopped before anything it uses goes away.
  qmx::AsyncTaskService tasks_;
};

}  // namespace statewarden
