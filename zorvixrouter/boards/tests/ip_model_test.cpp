// The IP board's port and stream model, its timing records and alarms.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/testing/ScratchRoot.h"
#include "zorvixrouter/boards/IPAlarm.h"
#include "zorvixrouter/boards/NetAddress.h"
#include "zorvixrouter/boards/PTPInfo.h"
#include "zorvixrouter/boards/ZorvixEmberPort.h"
#include "zorvixrouter/boards/ZorvixIPPort.h"
#include "zorvixrouter/boards/ZorvixIPSysPTP.h"
#include "zorvixrouter/boards/ZorvixIOStream.h"

namespace {

using namespace zorvix::boards;
using zorvix::testkit::LogCapture;

// For classes whose toJSON takes no argument. The CJSONPtr owns the tree and frees it once the
// text has been made.
template <typename T>
std::string printed(const T& object) {
  return jsonToString(CJSONPtr(object.toJSON()));
}

// Streams have two forms. With withSdp set this is the one for the file, with the sdp and without
// the alarm members; otherwise the alarm members are there and the sdp is not.
std::string printed(const ZorvixIOStream& stream, bool withSdp) { return jsonToString(CJSONPtr(stream.toJSON(withSdp))); }

// Returns void because ASSERT_TRUE needs that. A failed parse leaves just this function, so the
// caller carries on with an object that was not loaded.
template <typename T>
void load(T& object, const char* json) {
  CJSONPtr tree(cJSON_Parse(json));
  ASSERT_TRUE(tree) << json;
  object.loadFromJSON(tree.get());
}

// Direction 1 makes a sender and 2 a receiver, the same numbers the port's list methods take.
std::unique_ptr<ZorvixIOStream> stream(int direction, const char* json) {
  auto s = makeIOStream(direction);
  load(*s, json);
  return s;
}

// ---- streams -------------------------------------------------------------------

TEST(IpStream, RedundancyAndLinkOffsetSetters) {
  LogCapture log;
  ZorvixSender sender;
  EXPECT_EQ(sender.getRedundant(), "none");
  EXPECT_EQ(sender.setRedundant(""), 1);  // a change even though "none" was stored
  EXPECT_EQ(sender.getRedundant(), "none");
  EXPECT_TRUE(log.contains("ZorvixIOStream : Invalid Redundancy Mode provided, setting to default value of none"));
  EXPECT_EQ(sender.setRedundant("none"), 0);
  EXPECT_EQ(sender.setRedundant("primary"), 1);

  ZorvixReceiver receiver;
  // Link offsets are held to 0 through 1000000. The return value compares the value given, before
  // clamping, with the stored one: -5 is stored as 0 and still reports a change.
  EXPECT_EQ(receiver.setLinkOffset(-5), 1);
  EXPECT_EQ(receiver.getLinkOffset(), 0);
  EXPECT_EQ(receiver.setLinkOffset(2000000), 1);
  EXPECT_EQ(receiver.getLinkOffset(), 1000000);
  EXPECT_EQ(receiver.setLinkOffset(2000000), 1);  // the given value still differs from the stored one
  // Giving the stored limit itself is no change, unlike the 2000000 above, which is clamped to the
  // same value.
  EXPECT_EQ(receiver.setLinkOffset(1000000), 0);
  EXPECT_EQ(receiver.setLinkOffset(250), 1);
}

// Signal type 2 is audio and gets L24 when the JSON names no codec; type 1 is video and keeps an
// empty one. A codec that is given wins over the default.
TEST(IpStream, LoadFillsTheCodecOfAudioOnly) {
  EXPECT_EQ(stream(1, R"({"type": 2})")->getCodec(), "L24");
  EXPECT_EQ(stream(1, R"({"type": 1})")->getCodec(), "");
  EXPECT_EQ(stream(2, R"({"type": 2, "codec": "AM824"})")->getCodec(), "AM824");
}

TEST(IpStream, JsonFormsOfReceiversAndVideoSenders) {
  auto receiver = stream(2, R"({"sessionid": "5", "streamid": "9", "portid": "slot3.in[1].sdi.ch1", "name": "rx",
                                "type": 1, "format": "1080i59.94", "transportip": "239.1.1.1", "udpport": 5004,
                                "remote-id": "r1", "enable": false, "sdp": "v=0", "timing_mode": "frame-sync",
                                "link_offset": 700, "channels": [0]})");
  // The payload type of 98 was not in the input and is the default. A receiver adds timing_mode
  // and link_offset, and has no adaptive members.
  EXPECT_EQ(printed(*receiver, false),
            R"({"sessionid":"5","streamid":"9","redundant":"none","portid":"slot3.in[1].sdi.ch1","name":"rx",)"
            R"("type":1,"format":"1080i59.94","transportip":"239.1.1.1","udpport":5004,"rtp_payload":98,"codec":"",)"
            R"("remote-id":"r1","enable":false,"timing_mode":"frame-sync","link_offset":700,"channels":[0],)"
            R"("alarmseverity":"","alarmdescription":""})");
  const std::string file = printed(*receiver, true);
  // The order of members is part of the checked form: the sdp stands right after enable.
  EXPECT_NE(file.find(R"("enable":false,"sdp":"v=0","timing_mode")"), std::string::npos) << file;
  EXPECT_EQ(file.find("alarmseverity"), std::string::npos);

