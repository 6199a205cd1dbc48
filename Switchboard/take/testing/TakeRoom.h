#pragma once
// The take room: a route database shaped for the cases of take execution,
// used by the take tests, the stand-in's tests and the fuzz target.
#include <string>

#include "Switchboard/take/testing/RouteDatabaseWriter.h"

namespace zorvix::testkit {

// Destinations: 1 (levels 0-3 and 7), 2 (levels 0 and 2 only), 3-5 (level 0;
// 4 and 5 follow 3 once a test sets it), 10, 20, 30, 40 (level 0 and the
// machine-control level 4). Sources 1, 2, 3, 5, 6 on levels 0-3 and 7; 10,
// 20, 30, 40 on levels 0 and 4. Devices frameA (served as "ZX-0001") and
// frameB ("ZX-0002"). Salvos 0 "Morning" (1 from 2, 2 from 3 on level 0),
// 1 "Park" (no take group), 3 "Late" (3 from 1).
inline RouteDatabase takeRoom() {
  RouteDatabase room;
  room.devices = {{"frameA", "ZX-0001"}, {"frameB", "ZX-0002"}};
  auto audio = [](const std::string& base, int ch) { return base + ".audio.ch" + std::to_string(ch); };
  auto fullRow = [&](int id, const std::string& name, const std::string& base) {
    return RouteRow{id, name, {base + ".sdi.ch0", audio(base, 0), audio(base, 1), audio(base, 2), "", "", "", audio(base, 3)}};
  };
  auto machineRow = [](int id, const std::string& name, const std::string& base) {
    return RouteRow{id, name, {base + ".sdi.ch0", "", "", "", base + ".Machine Control.ch0"}};
  };
  room.destinations = {
      fullRow(1, "Monitor 1", "frameA.slot3.out[1]"),
      RouteRow{2, "Monitor 2", {"frameA.slot3.out[2].sdi.ch0", "", "frameA.slot3.out[2].audio.ch1"}},
      RouteRow{3, "Program", {"frameB.slot4.out[3].sdi.ch0"}},
      RouteRow{4, "Program copy 1", {"frameB.slot4.out[4].sdi.ch0"}},
      RouteRow{5, "Program copy 2", {"frameB.slot4.out[5].sdi.ch0"}},
  };
  for (int id : {10, 20, 30, 40}) {
    room.destinations.push_back(machineRow(id, "VTR " + std::to_string(id), "frameA.slot5.out[" + std::to_string(id) + "]"));
  }
  for (int id : {1, 2, 3, 5, 6}) {
    room.sources.push_back(fullRow(id, "Source " + std::to_string(id), "frameA.slot1.in[" + std::to_string(id) + "]"));
  }
  for (int id : {10, 20, 30, 40}) {
    room.sources.push_back(machineRow(id, "VTR " + std::to_string(id), "frameA.slot5.in[" + std::to_string(id) + "]"));
  }
  room.levels = R"({"LogicalLevel": [
    {"name": "Video", "id": 0, "key": 0}, {"name": "Audio 1", "id": 1, "key": 1}, {"name": "Audio 2", "id": 2, "key": 2},
    {"name": "Audio 3", "id": 3, "key": 3}, {"name": "Machine", "id": 4, "key": 4}, {"name": "Audio 4", "id": 7, "key": 7}]})";
  room.salvos = R"({"logicalSalvo": [
    {"name": "Morning", "id": 0, "key": 0, "op": {"take": [{"level": [0], "status": [[1, [2]]]}, {"level": [0], "status": [[2, [3]]]}]}},
    {"name": "Park", "id": 1, "key": 1, "op": {"park": [{"level": [0], "status": [[1, [1]]]}]}},
    {"name": "Late", "id": 3, "key": 3, "op": {"take": [{"level": [0], "status": [[3, [1]]]}]}}]})";
  return room;
}

}  // namespace zorvix::testkit
