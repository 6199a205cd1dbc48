#pragma once
// wallmaster's settings and card as the daemon runs them, in-process: the
// store with every setting, the hub on loopback, the daemon's own hub client
// feeding the card entries, mv.conf loaded (or created) and the card server,
// all on one event loop on a thread of its own. Tests speak through sockets:
// a hub client and the card software's netstring client.
#include <cJSON.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/EventLoop.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"
#include "multiviewer/cardlib/QlpModel.h"
#include "multiviewer/cardlib/QlpServer.h"
#include "multiviewer/cardlib/testing/HubLineClient.h"
#include "multiviewer/cardlib/testing/NetstringClient.h"
#include "multiviewer/wallmaster/CardLink.h"
#include "multiviewer/wallmaster/MvConf.h"
#include "multiviewer/wallmaster/MvParams.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

namespace wallmastertest {

using zorvix::cardtest::HubLineClient;
using zorvix::cardtest::Json;
using zorvix::cardtest::NetstringClient;

// The settings alone, registered in slot 1 under a scratch root.
class Settings {
 public:
  // `mac`: the content of eth0's sysfs address file, none when empty.
  explicit Settings(const std::string& mac = "") {
    log_open("MV", 0, LOG_LOCAL6, 7);
    clearHostMacTextCache();
    zorvix::testkit::makeDirs(root.path("/zelk/etc"));
    if (!mac.empty()) root.write("/sys/class/net/eth0/address", mac);
    param_set_current_slot(kMvSlot);
    register_card_params(&mv);
  }
  ~Settings() {
    param_store_reset();
    clearHostMacTextCache();
  }
  std::string file() const { return root.exists(kMvConfPath) ? root.read(kMvConfPath) : "(no file)"; }

  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::LogCapture log;
  mv_state mv;
};

struct CardOptions {
  const char* conf = nullptr;  // mv.conf at start; none: no file
  const char* serial = nullptr;
  std::string mac = {};
};

class Card : public Settings {
 public:
  explicit Card(const CardOptions& options = {}) : Settings(options.mac) {
    if (options.serial)
      setenv("SERIAL", options.serial, 1);
    else
      unsetenv("SERIAL");
    if (options.conf) root.write(kMvConfPath, options.conf);
    loop = eventloop_new();
    mv.loop = loop;
    eventloop_set_timer(loop, 0, 10000, [](void*) {}, nullptr);  // sees quit soon
    qlp_defaults_init();
    event_comm_server_at(loop, "127.0.0.1", 0, 1);
    hubPort = event_comm_server_port();
    qlp_set_value_handlers(qlp_param_cb_handler, qlp_param_cb_handler_noisy);
    own = event_comm_connect_lines("127.0.0.1", hubPort, loop, scl_dispatch_line);
    build_card_descriptor();
    if (load_mv_conf() != 0) reset_mv_conf();
    qlp_start(loop, "127.0.0.1", 0);
    cardPort = qlp_listen_port();
    start();
  }
  ~Card() {
    stop();
    qlp_server_reset();
    event_comm_free(own);
    event_hub_reset();
    eventloop_free(loop);
    qlp_model_reset();
    card_link_reset();
    unsetenv("SERIAL");
  }

  bool ready() const { return hubPort > 0 && cardPort > 0 && own != nullptr; }

  // Runs `f` on the test's thread while the loop stands still.
  template <typename F>
  void paused(F f) {
    stop();
    f();
    start();
  }

  eventloop* loop = nullptr;
  event_comm* own = nullptr;
  int hubPort = 0;
  int cardPort = 0;

 private:
  void start() {
    eventloop_quit(loop, 0);
    thread_ = std::thread([this] { eventloop_run(loop); });
  }
  void stop() {
    eventloop_quit(loop, 1);
    if (thread_.joinable()) thread_.join();
  }
  std::thread thread_;
};

// A card message in short: "param 0x8003 readonly", "param 0x8003
// writable", "value 0x7003", "keepalive", or its type.
inline std::string summary(const cJSON* message) {
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(message, "type");
  if (!cJSON_IsString(type)) return "(no type)";
  const std::string kind = type->valuestring;
  const cJSON* payload = cJSON_GetObjectItemCaseSensitive(message, "payload");
  const cJSON* oid = cJSON_GetObjectItemCaseSensitive(payload, "oid");
  if (!cJSON_IsString(oid)) return kind;
  std::string text = kind + " " + oid->valuestring;
  if (kind == "param") text += cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(payload, "readonly")) ? " readonly" : " writable";
  return text;
}

// The marker: a query of smpte.status. Everything the lines sent before it
// caused has reached both clients once its answer has.
constexpr char kMarkerQuery[] = "smpte.status\n";
constexpr char kMarkerLine[] = "smpte.status=0";
constexpr char kMarkerValue[] = "value 0x201";

// The hub lines that came before the marker's answer; "(no marker)" last
// when it never came.
inline std::vector<std::string> linesBeforeMarker(HubLineClient& hub) {
  std::vector<std::string> lines;
  for (;;) {
    bool ok = false;
    std::string line = hub.readLine(&ok);
    if (!ok) {
      lines.push_back("(no marker)");
      return lines;
    }
    if (line == kMarkerLine) return lines;
    lines.push_back(line);
  }
}

// The card messages (in short) that came before the marker's value message.
inline std::vector<std::string> messagesBeforeMarker(NetstringClient& card) {
  std::vector<std::string> out;
  for (;;) {
    Json message = card.read();
    if (!message) {
      out.push_back("(no marker)");
      return out;
    }
    std::string s = summary(message.get());
    if (s == kMarkerValue) return out;
    out.push_back(s);
  }
}

// One line handed to the store as the hub hands it over, on the test's
// thread.
inline void hubLine(const std::string& text) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  parse_cb(nullptr, line.data(), static_cast<int>(text.size()));
}

inline std::string jsonText(const cJSON* json) {
  char* text = cJSON_PrintUnformatted(json);
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

}  // namespace wallmastertest