  // The repeated p50 collapses and i50 comes out first because the ranges are kept in a sorted
  // set. The receiver members timing_mode and link_offset are accepted in the input but do not
  // appear in a sender's output.
  auto sender = stream(1, R"({"type": 1, "adaptive_input_ranges": ["p50", "i50", "p50"],
                              "adaptive_input_latency": 3, "timing_mode": "x", "link_offset": 5})");
  EXPECT_EQ(printed(*sender, false),
            R"({"sessionid":"","streamid":"","redundant":"none","portid":"","name":"","type":1,"format":"",)"
            R"("transportip":"","udpport":0,"rtp_payload":98,"codec":"","remote-id":"","enable":true,)"
            R"("adaptive_input_ranges":["i50","p50"],"adaptive_input_latency":3,"channels":[],)"
            R"("alarmseverity":"","alarmdescription":""})");
  // An audio sender carries neither receiver nor adaptive members.
  EXPECT_EQ(printed(*stream(1, R"({"type": 2, "channels": [2, 3]})"), true),
            R"({"sessionid":"","streamid":"","redundant":"none","portid":"","name":"","type":2,"format":"",)"
            R"("transportip":"","udpport":0,"rtp_payload":98,"codec":"L24","remote-id":"","enable":true,"sdp":"",)"
            R"("channels":[2,3]})");
}

