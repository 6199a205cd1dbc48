#pragma once
// The stream requests of an IP board in slot 1 ("slot1.port2") on a
// description, as on every frame kind: what they change in the port lists,
// what they echo and save, and the slot index their notifications carry
// (the frame's slot order: 0 on FR1, 2 on FR5).
#include <gtest/gtest.h>

#include <string>

#include "zorvixrouter/deviceinfo/tests/DescriptionFixture.h"

namespace zorvix::deviceinfo::testing {

inline void expectStreamTable(DeviceInfo& info, FakeFrame& frame, RecordingOwner& owner, int slotIndex = 0) {
  testkit::LogCapture log;
  auto streams = [&info](const std::string& data) {
    CJSONPtr request(
        cJSON_Parse(("{\"id\": \"slot1.port2\", \"oidParam\": \"senders\", \"data\": " + data + "}").c_str()));
    EXPECT_TRUE(request) << data;
    return info.handleSETPluffIOStreams(request.get());
  };
  auto& senders = frame.streams[{"slot1.port2", boards::ZorvixIOStream::kSender}];

  // "data" an object: nothing changes, the request is still echoed.
  EXPECT_TRUE(streams("{\"id\": \"slot1.port2\", \"operation\": \"add\", \"portid\": \"a\"}"));
  EXPECT_TRUE(log.contains("arrayObj argument is not an array"));
  EXPECT_EQ(senders.size(), 0u);
  ASSERT_EQ(owner.sent().size(), 1u);
  EXPECT_EQ(owner.sent()[0].rfind("{\"deviceSlot\":{\"id\":\"slot1.port2\",\"oidParam\":\"senders\",\"data\":{", 0), 0u)
      << owner.sent()[0];
  EXPECT_EQ(owner.saves(), 0);

  // Two adds, only the first with a codec: both streams have it.
  EXPECT_TRUE(streams("[{\"id\": \"slot1.port2\", \"operation\": \"add\", \"portid\": \"s1.out[1]\", \"success\": true,"
                      "  \"codec\": \"AM824\", \"type\": 2, \"udpport\": 5004},"
                      " {\"id\": \"slot1.port2\", \"operation\": \"add\", \"portid\": \"s1.out[2]\", \"success\": true}]"));
  ASSERT_EQ(senders.size(), 2u);
  EXPECT_EQ(senders[0]->getCodec(), "AM824");
  EXPECT_EQ(senders[1]->getCodec(), "AM824");
  EXPECT_EQ(senders[1]->getPortId(), "s1.out[2]");
  EXPECT_TRUE(log.contains("WRITE FILE REQUEST - GUI Device Info"));
  EXPECT_EQ(owner.saves(), 1);

  // A refused add adds nothing; a delete removes whatever its "success".
  EXPECT_TRUE(streams("[{\"id\": \"slot1.port2\", \"operation\": \"add\", \"portid\": \"s1.out[3]\", \"success\": false},"
                      " {\"id\": \"slot1.port2\", \"operation\": \"delete\", \"portid\": \"s1.out[1]\", \"success\": false}]"));
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0]->getPortId(), "s1.out[2]");
  EXPECT_EQ(owner.saves(), 2);
  EXPECT_EQ(owner.sent().size(), 3u);

  // What the processor reports of the stream goes out under the frame's
  // index of the slot.
  info.notifyIpStreamChange("slot1", "port2", *senders[0]);
  const std::string oid = "params.frameslots." + std::to_string(slotIndex) + ".ip_port.1.senders";
  EXPECT_EQ(owner.sent().back().rfind("{\"deviceSlot\":{\"oid\":\"" + oid + "\",\"oidParam\":\"senders\"", 0), 0u)
      << owner.sent().back();
}

}  // namespace zorvix::deviceinfo::testing
