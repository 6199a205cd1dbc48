#pragma once
// What a running processor of an IP board remembers, for the fake processor's
// stateful mode: the media sessions created on it (listed back as the
// processor lists them), a locked clock with its start-up configuration
// applied, the system parameters stored by "sysmgr_set_system_parameter",
// and the alarms of each session.
//
//   add_sender / add_receiver     each session of the array is stored under
//                                 the next session id, its streams numbered
//                                 1, 2, ...: {"session": [{"session-id", "streams": [{"id"}]}]}
//   update_sender / update_receiver  replaces the session of its "session-id"
//   session_remove {"id"}         forgets it: {"success": true, "error_string": "", "error": 0}
//   get_list_created_sessions     {"list": [sessions with "id" and "direction"]}
//   get_session_status            {"list": [{"id", "alarms"}]}
//   get_system_clock_info         "LOCKED"; get_user_notifications "startup-applied" true
//   sysmgr_get_stored_parameters  {"stored": {"ember": {"tcp-port"}, "redundancy": {"enable"}, "ethipv4": [...]}}
//   get_system_info               {"systemInfo": {"eth": [{"ipv4": the listen address}]}}
// A session the processor does not have gets {"success": false,
// "error_string": "not found", "error": -16}. Not thread-safe: its owner
// serialises the calls.
#include <cjson/cJSON.h>

#include <map>
#include <string>

#include "common/util/Utilities.h"

namespace zorvix::sim {

class ProcessorState {
 public:
  explicit ProcessorState(std::string address);

  // True when the state answers the command; `reply` is then its body.
  bool answer(const std::string& command, const std::string& payload, std::string& reply);
  // The alarms array reported for a session from now on.
  void setAlarms(long session, const std::string& alarmsJson);
  size_t sessionCount() const { return sessions_.size(); }

 private:
  std::string addSessions(const cJSON* payload, bool sender);
  std::string updateSession(const cJSON* payload, bool sender);
  std::string removeSession(const cJSON* payload);
  std::string listSessions() const;
  std::string sessionStatus() const;
  std::string storedParameters() const;
  void storeParameters(const cJSON* payload);

  std::string address_;
  long nextSession_ = 1;
  std::map<long, CJSONPtr> sessions_;  // in the list form
  std::map<long, std::string> alarms_;
  CJSONPtr stored_;  // the "stored" object
};

}  // namespace zorvix::sim