TEST(IpStream, LoadsOfWrongTypesGiveDefaultsWithoutSurprises) {
  // A member that is present with the wrong type is reset to its empty or zero value, not kept.
  // Enable shows it: its default is true, yet the number 1 turns it off because it is not a JSON
  // boolean.
  auto s = stream(2, R"({"sessionid": 5, "streamid": 6, "udpport": "x", "rtp_payload": 1e300, "link_offset": 5e9,
                         "enable": 1, "channels": {"a": 1}, "type": "video", "codec": 7, "PORTID": "p"})");
  EXPECT_EQ(s->getSessionId(), "");
  EXPECT_EQ(s->getStreamId(), "");
  EXPECT_EQ(s->getUDPPort(), 0);
  // 1e300 does not fit an int, so it saturates at INT_MAX instead of overflowing.
  EXPECT_EQ(s->getRTPPayload(), INT_MAX);
  // 5e9 is beyond the range of an int as well, and the link offset's own limit then brings it down
  // to 1000000.
  EXPECT_EQ(s->getLinkOffset(), 1000000);
  EXPECT_FALSE(s->getEnable());
  EXPECT_TRUE(s->getChannels().empty());
  EXPECT_EQ(s->getSignalType(), 0);
  // The type was text and loaded as 0, so the stream is not audio and the L24 default does not
  // apply.
  EXPECT_EQ(s->getCodec(), "");
  EXPECT_EQ(s->getPortId(), "p");  // names match without regard to case
  // Absent members leave the fields alone; the set of ranges only grows.
  auto sender = stream(1, R"({"adaptive_input_ranges": ["a"], "udpport": 7})");
  // Adds "b" to the "a" loaded earlier and skips the 3, which is not a string. A reload therefore
  // does not remove a range.
  load(*sender, R"({"adaptive_input_ranges": ["b", 3]})");
  EXPECT_EQ(sender->getAdaptiveInputRanges(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(sender->getUDPPort(), 7);
}

TEST(IpStream, ComparisonsLogTheFirstDifference) {
  auto a = stream(2, R"({"sessionid": "5", "streamid": "1", "udpport": 1, "format": "f1", "rtp_payload": 96})");
  auto b = stream(2, R"({"sessionid": "5", "streamid": "1", "udpport": 2, "format": "f2", "rtp_payload": 97})");
  LogCapture log;
  // Format, port and payload type all differ, but the comparison stops at the first it meets, so
  // the order of the checks decides what the log says.
  EXPECT_TRUE(a->differs(*b));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ZorvixIOStream : [sid: 5] mFormat=f1->f2\n"});
  log.clear();
  // The configuration walk takes the payload type right after the signal type.
  EXPECT_TRUE(a->configurationDiffers(*b));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ZorvixIOStream : Session conf=5 query=5 | ID conf=1 query=1\n",
                             "ZorvixIOStream : mRTPPayload= 96 -> 97 | Port conf= | query=\n"}));
  // The session and stream ids agree, and the differences in port, format and payload type are no
  // part of the status for this pair.
  EXPECT_FALSE(a->statusDiffers(*b));

  // Ids are status only; a non-adaptive video format is configuration.
  auto c = stream(1, R"({"sessionid": "6", "type": 1, "format": "f1"})");
  auto d = stream(1, R"({"sessionid": "7", "type": 1, "format": "f2"})");
  EXPECT_TRUE(c->statusDiffers(*d));
  // The same pair differs in both senses: its ids are status, and the format of a video stream
  // without adaptive ranges is configuration.
  EXPECT_TRUE(c->configurationDiffers(*d));
  d->setSessionId("6");
  EXPECT_FALSE(c->statusDiffers(*d));
  // With adaptive ranges the format is status instead.
  c->setAdaptiveInputRanges({"p50"});
  d->setAdaptiveInputRanges({"p50"});
  // The formats are still f1 and f2. With ranges set on both sides, that difference moves from
  // configuration to status, so an adaptive sender whose input format changes does not look
  // reconfigured.
  EXPECT_FALSE(c->configurationDiffers(*d));
  EXPECT_TRUE(c->statusDiffers(*d));

  log.clear();
  auto e = stream(1, R"({"sessionid": "1", "adaptive_input_ranges": ["a", "b"]})");
  auto f = stream(1, R"({"sessionid": "1", "adaptive_input_ranges": ["a", "c"]})");
  // The ranges are checked from the other side: "c" is reported because this list lacks it. The
  // log joins the values without a separator, so {a, b} reads as [ab].
  EXPECT_TRUE(e->differs(*f));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ZorvixIOStream : [sid: 1] mAdaptiveSenderList list: [ab] is missing "
                                                  "value: c from other.mAdaptiveSenderList: [ac]\n"});
  f->copyFrom(*e);
  // copyFrom replaces the set of ranges, where loading JSON merely adds to it; otherwise "c" would
  // remain and the two would differ.
  EXPECT_FALSE(e->differs(*f));
}

