// The database's "connectionPoints.json" and a manager's container file, as
// the bridge reads them on becoming active: the container loaded, the
// points of the database file read and added, the external routers
// attached to the points they name, and everything written back as JSON.
// The input is both files at once. Its points get a connection that opens
// no link, so no input makes the fuzzer connect anywhere or open a device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/Log.h"
#include "protobridge/daemon/RouterConfig.h"
#include "protoframework/ThirdPartyConnectionManager.h"
#include "protoframework/testing/TestProtocol.h"

namespace {

using protoframework::testing::TestProtocolConnection;

class Unlinked : public TestProtocolConnection {
 public:
  Unlinked() : TestProtocolConnection(nullptr, nullptr) { setFollows(false); }
  int start() override { return 0; }
};

class Manager : public ThirdPartyConnectionManager {
 public:
  explicit Manager(std::vector<DeviceConnectionDetails> routers)
      : ThirdPartyConnectionManager("fuzz", TestProtocolConnection::kType, nullptr, nullptr, std::move(routers)) {}
  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json) override {
    auto point = std::make_unique<Unlinked>();
    if (point->loadFromJSON(json) != 0) return nullptr;
    return point;
  }
  bool startConnectionPoints() override { return true; }

  // Every point removed, so each input starts from none.
  void clearPoints() {
    std::lock_guard<std::mutex> lock(pointsMutex_);
    while (!points_.empty()) removeConnectionPointLocked(points_.begin()->second.get());
  }
};

// A scratch frame root for the process, removed at exit. The log lines of
// bad input go nowhere: a syslog round per line would be most of the run.
const std::string& scratchRoot() {
  static const std::string root = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    // In memory where there is a tmpfs: two files are rewritten per input.
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string name = base + "/connection-points-fuzz.XXXXXX";
    if (mkdtemp(name.data()) == nullptr) std::abort();
    const std::string made = name;
    setenv("ZORVIX_ROOT", made.c_str(), 1);
    std::filesystem::create_directories(made + "/db");
    std::filesystem::create_directories(made + "/zelk/etc/active_connectionPoint");
    std::atexit([] { std::filesystem::remove_all(std::getenv("ZORVIX_ROOT")); });
    return made;
  }();
  return root;
}

// Two external routers on the points "ext1" and "ext2".
std::vector<DeviceConnectionDetails> routers() {
  static const std::vector<DeviceConnectionDetails> made = [] {
    std::vector<DeviceConnectionDetails> list;
    std::string error;
    parseRouterFile(R"({"Router": [
        {"Config": {"type": "HD", "name": "A", "deviceid": "ext1", "firstoutput": 1, "lastoutput": 8,
                    "firstinput": 1, "lastinput": 8, "level": 1}},
        {"Config": {"type": "SD", "name": "B", "deviceid": "ext2", "firstoutput": 1, "lastoutput": 16,
                    "firstinput": 1, "lastinput": 4, "level": 2}}]})",
                    list, error);
    return list;
  }();
  return made;
}

void writeHostFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = scratchRoot();
  writeHostFile(root + "/db/connectionPoints.json", data, size);
  writeHostFile(root + "/zelk/etc/active_connectionPoint/fuzzConnectionPointMgr.json", data, size);

  // One manager for the run: a fresh one per input would start and join its
  // cleanup thread every time, which is most of the cost. Its points are
  // cleared per input; its server entries are whatever the inputs left.
  static Manager manager(routers());
  manager.clearPoints();
  manager.load();
  std::vector<std::unique_ptr<ConnectionPoint>> points = manager.readConnectionPointsFile("/db/connectionPoints.json");
  manager.addConnectionPoints(points);
  manager.attachRouters();
  CJSONPtr json(manager.toJSON());
  CJSONPtr servers(manager.getServerConnectionPointsJSON());
  CJSONPtr devices(manager.getDeviceConnectionsJSON(false));
  return 0;
}
