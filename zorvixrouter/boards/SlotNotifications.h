#pragma once
// The bodies of the board and port parameter notifications, each sent as
// NOT "device" with key "param":
//   {"deviceSlot": {"oid", "oidParam", "id", "data"}}
// The slot forms carry an empty "oid"; the port forms the parameter address
// "params.frameslots.<slot>.ports.<portIndex>.<parameter>" (port index = port
// number - 1).
#include <string>

#include "common/util/Utilities.h"

namespace zorvix::boards {

CJSONPtr slotStringNotification(const std::string& id, const std::string& parameter, const std::string& text);
CJSONPtr slotNumberNotification(const std::string& id, const std::string& parameter, int value);
CJSONPtr portStringNotification(int slot, int portIndex, const std::string& id, const std::string& parameter,
                                const std::string& text);
CJSONPtr portNumberNotification(int slot, int portIndex, const std::string& id, const std::string& parameter,
                                int value);

}  // namespace zorvix::boards