TEST(IpStream, CopiesKeepTheirOwnKindAndAlarm) {
  auto receiver = stream(2, R"({"sessionid": "3", "type": 2, "link_offset": 40})");
  // The arguments are level, description and severity, in that order, so "major" is the level and
  // "error" is what the JSON shows as severity.
  IPAlarm alarm("major", "loss", "error", 0, "3", IPAlarm::kStreamType, 100);
  EXPECT_EQ(receiver->setAlarm(alarm), 1);
  EXPECT_EQ(receiver->setAlarm(alarm), 0);
  ZorvixSender sender;
  // Copying across directions takes over the data but leaves the target a sender with its own
  // cleared alarm. The receiver still reports its alarm afterwards.
  sender.copyFrom(*receiver);
  EXPECT_TRUE(sender.isSender());
  EXPECT_EQ(sender.getSessionId(), "3");
  EXPECT_EQ(sender.getAlarm().type(), IPAlarm::kClearedType);
  EXPECT_EQ(printed(*receiver, false).find(R"("alarmseverity":"error","alarmdescription":"loss")") != std::string::npos,
            true);
}

// ---- ports ---------------------------------------------------------------------

TEST(IpPort, JsonOfAReadyPortShowsTheLock) {
  // The port passes its id and name on to its PTP record, so both can be checked without loading
  // anything.
  ZorvixIPPort port("slot3.port1", "port1");
  EXPECT_EQ(port.getPTP().getId(), "slot3.port1");
  EXPECT_EQ(printed(port.getPTP()),
            R"({"id":"slot3.port1","name":"port1","syncinterval":-3,"announceinterval":-2,"announcetimeout":3})");
  EXPECT_EQ(jsonToString(CJSONPtr(port.toJSON(false))),
            R"({"id":"slot3.port1","name":"port1","senders":[],"receivers":[],)"
            R"("status":{"ptp_lock":0,"ptp_lock_ui":"NOT READY"}})");
  // ptp_lock in the JSON turns to 1 with this status of 0 and the text "LOCKED", and the text is
  // shown as it was given. Repeating the same pair reports no change.
  EXPECT_EQ(port.setStatus(0, "LOCKED"), 1);
  EXPECT_EQ(port.setStatus(0, "LOCKED"), 0);
  EXPECT_EQ(jsonToString(CJSONPtr(port.toJSON(false))),
            R"({"id":"slot3.port1","name":"port1","senders":[],"receivers":[],)"
            R"("status":{"ptp_lock":1,"ptp_lock_ui":"LOCKED"}})");
  // The file form leaves the status out, since the lock is a live state and not configuration.
  EXPECT_EQ(jsonToString(CJSONPtr(port.toJSON(true))), R"({"id":"slot3.port1","name":"port1","senders":[],"receivers":[]})");
}

TEST(IpPort, LoadReplacesTheListsItNames) {
  ZorvixIPPort port("slot3.port1", "port1");
  port.addStream(1, *stream(1, R"({"portid": "old"})"));
  port.addStream(2, *stream(2, R"({"portid": "kept"})"));
  // Names senders alone, so the "old" sender is replaced by these two while the receiver list
  // stays as it was.
  load(port, R"({"senders": [{"portid": "a"}, {"portid": "b", "type": 2}]})");
  ASSERT_EQ(port.getStreamCount(1), 2);
  // The stream was given type 2 and no codec, so L24 shows that streams inside a port go through
  // the same loading as single ones.
  EXPECT_EQ(port.getStream(1, 1)->getCodec(), "L24");
  EXPECT_TRUE(port.getStream(1, 0)->isSender());
  EXPECT_EQ(port.getStream(2, 0)->getPortId(), "kept");
  // A receivers member that is not a list still counts as named: the old receivers go and nothing
  // takes their place.
  load(port, R"({"receivers": {"not": "a list"}})");
  EXPECT_EQ(port.getStreamCount(2), 0);

  // What a port writes to the file loads back to the same form.
  const std::string first = jsonToString(CJSONPtr(port.toJSON(true)));
  // Starts with a different id and name, so equal output proves that these are loaded too, along
  // with the streams.
  ZorvixIPPort copy("x", "y");
  load(copy, first.c_str());
  EXPECT_EQ(jsonToString(CJSONPtr(copy.toJSON(true))), first);
}

