/*
 * Drives a parameter manager with hand-built bus messages and checks three results: the requests
 * it sends, the parameters it ends up holding and the change calls it makes. The fixture wires one
 * manager to a recording sender and a recording listener, so a test offers JSON text under a verb
 * and a path, then reads the recordings or looks a parameter up by its OID text. A descriptor has
 * to come before plain values, because a value alone creates no parameter. The manager only
 * listens in: a message offered through the fixture must come back unhandled and without
 * responses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/qlp/QLPParamManager.h"

namespace {

struct SentMessage {
  unsigned verb;
  std::string path;
  std::string body;
};

class RecordingSender : public ITolkInternalMessageSender {
 public:
  // Edits a duplicate of the body, so the caller's message stays as it was. The top-level id is
  // dropped to let tests compare whole bodies as exact text.
  int sendMessage(TolkInternalMessage& message) override {
    CJSONPtr body(cJSON_Duplicate(message.getBody(), true));
    cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
    sent.push_back({message.getVerb(), message.getPath(), jsonToString(body)});
    return 0;
  }
  std::vector<SentMessage> sent;
};

struct Listener : QLPValueChangeListener {
  void valueChanged(QLPParam* p) override {
    // A parameter without a value is logged as "?", so the call is still recorded instead of
    // dereferencing null.
    calls.push_back(p->getOID().toString() + "=" + (p->getValue() ? p->getValue()->toString() : "?"));
  }
  std::vector<std::string> calls;
};

class QlpManager : public ::testing::Test {
 protected:
  QlpManager() : manager(&sender, {QLPOID("system.frameName")}) { manager.setListener(&listener); }

  // Offers the manager a message and checks that it never takes one.
  void offer(unsigned verb, const std::string& path, const std::string& body) {
    TolkInternalMessage message(verb, path, cJSON_Parse(body.c_str()));
    std::vector<std::unique_ptr<TolkInternalMessage>> responses;
    EXPECT_FALSE(manager.handleMessage(message, responses));
    EXPECT_TRUE(responses.empty());
  }

  std::string valueOf(const std::string& oid) {
    QLPParam* p = manager.getDevice().findParam(oid);
    return p && p->getValue() ? p->getValue()->toString() : "<none>";
  }

  // Sender and listener stand before the manager because it is given pointers to both: they are
  // built first and destroyed last.
  RecordingSender sender;
  Listener listener;
  QLPParamManager manager;
};

const char* kFrameNameDescriptor =
    R"({"paramDescriptor": {"frameName": {"oid": "system.frameName", "name": "Frame Name", "type": "STRING", "value": "F1"}}})";

TEST_F(QlpManager, AsksForFollowedDescriptorsPerInterestPathOnConnect) {
  // The four OIDs collapse into two requests: serial0 and serial1 share the path system, the
  // two-part form puts count under system.connection, and other.thing lies on no interest path, so
  // nothing is asked for it.
  QLPParamManager several(&sender, {QLPOID("system.serial0"), QLPOID("system.serial1"),
                                    QLPOID("system.connection", "count"), QLPOID("other.thing")});
  several.connectionStateChanged(false);
  EXPECT_TRUE(sender.sent.empty());
  several.connectionStateChanged(true);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].verb, unsigned(VERB_GET));
  EXPECT_EQ(sender.sent[0].path, "system");
  EXPECT_EQ(sender.sent[0].body, R"({"paramDescriptor":{"objectName":["serial0","serial1"]}})");
  EXPECT_EQ(sender.sent[1].path, "system.connection");
  EXPECT_EQ(sender.sent[1].body, R"({"paramDescriptor":{"objectName":["count"]}})");

  sender.sent.clear();
  manager.connectionStateChanged(true);
  ASSERT_EQ(sender.sent.size(), 1u);  // nothing follows system.connection here
  QLPParamManager none(&sender, {});
  sender.sent.clear();
  none.connectionStateChanged(true);
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(QlpManager, AValueBeforeItsDescriptorCreatesNothing) {
  offer(VERB_NOT, "system", R"({"param": {"frameName": "Early"}})");
  EXPECT_TRUE(manager.getDevice().getParams().empty());
  EXPECT_TRUE(listener.calls.empty());

  offer(VERB_RSP, "system", kFrameNameDescriptor);
  // The early value was dropped, not kept for later: the first call carries F1 from the
  // descriptor, not "Early".
  EXPECT_EQ(listener.calls, std::vector<std::string>{"system.frameName=F1"});
  QLPParam* param = manager.getDevice().findParam("system.frameName");
  ASSERT_TRUE(param);
  // The parameter reports to the manager, which passes the change on to the listener set on it.
  EXPECT_EQ(param->getListener(), &manager);

  // A notification may give the bare value or an object with a value key; both forms update the
  // parameter.
  offer(VERB_NOT, "system", R"({"param": {"frameName": "Plain"}})");
  offer(VERB_NOT, "system", R"({"param": {"frameName": {"value": "Wrapped"}}})");
  offer(VERB_NOT, "system", R"({"param": {"frameName": {"value": "Wrapped"}}})");  // unchanged: no call
  EXPECT_EQ(listener.calls,
            (std::vector<std::string>{"system.frameName=F1", "system.frameName=Plain", "system.frameName=Wrapped"}));

  // A later descriptor (after a reconnect) updates the same parameter in place.
  offer(VERB_RSP, "system", kFrameNameDescriptor);
  // The same object survives a reconnect, so a pointer obtained earlier still works.
  EXPECT_EQ(manager.getDevice().findParam("system.frameName"), param);
  EXPECT_EQ(valueOf("system.frameName"), "F1");
}

TEST_F(QlpManager, UnfollowedDescriptorsAreKeptAndReported) {
  offer(VERB_NOT, "system",
        R"({"paramDescriptor": {"ipAddress": {"oid": "system.ipAddress", "type": "STRING", "value": "10.0.0.2"}}})");
  // The fixture follows only system.frameName, yet ipAddress is stored and announced until
  // accept-all is switched off.
  EXPECT_EQ(listener.calls, std::vector<std::string>{"system.ipAddress=10.0.0.2"});

  manager.setAcceptAll(false);
  offer(VERB_NOT, "system", R"({"paramDescriptor": {"mask": {"oid": "system.mask", "type": "STRING"}}})");
  EXPECT_FALSE(manager.getDevice().findParam("system.mask"));
}

TEST_F(QlpManager, OnlyRspAndNotOnExactInterestPathsCount) {
  // The item key x differs from the OID on purpose: the last check finds the parameter under its
  // OID, not under its key.
  const std::string descriptor =
      R"({"paramDescriptor": {"x": {"oid": "system.frameName", "type": "STRING", "value": "X"}}})";
  offer(VERB_SET, "system", descriptor);
  offer(VERB_GET, "system", descriptor);
  // The paths are compared whole, so neither a longer path, a shared prefix such as systemx, nor a
  // foreign path gets through.
  offer(VERB_NOT, "system.frameName", descriptor);
  offer(VERB_NOT, "system.connection.extra", descriptor);
  offer(VERB_NOT, "systemx", descriptor);
  offer(VERB_NOT, "device", descriptor);
  EXPECT_TRUE(manager.getDevice().getParams().empty());
  offer(VERB_NOT, "system.connection", descriptor);
  EXPECT_EQ(valueOf("system.frameName"), "X");
}

TEST_F(QlpManager, DescriptorsOnTheConnectionPathKeepTheirFirstDotSplit) {
  offer(VERB_RSP, "system.connection",
        R"({"paramDescriptor": {"count": {"oid": "system.connection.count", "type": "INT32", "value": 2}}})");
  QLPParam* p = manager.getDevice().findParam("system.connection.count");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->getOID().getBase(), "system");
  EXPECT_EQ(p->getOID().getName(), "connection.count");
  // A plain value for "count" on that path names system.connection/count:
  // another OID, but the same text, which is what the device is keyed by.
  EXPECT_NE(QLPOID("system.connection", "count"), p->getOID());
  offer(VERB_NOT, "system.connection", R"({"param": {"count": 5}})");
  // The update finds the parameter by its joined text, and the stored base and name keep their
  // first-dot split instead of taking over the split of the incoming value.
  EXPECT_EQ(p->getValue()->toString(), "5");
  EXPECT_EQ(p->getOID().getBase(), "system");
  EXPECT_EQ(manager.getDevice().getParams().size(), 1u);
}

TEST_F(QlpManager, MalformedDescriptorsAndBodiesAreRefused) {
  const char* bodies[] = {
      R"({"paramDescriptor": {"frameName": {"oid": "system.frameName", "type": "INT64", "value": 1}}})",
      R"({"paramDescriptor": {"frameName": {"oid": "system.frameName", "value": "no type"}}})",
      R"({"paramDescriptor": {"frameName": {"oid": 7, "type": "STRING"}}})",
      R"({"paramDescriptor": {"frameName": {"oid": "system.", "type": "STRING"}}})",
      R"({"paramDescriptor": [{"oid": "system.frameName", "type": "STRING"}]})",
      R"({"paramDescriptor": "system.frameName"})",
      R"({"param": ["frameName"]})",
      R"({"param": {"frameName": {"type": "WHATEVER"}}})",
      R"([1, 2, 3])",
      R"("text")",
  };
  for (const char* body : bodies) offer(VERB_NOT, "system", body);
  // This message has no body at all, which the manager must survive just like the wrong JSON
  // shapes above.
  TolkInternalMessage noBody(VERB_NOT, "system");
  std::vector<std::unique_ptr<TolkInternalMessage>> responses;
  EXPECT_FALSE(manager.handleMessage(noBody, responses));
  EXPECT_TRUE(manager.getDevice().getParams().empty());
  EXPECT_TRUE(listener.calls.empty());
}

TEST_F(QlpManager, AnItemNamingAKnownOidUpdatesItInsteadOfReplacingIt) {
  offer(VERB_RSP, "system", kFrameNameDescriptor);
  QLPParam* param = manager.getDevice().findParam("system.frameName");
  // An item with its own oid is matched by that OID; the key alias is not used and creates no
  // second parameter.
  offer(VERB_NOT, "system",
        R"({"param": {"alias": {"oid": "system.frameName", "type": "STRING", "value": "ViaAlias"}}})");
  EXPECT_EQ(manager.getDevice().findParam("system.frameName"), param);
  EXPECT_EQ(param->getValue()->toString(), "ViaAlias");
}

}  // namespace
