// The card as the card-control software sees it: its description, the
// buttons switched off before a press reaches the hub, new PiP source
// choices, the keepalive, and a new name announced once.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <set>
#include <string>
#include <vector>

#include "multiviewer/wallmaster/tests/CardHarness.h"
#include "platform/testing/CommandRecorder.h"

namespace {

using namespace wallmastertest;
using zorvix::testkit::waitUntil;
using Lines = std::vector<std::string>;

// Checks the card through its two sockets and, for the keepalive, with a loop turned by hand. Most
// tests build a Card, whose loop runs on a thread of its own, wait until the clients are counted,
// send lines or JSON, and compare what arrives up to a marker. Card members and the model may be
// touched directly only inside paused, while that thread is stopped. The keepalive test has no
// such thread: it steps the loop itself on a fake clock. Globals filled by callbacks are reset by
// the test that uses them.
const cJSON* item(const cJSON* json, const char* name) { return cJSON_GetObjectItemCaseSensitive(json, name); }

// The payload of the device message, asked for by the software.
Json describe(NetstringClient& software) {
  EXPECT_TRUE(software.send(R"({"type":"device-request","slot":1})"));
  return software.readType("device");
}

// Returns the value as JSON text, so strings come back with their quotes, and names the member
// when it is absent, which makes a failed comparison readable.
std::string paramValue(const cJSON* device, const char* member) {
  const cJSON* p = item(item(item(device, "payload"), "params"), member);
  return p ? jsonText(item(p, "value")) : "(no " + std::string(member) + ")";
}

TEST(WallmasterCard, TheDescriptionListsEveryParameterInItsMenus) {
  // The serial number holds %s to show that it is not used as a format, and the address ends in a
  // newline as a sysfs file does; the expected texts below have no newline.
  Card card({nullptr, "S%sN-42", "00:11:22:aa:bb:cc\n"});
  ASSERT_TRUE(card.ready());
  NetstringClient software(card.cardPort);
  Json device = describe(software);
  ASSERT_TRUE(device) << "no device message";
  const cJSON* payload = item(device.get(), "payload");

  // The oids travel as hex text such as "0x7005", hence base 16. Comparing whole sets reports
  // parameters that are absent as well as ones that are not expected.
  std::set<unsigned> oids;
  for (const cJSON* p = item(payload, "params")->child; p; p = p->next)
    oids.insert(static_cast<unsigned>(std::stoul(item(p, "oid")->valuestring, nullptr, 16)));
  std::set<unsigned> expected = {0x0201, 0x0110, 0x0105, 0x0102, 0x0106, 0x010B, 0x6000, 0x6001, 0xA000, 0xB000,
                                 0x6008, 0x6002, 0x6003, 0x6004, 0x6005, 0x6007, 0x6006, 0x600A, 0x6014, 0x6030,
                                 0x6040, 0xD000, 0xD001, 0xD003, 0xA010, 0xA020, 0x6073, 0x6074, 0x6075, 0x6070,
                                 0x6060, 0x6061, 0xF001, 0xFF0B, 0xFF0D};
  // Five parameters per head sit at base plus head number, so head 3 has 0x5003, 0x7003, 0x8003,
  // 0x9003 and 0xC003.
  for (unsigned h = 0; h < kMvHeads; ++h)
    for (unsigned base : {0x5000u, 0x7000u, 0x8000u, 0x9000u, 0xC000u}) expected.insert(base + h);
  EXPECT_EQ(oids, expected);

  const cJSON* sources = item(item(payload, "params"), "_d_0x7005");
  ASSERT_TRUE(sources);
  EXPECT_STREQ(item(sources, "name")->valuestring, "PiP Sources");
  EXPECT_STREQ(item(sources, "type")->valuestring, "STRING_ARRAY");
  EXPECT_EQ(cJSON_GetArraySize(item(sources, "value")), 100);
  EXPECT_EQ(paramValue(device.get(), "_d_0x106"), "\"S%sN-42\"") << "the serial number is shown as it is";
  EXPECT_EQ(paramValue(device.get(), "_d_0xF001"), "\"00:11:22:aa:bb:cc\"");
  EXPECT_EQ(paramValue(device.get(), "_d_0x110"), "\"DO1 00:11:22:aa:bb:cc\"");
  EXPECT_EQ(paramValue(device.get(), "_d_0x10B"), "\"1.0 build unknown\"");
  EXPECT_EQ(paramValue(device.get(), "_d_0xFF0B"), "[0,1]");
  EXPECT_EQ(paramValue(device.get(), "_d_0x6060"), "8");
  EXPECT_NE(paramValue(device.get(), "_d_0x102"), "\"\"");
  // Value 1 stands for one eighth of the width and height: 240x135 times 8 is 1920x1080.
  EXPECT_NE(jsonText(item(item(item(payload, "params"), "_d_0x6060"), "constraint")).find(R"x({"name":"1/8  (240x135)","value":1})x"),
            std::string::npos);

  const cJSON* groups = item(payload, "menu-groups");
  // The unique number is 256 times the group's position plus the menu id: status gives 0 + 1 = 1,
  // config 256 + 2 = 258, and extra 512 + 1 = 513 and 512 + 2 = 514.
  EXPECT_EQ(jsonText(item(item(item(groups, "status"), "menus"), "1")),
            R"({"name":"Product","id":1,"unique":1,"hidden":true,"oids":["0x110","0x105","0x102","0x106","0x10B"]})");
  EXPECT_EQ(jsonText(item(item(item(groups, "config"), "menus"), "2")),
            R"({"name":"Product","id":2,"unique":258,"hidden":false,"oids":[]})");
  EXPECT_EQ(jsonText(item(item(item(groups, "extra"), "menus"), "1")),
            R"({"name":"Head","id":1,"unique":513,"hidden":false,"oids":["0xF001"]})");
  EXPECT_EQ(jsonText(item(item(item(groups, "extra"), "menus"), "2")),
            R"({"name":"Panel Control","id":2,"unique":514,"hidden":true,"oids":[]})");
}

TEST(WallmasterCard, WithoutSerialOrMacTheCardSaysNA) {
  // Default options leave SERIAL unset and write no address file. The address parameter then reads
  // N/A, but the card's name is still built, from an address of zeros.
  Card card;
  ASSERT_TRUE(card.ready());
  NetstringClient software(card.cardPort);
  Json device = describe(software);
  ASSERT_TRUE(device) << "no device message";
  EXPECT_EQ(paramValue(device.get(), "_d_0x106"), "\"N/A\"");
  EXPECT_EQ(paramValue(device.get(), "_d_0xF001"), "\"N/A\"");
  EXPECT_EQ(paramValue(device.get(), "_d_0x110"), "\"DO1 00:00:00:00:00:00\"");
}

TEST(WallmasterCard, AHeadsButtonsAreSwitchedOffBeforeItsApplyReachesTheHub) {
  // The file makes "0 n" the applied source of head 3, so the edit below counts as a difference.
  Card card({"head3pip0.source=0 n\n"});
  ASSERT_TRUE(card.ready());
  HubLineClient hub(card.hubPort);
  NetstringClient software(card.cardPort);
  // The hub count is 2 because the card's own hub client is one of them. Without this wait a
  // broadcast could go out before a client is accepted, and the lists below would lack it.
  ASSERT_TRUE(waitUntil([] { return qlp_client_count() == 1 && event_hub_client_count() == 2; }));

  ASSERT_TRUE(hub.send(std::string("head3pip0.source=2 s\n") + kMarkerQuery));
  EXPECT_EQ(linesBeforeMarker(hub), Lines{"head3pip0.source=2 s"});
  // Source 2 differs from the applied source, so both buttons of head 3 open up before the new
  // value itself is sent. The oids are 0x8000 + 3, 0x9000 + 3 and 0x7000 + 3.
  EXPECT_EQ(messagesBeforeMarker(software), (Lines{"param 0x8003 writable", "param 0x9003 writable", "value 0x7003"}));

  ASSERT_TRUE(software.send(R"({"type":"value","slot":1,"payload":{"oid":"0x8003","index":0,"value":1}})"));
  // Reads up to the apply line, so the next marker query shows that nothing else followed it on
  // the hub.
  EXPECT_TRUE(hub.waitForLine("head3.apply=1"));
  ASSERT_TRUE(hub.send(kMarkerQuery));
  EXPECT_EQ(linesBeforeMarker(hub), Lines{});
  // The order is the point: the software sees both buttons locked before the press comes back as a
  // value, which leaves no moment for a second press on an open button.
  EXPECT_EQ(messagesBeforeMarker(software), (Lines{"param 0x8003 readonly", "param 0x9003 readonly", "value 0x8003"}));

  // The apply made "2 s" the applied source; a new edit is pending again.
  ASSERT_TRUE(hub.send(std::string("head3pip0.source=3 s\n") + kMarkerQuery));
  EXPECT_EQ(linesBeforeMarker(hub), Lines{"head3pip0.source=3 s"});
  EXPECT_EQ(messagesBeforeMarker(software), (Lines{"param 0x8003 writable", "param 0x9003 writable", "value 0x7003"}));
}

TEST(WallmasterCard, TheGlobalButtonsAreSwitchedOffTogether) {
  Card card;
  ASSERT_TRUE(card.ready());
  // Both buttons are opened by hand while the loop stands still and before any software connects,
  // so the messages this causes cannot turn up in the list compared below.
  card.paused([] {
    qlp_param_set_enabled(kMvSlot, 0xA000, 1);
    qlp_param_set_enabled(kMvSlot, 0xB000, 1);
  });
  HubLineClient hub(card.hubPort);
  NetstringClient software(card.cardPort);
  ASSERT_TRUE(waitUntil([] { return qlp_client_count() == 1 && event_hub_client_count() == 2; }));

  ASSERT_TRUE(software.send(R"({"type":"value","slot":1,"payload":{"oid":"0xA000","index":0,"value":1}})"));
  EXPECT_TRUE(hub.waitForLine("cfg.mv_glob_apply=1"));
  ASSERT_TRUE(hub.send(kMarkerQuery));
  // Pressing 0xA000 locks 0xB000 as well, though only 0xA000 reports a value.
  EXPECT_EQ(messagesBeforeMarker(software), (Lines{"param 0xA000 readonly", "param 0xB000 readonly", "value 0xA000"}));
}

TEST(WallmasterCard, ANewSourceListGivesEveryHeadNewChoices) {
  Card card;
  ASSERT_TRUE(card.ready());
  HubLineClient hub(card.hubPort);
  NetstringClient software(card.cardPort);
  ASSERT_TRUE(waitUntil([] { return qlp_client_count() == 1 && event_hub_client_count() == 2; }));

  // The destination list goes first, so the round of descriptors caused by the source list has
  // both to draw on.
  ASSERT_TRUE(hub.send(std::string("pip-dest-follow-list=7,Mon 1\n") + kMarkerQuery));
  EXPECT_EQ(linesBeforeMarker(hub), Lines{"pip-dest-follow-list=7,Mon 1"});
  ASSERT_TRUE(hub.send(std::string("pip-src-list=1,Cam A\t2,Cam B\n") + kMarkerQuery));
  EXPECT_EQ(linesBeforeMarker(hub), Lines{"pip-src-list=1,Cam A\t2,Cam B"});

  // Two rounds of one descriptor per head, the second with both lists.
  std::vector<unsigned> heads;
  std::string last;
  for (;;) {
    Json message = software.read();
    ASSERT_TRUE(message) << "no marker";
    const std::string s = summary(message.get());
    // Two marker queries were sent, so marker values fall between and after the rounds; they are
    // skipped and the loop ends on the number of descriptors instead.
    if (s == kMarkerValue) continue;
    ASSERT_EQ(s.substr(0, 8), "param 0x") << s;
    // From "param 0x7005 writable" the six characters at position 6 are "0x7005", and taking off
    // 0x7000 leaves head 5.
    heads.push_back(static_cast<unsigned>(std::stoul(s.substr(6, 6), nullptr, 16)) - 0x7000);
    last = jsonText(item(item(message.get(), "payload"), "constraint"));
    if (heads.size() == 2u * kMvHeads) break;
  }
  // Taking the remainder checks that both rounds go through the heads in ascending order from 0.
  for (unsigned i = 0; i < heads.size(); ++i) EXPECT_EQ(heads[i], i % kMvHeads);
  // Choices run Normal, then sources, then destinations. Tabs part the entries of a list and the
  // comma parts number from name, so "1,Cam A" becomes key "Cam A" with value "1 s", and "7,Mon 1"
  // gets the suffix df.
  EXPECT_EQ(last,
            R"({"type":"STRING_STRING_CHOICE","choices":[{"key":"Normal","value":"0 n"},{"key":"Cam A","value":"1 s"},)"
            R"({"key":"Cam B","value":"2 s"},{"key":"Mon 1","value":"7 df"}],"strict":true})");
}

TEST(WallmasterCard, TheSoftwareSetsASourceOnOfferAndAClockTextLongerThanAByte) {
  Card card;
  ASSERT_TRUE(card.ready());
  HubLineClient hub(card.hubPort);
  NetstringClient software(card.cardPort);
  ASSERT_TRUE(waitUntil([] { return qlp_client_count() == 1 && event_hub_client_count() == 2; }));
  ASSERT_TRUE(hub.send(std::string("pip-src-list=1,Cam A\t2,Cam B\n") + kMarkerQuery));
  EXPECT_EQ(linesBeforeMarker(hub), Lines{"pip-src-list=1,Cam A\t2,Cam B"});

  // A source on offer is longer than the choice's size of 2; one not on offer is refused.
  ASSERT_TRUE(software.send(R"({"type":"value","slot":1,"payload":{"oid":"0x7002","index":4,"value":"9 s"}})"));
  ASSERT_TRUE(software.send(R"({"type":"value","slot":1,"payload":{"oid":"0x7002","index":4,"value":"2 s"}})"));
  // The clock texts are defined 4,096 long, more than the size byte holds.
  const std::string clock(300, 'c');
  ASSERT_TRUE(software.send(R"({"type":"value","slot":1,"payload":{"oid":"0x6070","value":")" + clock + R"("}})"));
  // 4096 characters are one too many for a text defined 4,096 long with its end mark, so this set
  // must leave no line.
  ASSERT_TRUE(software.send(R"({"type":"value","slot":1,"payload":{"oid":"0x6070","value":")" + std::string(4096, 'c') + R"("}})"));
  // The software's own last set marks the end: the lines come in the order the card read the sets.
  ASSERT_TRUE(software.send(R"({"type":"value","slot":1,"payload":{"oid":"0x7002","index":5,"value":"1 s"}})"));
  Lines lines;
  // Reads until the sentinel line. The empty check has to come before back(), which is undefined
  // on an empty vector.
  for (bool ok = true; ok && (lines.empty() || lines.back() != "head2pip5.source=1 s");) {
    lines.push_back(hub.readLine(&ok));
    ASSERT_TRUE(ok) << "no line after " << lines.size() - 1;
  }
  // Oid 0x7002 with index 4 is head2pip4. The refused "9 s" and the 4096-character text would show
  // up here as extra lines.
  EXPECT_EQ(lines, (Lines{"head2pip4.source=2 s", "cfg.def_clock_execute=" + clock, "head2pip5.source=1 s"}));
}

// A clock that moves only when the loop waits, by the whole time-out.
struct FakeClock {
  // Any start will do, since the test relies on differences alone.
  timeval now{1000, 0};
  static void clock(timeval* out, void* data) { *out = static_cast<FakeClock*>(data)->now; }
  static int wait(int nfds, fd_set* readable, fd_set* writable, timeval* timeout, void* data) {
    auto* self = static_cast<FakeClock*>(data);
    timeval zero{};
    // Polls with a zero time-out, so real time is never spent waiting. The clock moves only when
    // no socket is ready, which lets pending traffic be handled before the next timer tick falls
    // due.
    const int n = ::select(nfds, readable, writable, nullptr, &zero);
    if (n == 0 && timeout) tv_add(&self->now, &self->now, timeout);
    return n;
  }
};

int gTicks = 0;

// The daemon's tick with a numbered mark after it, so that the software
// can tell which tick sent a keepalive.
void tick(void*) {
  // The keepalive goes out ahead of the mark of the same tick, so a keepalive read after mark 250
  // belongs to tick 251.
  qlp_keepalive_tick();
  ++gTicks;
  cJSON* mark = cJSON_CreateObject();
  cJSON_AddStringToObject(mark, "type", "tick");
  cJSON_AddNumberToObject(mark, "n", gTicks);
  qlp_json_broadcast(mark);
  // The mark is still owned here after the broadcast and has to be freed.
  cJSON_Delete(mark);
}

TEST(WallmasterCard, AKeepaliveLeavesEvery251Ticks) {
  zorvix::testkit::LogCapture log;
  log_open("MV", 0, LOG_LOCAL6, 7);
  // Clears card link state left by an earlier test, since the count to the first keepalive must
  // start from nothing.
  card_link_reset();
  gTicks = 0;
  eventloop* loop = eventloop_new();
  FakeClock clock;
  eventloop_set_clock(loop, FakeClock::clock, &clock, FakeClock::wait, &clock);
  ASSERT_GE(qlp_start(loop, "127.0.0.1", 0), 0);
  EXPECT_EQ(qlp_start(loop, "127.0.0.1", 0), -1) << "the card server starts once";
  NetstringClient software(qlp_listen_port());
  // No thread runs this loop, so the condition itself has to turn it for the connection to be
  // accepted.
  ASSERT_TRUE(waitUntil([&] {
    eventloop_once(loop);
    return qlp_client_count() == 1;
  }));
  // Started only once the software is connected; otherwise the first marks would go out with
  // nobody to read them.
  eventloop_set_timer(loop, 0, 20000, tick, nullptr);
  eventloop_start_timer(loop);
  while (gTicks < 3 * kKeepaliveTicks) eventloop_once(loop);

  std::vector<int> keepaliveTicks;
  // seen is the last mark read, so a keepalive is booked on seen + 1. The loop ends when the final
  // mark has arrived.
  for (int seen = 0; seen < gTicks;) {
    Json message = software.read();
    ASSERT_TRUE(message) << "after tick " << seen;
    if (summary(message.get()) == "tick") {
      seen = item(message.get(), "n")->valueint;
    } else {
      EXPECT_EQ(jsonText(message.get()), R"({"slot":1,"type":"keepalive"})");
      keepaliveTicks.push_back(seen + 1);
    }
  }
  // The gap is 251 ticks of 20 ms, or 5.02 seconds on the fake clock.
  EXPECT_EQ(keepaliveTicks, (std::vector<int>{251, 502, 753}));
  qlp_server_reset();
  eventloop_free(loop);
  qlp_model_reset();
  card_link_reset();
}

// Holds copies, so the texts can be compared after the callback has returned. The members are not
// in the callback's argument order: the port comes last.
struct Announcement {
  std::string address, node, name;
  int port = 0;
};
std::vector<Announcement> gAnnounced;

void announce(const char* address, int port, const char* node, const char* name) {
  gAnnounced.push_back({address, node, name, port});
}

TEST(WallmasterCard, ANewNameIsAnnouncedOnce) {
  zorvix::testkit::CommandRecorder commands;
  // Scripts the ifconfig reply; the address expected in the announcement is the one after "inet
  // addr:".
  commands.runner()->script({0, "eth0      Link encap:Ethernet  HWaddr 00:11:22:AA:BB:CC\n"
                                "          inet addr:10.1.2.3  Bcast:10.1.255.255  Mask:255.255.0.0\n"});
  Card card({nullptr, nullptr, "00:11:22:aa:bb:cc\n"});
  ASSERT_TRUE(card.ready());
  gAnnounced.clear();
  // Replaces the callback while the loop is stopped, as the loop's thread is the one that calls
  // it.
  card.paused([&] { card.mv.slp_announce = announce; });
  HubLineClient hub(card.hubPort);
  NetstringClient software(card.cardPort);
  ASSERT_TRUE(waitUntil([] { return qlp_client_count() == 1 && event_hub_client_count() == 2; }));

  // The same name is sent twice, and the second must cause no hub line, no value message and no
  // announcement.
  ASSERT_TRUE(hub.send(std::string("id.do1_name=Studio <1> & Co\nid.do1_name=Studio <1> & Co\n") + kMarkerQuery));
  EXPECT_EQ(linesBeforeMarker(hub), Lines{"id.do1_name=Studio <1> & Co"});
  EXPECT_EQ(messagesBeforeMarker(software), Lines{"value 0x110"});
  // An empty pause joins the loop's thread, so its writes to gAnnounced are finished and visible
  // before they are read here.
  card.paused([] {});
  ASSERT_EQ(gAnnounced.size(), 1u);
  EXPECT_EQ(gAnnounced[0].address, "10.1.2.3");
  EXPECT_EQ(gAnnounced[0].port, 5253);
  EXPECT_EQ(gAnnounced[0].node, "00:11:22:aa:bb:cc");
  EXPECT_EQ(gAnnounced[0].name, "Studio <1> & Co");
  // A single ifconfig run shows that the repeated name did not even look up the address.
  EXPECT_EQ(commands.commandsOnFrame(card.root.dir()), (std::vector<std::vector<std::string>>{{"/sbin/ifconfig", "eth0"}}));
}

}  // namespace