TEST(IpPort, StreamListOperations) {
  LogCapture log;
  ZorvixIPPort port("slot3.port1", "port1");
  // addStream returns the index of the new stream within its own direction, which is why the first
  // receiver below gets 0 again.
  EXPECT_EQ(port.addStream(1, *stream(1, R"({"portid": "a", "sessionid": "1"})")), 0);
  EXPECT_EQ(port.addStream(1, *stream(1, R"({"portid": "b", "sessionid": "2"})")), 1);
  EXPECT_EQ(port.addStream(2, *stream(2, R"({"portid": "a", "sessionid": "3"})")), 0);
  // Index 2 is one past the last sender. Callers get a null pointer for an index out of range on
  // either side and have to test for it.
  EXPECT_EQ(port.getStream(1, 2), nullptr);
  EXPECT_EQ(port.getStream(1, -1), nullptr);
  // The search covers senders and receivers alike, and a session that is not listed gives null.
  EXPECT_EQ(port.findStreamBySession("3")->getPortId(), "a");
  EXPECT_TRUE(port.findStreamBySession("3")->isReceiver());
  EXPECT_EQ(port.findStreamBySession("9"), nullptr);
  // Looks in the direction given, here the senders, for the stream with the same session id as the
  // one passed in.
  EXPECT_EQ(port.findPartner(1, *stream(2, R"({"sessionid": "2"})"))->getPortId(), "b");

  auto changed = stream(1, R"({"portid": "b", "sessionid": "2", "udpport": 9})");
  // Returns 1 when the stored stream really changed, so repeating the same update gives 0. An
  // unknown port id also gives 0 and adds nothing, so the two outcomes cannot be told apart from
  // the return value.
  EXPECT_EQ(port.updateStreamByPortId(1, "b", *changed), 1);
  EXPECT_EQ(port.updateStreamByPortId(1, "b", *changed), 0);
  EXPECT_EQ(port.updateStreamByPortId(1, "zz", *changed), 0);
  // Overwrites sender 0 including its port id, so from here on both senders are called "b" and "a"
  // no longer exists.
  EXPECT_EQ(port.updateStream(1, 0, *changed), 1);
  EXPECT_EQ(port.updateStream(1, 5, *changed), 0);
  EXPECT_EQ(port.getStream(1, 0)->getUDPPort(), 9);

  EXPECT_EQ(port.deleteIOStream(3, 0), 0);
  EXPECT_TRUE(log.contains("ZorvixIPPort::deleteIOStream : Provided IOStreamType is not supported: 3"));
  // The list holds one receiver, so index 1 is out of range and nothing is deleted; index 0 then
  // succeeds.
  EXPECT_EQ(port.deleteIOStream(2, 1), 0);
  EXPECT_EQ(port.deleteIOStream(2, 0), 1);
  EXPECT_EQ(port.deleteStreamByPortId(1, "b"), 1);  // the first of the two now named "b"
  EXPECT_EQ(port.getStreamCount(1), 1);
  EXPECT_EQ(port.deleteStreamByPortId(1, "a"), 0);
}

TEST(IpPort, NetworkAndPtpCopiesReportChanges) {
  ZorvixIPPort port("slot3.port2", "port2");
  NetAddress address;
  // The upper-case ID loads as well, because member names are matched without regard to case.
  // Members not given keep their defaults, such as the error correction shown below.
  load(address, R"({"ID": "slot3.port2", "mode": 0, "ip": "10.1.1.2", "redundant": 1})");
  EXPECT_EQ(port.setNetAddress(address), 1);
  EXPECT_EQ(port.setNetAddress(address), 0);
  EXPECT_TRUE(port.isRedundant());
  EXPECT_EQ(printed(port.getNetAddress()),
            R"({"id":"slot3.port2","name":"","mode":0,"mac":"","ip":"10.1.1.2","subnet":"","redundant":1,)"
            R"("error-correction":"disabled"})");
  // A copy: changing it does not touch the port until setPTP is called, which is why that call
  // still reports a change.
  PTPInfo ptp = port.getPTP();
  EXPECT_EQ(ptp.setSyncInterval(-4), 1);
  EXPECT_EQ(port.setPTP(ptp), 1);
  EXPECT_EQ(port.setPTP(ptp), 0);
  EXPECT_EQ(port.getPTP().getSyncInterval(), -4);
}

// Begins with a single sender, A, with session and stream id 1. Every test then plays the list a
// processor reports against it and checks what the port keeps.
class IpReconcile : public ::testing::Test {
 protected:
  IpReconcile() { port.addStream(1, *stream(1, R"({"portid": "A", "sessionid": "1", "streamid": "1"})")); }
  // Returns what reconcileStreams reports as bits: 1 for a configuration change, 2 for a status
  // change, 3 for both and 0 for none. Senders and receivers go into one list, so the direction
  // has to be read from each record.
  int reconcile(std::vector<const char*> senders, std::vector<const char*> receivers = {}) {
    ZorvixIPPort::StreamList records;
    for (const char* json : senders) records.push_back(stream(1, json));
    for (const char* json : receivers) records.push_back(stream(2, json));
    return port.reconcileStreams(records);
  }
  ZorvixIPPort port{"slot3.port1", "port1"};
  LogCapture log;
};

TEST_F(IpReconcile, AStreamTheProcessorNoLongerHasIsRemoved) {
  // An empty report removes the sender, and a removal counts as both kinds of change, 1 + 2 = 3.
  // The second call finds nothing left to remove and returns 0.
  EXPECT_EQ(reconcile({}), 3);
  EXPECT_EQ(port.getStreamCount(1), 0);
  EXPECT_TRUE(log.contains("ZorvixIPPort : Sender A is not longer present on the device. removing it."));
  EXPECT_TRUE(log.contains("ZorvixIP : updateIOStream list configure and status changed"));
  EXPECT_EQ(reconcile({}), 0);
}

TEST_F(IpReconcile, ANewSessionIdIsAStatusChange) {
  // Port id and stream id match and the session alone moved from 1 to 2. The new id is stored, so
  // the same report below gives 0.
  EXPECT_EQ(reconcile({R"({"portid": "A", "sessionid": "2", "streamid": "1"})"}), 2);
  EXPECT_EQ(port.getStream(1, 0)->getSessionId(), "2");
  EXPECT_TRUE(log.contains("ZorvixIP : updateIOStream list status changed"));
  EXPECT_EQ(reconcile({R"({"portid": "A", "sessionid": "2", "streamid": "1"})"}), 0);
}

TEST_F(IpReconcile, ConfigurationChangesAndNewStreams) {
  // The UDP port goes from 0 to 5004, which is configuration alone; the ids are equal, so bit 2
  // stays clear.
  EXPECT_EQ(reconcile({R"({"portid": "A", "sessionid": "1", "streamid": "1", "udpport": 5004})"}), 1);
  EXPECT_EQ(port.getStream(1, 0)->getUDPPort(), 5004);
  EXPECT_TRUE(log.contains("Stream A | different CONFIG"));
  // A receiver reported under the same portid keeps the sender, and is added.
  EXPECT_EQ(reconcile({R"({"portid": "A", "sessionid": "1", "streamid": "1", "udpport": 5004})"},
                      {R"({"portid": "A", "sessionid": "4"})"}),
            3);
  // Streams are matched by direction as well as port id. Were the port id enough, the receiver
  // would have been merged into sender A instead of being added.
  EXPECT_EQ(port.getStreamCount(1), 1);
  ASSERT_EQ(port.getStreamCount(2), 1);
  EXPECT_EQ(port.getStream(2, 0)->getSessionId(), "4");
  EXPECT_TRUE(log.contains("Stream A is not on our list. adding it."));
}

// ---- timing and alarms ---------------------------------------------------------

TEST(IpTiming, SystemPtpDefaultsLoadAndJson) {
  ZorvixIPSysPTP ptp;
  EXPECT_EQ(printed(ptp), R"({"timingslave":1,"timingcustomptp":0,"timingprofile":2,"timingdomain":127,)"
                          R"("timingpriority1":128,"timingpriority2":128})");
  // Members that are absent keep their values: the domain stays 127 and both priorities stay 128.
  load(ptp, R"({"timingslave": 0, "timingprofile": 1})");
  EXPECT_FALSE(ptp.getTimingSlave());
  EXPECT_EQ(ptp.getTimingProfile(), 1);
  EXPECT_EQ(ptp.getTimingDomain(), 127);
  EXPECT_EQ(ptp.getPriority1(), 128);
  EXPECT_EQ(ptp.getPriority2(), 128);
  // Mixed-case names load here too, and the slave flag takes true as well as the 0 used above. A
  // custom flag of 2 does not count as on, and a domain given as text becomes 0.
  load(ptp, R"({"TimingSlave": true, "timingcustomptp": 2, "timingdomain": "x"})");
  EXPECT_TRUE(ptp.getTimingSlave());
  EXPECT_FALSE(ptp.getCustomPTP());
  EXPECT_EQ(ptp.getTimingDomain(), 0);
  ZorvixIPSysPTP other;
  EXPECT_TRUE(ptp.differs(other));
  // Profile and domain are the two fields that still differ from a fresh record: the slave flag is
  // back at its default of true and the custom flag is off. Setting both makes the records equal.
  EXPECT_EQ(other.setTimingProfile(1), 1);
  EXPECT_EQ(other.setTimingDomain(0), 1);
  EXPECT_TRUE(ptp.isEqual(other));
}

TEST(IpTiming, PtpInfoAndEmberPort) {
  PTPInfo info;
  EXPECT_EQ(printed(info), R"({"id":"","name":"","syncinterval":-3,"announceinterval":-2,"announcetimeout":3})");
  load(info, R"({"announceInterval": 1, "name": "port4"})");
  EXPECT_EQ(printed(info), R"({"id":"","name":"port4","syncinterval":-3,"announceinterval":1,"announcetimeout":3})");
  EXPECT_EQ(info.setName("port4"), 0);

  ZorvixEmberPort ember;
  EXPECT_EQ(printed(ember), R"({"emberport":9095})");
  // JSON without an emberport member leaves the port number at 9095 instead of clearing it.
  load(ember, R"({"other": 1})");
  EXPECT_EQ(ember.get(), 9095);
  load(ember, R"({"emberport": 9100})");
  EXPECT_EQ(ember.set(9100), 0);
  EXPECT_EQ(ember.set(9095), 1);
}

TEST(IpAlarms, SeverityRanksAndTheWorstOfAnId) {
  EXPECT_EQ(alarmSeverityRank("error"), 100);
  EXPECT_EQ(alarmSeverityRank("critical"), 50);
  EXPECT_EQ(alarmSeverityRank("warning"), 10);
  // Severities are matched with their exact case, so "Error" falls to the rank of 5 shared by
  // unknown and empty ones.
  for (const char* other : {"", "info", "Error", "fatal"}) EXPECT_EQ(alarmSeverityRank(other), 5) << other;

  // The clock is passed in as a function, so a test sets the time itself and never has to wait.
  AlarmManager alarms([] { return int64_t(1000); });
  auto add = [&alarms](const char* severity, const char* description, const char* id = "7") {
    alarms.addOrRefresh(IPAlarm("l", description, severity, 0, id, IPAlarm::kStreamType, 1000));
  };
  IPAlarm worst;
  // With no alarm listed for the id the output is not written, so a caller must pass in a fresh
  // record to recognise that case.
  alarms.worstFor("7", worst);
  EXPECT_EQ(worst.rank(), IPAlarm::kEmptyRank);  // untouched
  add("warning", "w");
  add("error", "e1");
  add("critical", "c");
  add("info", "i", "8");
  alarms.worstFor("7", worst);
  // The error, rank 100, beats the critical at 50 and the warning at 10, although the critical was
  // added after it.
  EXPECT_EQ(worst.description(), "e1");
  add("error", "e2");
  alarms.worstFor("7", worst);
  // Both errors rank 100; on a tie the one added later wins.
  EXPECT_EQ(worst.description(), "e2");
  // The record still holds e2 with rank 100 from id 7, yet the rank 5 alarm of id 8 replaces it.
  // What is passed in does not take part in the comparison.
  alarms.worstFor("8", worst);
  EXPECT_EQ(worst.description(), "i");

  alarms.removeFor("7");
  ASSERT_EQ(alarms.records().size(), 1u);
  EXPECT_EQ(alarms.records()[0].id(), "8");
}

TEST(IpAlarms, ExpiryAfterTheMaximumAgeAndRefresh) {
  int64_t now = 1000;
  // Captures now by reference, so later assignments to it move the manager's clock.
  AlarmManager alarms([&now] { return now; });
  alarms.addOrRefresh(IPAlarm("l", "thirty", "error", 0, "1", IPAlarm::kStreamType, 970));
  alarms.addOrRefresh(IPAlarm("l", "thirty-one", "error", 0, "2", IPAlarm::kStreamType, 969));
  // Differing only in level and time: the listed one is refreshed, not doubled.
  now = 1001;
  // The refresh takes the time from the clock, 1001, and not the 5 carried by the record. The
  // level of the listed alarm is kept as well.
  alarms.addOrRefresh(IPAlarm("other level", "thirty-one", "error", 0, "2", IPAlarm::kStreamType, 5));
  ASSERT_EQ(alarms.records().size(), 2u);
  EXPECT_EQ(alarms.records()[1].time(), 1001);
  EXPECT_EQ(alarms.records()[1].level(), "l");

  now = 1000;
  // A newly listed alarm keeps its own time, so at 1000 this one is 31 old.
  alarms.addOrRefresh(IPAlarm("l", "old", "warning", 0, "3", IPAlarm::kStreamType, 969));
  LogCapture log;
  std::vector<std::string> removed;
  // Removes what is older than the limit, not what has just reached it: 1000 - 970 = 30 stays and
  // 1000 - 969 = 31 goes. The second alarm started at 969 too, but its refresh to 1001 saves it.
  // The ids of removed alarms are handed back to the caller.
  alarms.expire(30, removed);
  EXPECT_EQ(removed, std::vector<std::string>{"3"});
  ASSERT_EQ(alarms.records().size(), 2u);
  EXPECT_EQ(alarms.records()[0].description(), "thirty");
  EXPECT_EQ(alarms.records()[1].description(), "thirty-one");
  // The count is written after the removal, so it gives the two that remain.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "AlarmManager removing alarms:  : AlarmId: 3 | severity: warning | description: old | time: 969\n",
                             "AlarmManager ACTIVE ALARMS  : count=2 \n"}));
}

TEST(IpAlarms, RecordsCompareWithoutLevelAndTimeAndMoveOutEmpty) {
  IPAlarm a("l1", "d", "error", 0, "1", IPAlarm::kStreamType, 10);
  IPAlarm b("l2", "d", "error", 0, "1", IPAlarm::kStreamType, 20);
  EXPECT_TRUE(a.isEqual(b));
  // Same level and time as the first record but another severity, so it is a different alarm.
  // Addition relies on this rule to choose between refreshing and listing anew.
  EXPECT_FALSE(a.isEqual(IPAlarm("l1", "d", "warning", 0, "1", IPAlarm::kStreamType, 10)));
  EXPECT_EQ(a.toText(), "AlarmId: 1 | severity: error | description: d | time: 10\n");
  // The move leaves the source equal to a default record, with time and rank reset too. Those are
  // checked separately below because isEqual ignores the time.
  IPAlarm moved(std::move(a));
  EXPECT_EQ(moved.id(), "1");
  EXPECT_TRUE(a.isEqual(IPAlarm()));  // NOLINT(bugprone-use-after-move): moving empties the source
  EXPECT_EQ(a.time(), 0);
  EXPECT_EQ(a.rank(), IPAlarm::kEmptyRank);
}

}  // namespace
