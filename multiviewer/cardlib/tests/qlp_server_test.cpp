/*
 * Runs the card server against real sockets, with the store's event hub and the card's own hub
 * client on the same event loop. Clients send JSON messages framed as netstrings. A value passes
 * through the store as a hub line, and its echo goes out to every client. Most of the tests start
 * the loop on a second thread and wait for an effect on a socket, in the log or in the client
 * count, since nothing happens at the moment of sending. Others call the reader or the line
 * dispatcher directly, with no loop running. Changes to the model belong before startLoop or on
 * the loop's thread.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/QlpServer.h"
#include "multiviewer/cardlib/testing/HubLineClient.h"
#include "multiviewer/cardlib/testing/NetstringClient.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

namespace {

using zorvix::cardtest::HubLineClient;
using zorvix::cardtest::Json;
using zorvix::cardtest::NetstringClient;
using zorvix::testkit::waitUntil;

// Leaves the tree with the caller, as the tests print items that are still part of a larger
// message.
std::string jsonText(const cJSON* json) {
  char* text = cJSON_PrintUnformatted(json);
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

// A card as the multiviewer runs it: the store's hub, the card's own hub
// client feeding the slot-control entries, and the card server, all on one
// loop on a thread of its own. Tests speak to it through sockets only.
class CardServer : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("cardtest", 0, LOG_LOCAL6, 7);
    param_set_current_slot(1);
    // The store's side of the parameters: t, s and arr0 to arr2. The links further down refer to
    // them by these names.
    param_register(1, "t");
    param_register_str(1, "s");
    for (int i = 0; i < 3; ++i) param_register(1, "arr%d", i);
    loop_ = eventloop_new();
    eventloop_set_timer(loop_, 0, 10000, [](void*) {}, nullptr);  // sees quit soon
    // Port 0 lets the system pick a free port, which is then asked back. The card server below
    // does the same, so no fixed port can be in use already.
    ASSERT_GE(event_comm_server_at(loop_, "127.0.0.1", 0, 1), 0);
    hubPort_ = event_comm_server_port();
    // This is the card's way of hearing the store: lines from the hub reach the slot-control
    // entries through scl_dispatch_line.
    own_ = event_comm_connect_lines("127.0.0.1", hubPort_, loop_, scl_dispatch_line);
    ASSERT_NE(own_, nullptr);

    qlp_init("wallmaster", 17, loop_, qlp_json_handler);
    qlp_set_value_handlers(qlp_param_cb_handler, qlp_param_cb_handler_noisy);
    qlp_menu_new(1, 0, 0, -1, "Status");
    qlp_link_param("t", qlp_param_new(1, 0x6000, "T", QLP_INT16, 2, 1, 0, 0, 0, qlp_constraint_range(0, 9)));
    // The size of 8 leaves room for 7 characters, the limit the refused and accepted strings
    // further down are built around.
    qlp_link_param("s", qlp_param_new(1, 0x6001, "S", QLP_STRING, 8, 1, 0, 3, 0, nullptr));
    qlp_menu_group_add(1, "Config");
    // The link name is a format filled with the element's index, so the three elements belong to
    // arr0, arr1 and arr2.
    qlp_link_array_param("arr%zu", qlp_param_new(1, 0x7000, "Arr", QLP_INT16_ARRAY, 2, 1, 0, 0, 3, nullptr));
    // Deliberately linked to nothing: a value for it cannot be passed on, which the test of bad
    // values relies on.
    qlp_param_new(1, 0x7001, "Bool", QLP_BOOLEAN, 1, 1, 0, 0, 0, nullptr);
    qlp_menu_new(1, 2, 0, -1, "Extra");
    qlp_slot_publish(1);
    ASSERT_GE(qlp_listen_at("127.0.0.1", 0, 1), 0);
    port_ = qlp_listen_port();
  }

  // Kept out of SetUp so that a test can still set limits, add parameters or set timers while no
  // other thread uses the loop.
  void startLoop() {
    thread_ = std::thread([this] { eventloop_run(loop_); });
  }

  // The loop's thread is stopped and joined first; only then is it sound to take apart what it was
  // using. Tests that never called startLoop have no thread to join. The loop itself is freed
  // after the server and the hub that were attached to it.
  void TearDown() override {
    eventloop_quit(loop_, 1);
    if (thread_.joinable()) thread_.join();
    qlp_server_reset();
    event_comm_free(own_);
    event_hub_reset();
    eventloop_free(loop_);
    qlp_model_reset();
    param_store_reset();
  }

  zorvix::testkit::LogCapture log;
  eventloop* loop_ = nullptr;
  event_comm* own_ = nullptr;
  int hubPort_ = 0;
  int port_ = 0;
  std::thread thread_;
};

// Compared as text, so the order of the members is part of the expectation.
const std::string kValueT1 = R"({"type":"value","slot":1,"payload":{"element":false,"oid":"0x6000","value":1}})";

TEST_F(CardServer, AValueGoesToTheStoreAsAHubLineAndItsEchoReachesEveryClient) {
  startLoop();
  HubLineClient hub(hubPort_);
  NetstringClient one(port_), two(port_);
  ASSERT_TRUE(hub.connected() && one.connected() && two.connected());
  // A client that is not in the table yet would miss the echo, so both must be counted before
  // anything is sent.
  ASSERT_TRUE(waitUntil([] { return qlp_client_count() == 2; }));

  ASSERT_TRUE(one.send(R"({"type":"value","slot":1,"payload":{"oid":"0x6000","value":1}})"));
  EXPECT_TRUE(hub.waitForLine("t=1"));
  EXPECT_TRUE(one.waitForBody(kValueT1));
  EXPECT_TRUE(two.waitForBody(kValueT1)) << "every client hears it, not only the sender";

  // Decimal OIDs, strings and array elements; the array's message carries
  // every element.
  ASSERT_TRUE(two.send(R"({"type":"value","slot":1,"payload":{"oid":"24577","value":"abc"}})"));
  EXPECT_TRUE(hub.waitForLine("s=abc"));
  EXPECT_TRUE(one.waitForBody(R"({"type":"value","slot":1,"payload":{"element":false,"oid":"0x6001","value":"abc"}})"));
  // Only element 1 is set, and the hub sees one line for arr1, but clients get the whole array
  // with the untouched elements still 0.
  ASSERT_TRUE(two.send(R"({"type":"value","slot":1,"payload":{"oid":"0x7000","index":1,"value":7}})"));
  EXPECT_TRUE(hub.waitForLine("arr1=7"));
  EXPECT_TRUE(one.waitForBody(R"({"type":"value","slot":1,"payload":{"element":false,"oid":"0x7000","value":[0,7,0]}})"));
}

TEST_F(CardServer, BadValuesAreLoggedAndIgnoredAndTheClientStays) {
  startLoop();
  HubLineClient hub(hubPort_);
  NetstringClient client(port_);
  // Each body has one thing wrong. An OID has to be a string, so the bare number 24576 is refused
  // although it equals 0x6000, and a number parameter does not take "1" in quotes.
  const struct {
    const char* body;
    const char* line;
  } cases[] = {
      {R"({"type":"value","slot":1,"payload":{"oid":"0x7000","value":3}})",
       "qlp_handle_json: no index on type value for OID 0x7000"},
      {R"({"type":"value","slot":1})", "qlp_json_handle_msg: no payload on type value"},
      {R"({"type":"value","slot":1,"payload":{"oid":24576,"value":1}})", "qlp_json_handle_msg: no OID on type value"},
      {R"({"type":"value","slot":1,"payload":{"oid":"0x6000"}})", "qlp_json_handle_msg: no VALUE on type value"},
      {R"({"type":"value","slot":1,"payload":{"oid":"0x6000","value":"1"}})",
       "qlp_json_handle_msg: no VALUE on type value"},
      {R"({"type":"value","slot":1,"payload":{"oid":"0x6999","value":1}})", "qlp_json_handle_msg: no OID (0x6999)"},
      {R"({"type":"value","slot":1,"payload":{"oid":"0x7001","value":1}})",
       "qlp_json_handle_msg: 8 qlp param set value not done"},
      {R"({"slot":1})", "qlp_json_handle_msg: no valid JSON message"},
      {R"({"type":"x"})", "qlp_json_handle_msg: no valid JSON message"},
      {R"({"type":"x","slot":1})", "qlp_json_handle_msg: type x not handled"},
      {R"({"type":"handshake","slot":1})", "qlp_json handshake processing not complete"},
      {R"(not json)", "qlp_read_json: not JSON"},
      // A value that would speak further hub lines, one too long for the
      // parameter, and one with a NUL escaped into it.
      {R"({"type":"value","slot":1,"payload":{"oid":"0x6001","value":"a\nquit"}})", "holds a line break or NUL"},
      {R"({"type":"value","slot":1,"payload":{"oid":"0x6001","value":"a\rdefault"}})", "holds a line break or NUL"},
      {R"({"type":"value","slot":1,"payload":{"oid":"0x6001","value":"12345678"}})",
       "value of 8 characters refused, at most 7"},
      {R"({"type":"value","slot":1,"payload":{"oid":"0x6001","value":"a\u0000quit"}})", "a string holds NUL"},
  };
  for (const auto& c : cases) {
    // Several cases expect the same text, so a line left over from the case before would satisfy
    // the wait.
    log.clear();
    ASSERT_TRUE(client.send(c.body));
    EXPECT_TRUE(waitUntil([&] { return log.contains(c.line); })) << c.body;
  }
  // Nothing of the above reached the hub: the first line it gets is the one
  // sent after them all.
  ASSERT_TRUE(client.send(R"({"type":"value","slot":1,"payload":{"oid":"0x6001","value":"1234567"}})"));
  bool ok = false;
  EXPECT_EQ(hub.readLine(&ok), "s=1234567");
  EXPECT_TRUE(client.waitForBody(R"({"type":"value","slot":1,"payload":{"element":false,"oid":"0x6001","value":"1234567"}})"));
}

TEST_F(CardServer, ADeviceRequestIsAnsweredToEveryClient) {
  startLoop();
  NetstringClient asker(port_), other(port_);
  // The answer goes to whoever is connected when the request is handled, so the second client must
  // be in first.
  ASSERT_TRUE(waitUntil([] { return qlp_client_count() == 2; }));
  ASSERT_TRUE(asker.send(R"({"type":"device-request","slot":1})"));
  for (NetstringClient* c : {&asker, &other}) {
    Json device = c->readType("device");
    ASSERT_TRUE(device) << "no device message";
    EXPECT_EQ(cJSON_GetObjectItem(device.get(), "slot")->valueint, 1);
    const cJSON* payload = cJSON_GetObjectItem(device.get(), "payload");
    ASSERT_TRUE(payload);
    // Collects the member names in the order they were sent, which is the order the parameters
    // were defined in SetUp.
    std::vector<std::string> members;
    for (const cJSON* p = cJSON_GetObjectItem(payload, "params")->child; p; p = p->next) members.push_back(p->string);
    EXPECT_EQ(members, (std::vector<std::string>{"_d_0x6000", "_d_0x6001", "_d_0x7000", "_d_0x7001"}));
    std::vector<std::string> groups;
    for (const cJSON* g = cJSON_GetObjectItem(payload, "menu-groups")->child; g; g = g->next) groups.push_back(g->string);
    EXPECT_EQ(groups, (std::vector<std::string>{"status", "config", "extra"}));
    EXPECT_EQ(jsonText(cJSON_GetObjectItem(cJSON_GetObjectItem(payload, "params"), "_d_0x6000")),
              R"({"oid":"0x6000","name":"T","type":"INT16","readonly":false,"widget":"default","precision":0,)"
              R"("constraint":{"type":"INT_RANGE","min":0,"max":9},"value":0})");
  }
}

// Framing: what a client sends is cut into netstrings whatever the reads;
// broken framing or an announced size over the limit drops that client only.
TEST_F(CardServer, BrokenFramingDropsOnlyThatClient) {
  // Lowered before the loop starts. The last case below announces 1001 and sends no body, so the
  // length alone is enough to drop the client.
  qlp_set_max_message(1000);
  startLoop();
  NetstringClient bystander(port_);
  const struct {
    std::string bytes;
    const char* line;
  } cases[] = {
      {"012:{\"type\":\"x\"},", "qlp_read_json: no leading zero is allowed"},
      {"12345678901:", "qlp_read_json: Netstring is too long"},
      {"x2:{}", "qlp_read_json: netstring error length"},
      {"12;{\"type\":\"x\"},", "qlp_read_json: netstring no colon"},
      {"2:{}x", "qlp_read_json: netstring no comma"},
      {"1001:", "over the limit of 1000"},
  };
  for (const auto& c : cases) {
    // Each case needs a connection of its own, since the one before was closed by the server.
    NetstringClient bad(port_);
    ASSERT_TRUE(bad.sendRaw(c.bytes));
    // Waiting for the close first means the log can be checked without a wait of its own.
    EXPECT_TRUE(bad.waitForClose()) << c.bytes;
    EXPECT_TRUE(log.contains(c.line)) << c.bytes;
  }
  // The bystander was connected through all the failures and must still get an answer, and be the
  // only client left in the table.
  ASSERT_TRUE(bystander.send(R"({"type":"device-request","slot":1})"));
  EXPECT_TRUE(bystander.readType("device"));
  EXPECT_TRUE(waitUntil([] { return qlp_client_count() == 1; }));
}

// The table holds 200 clients: one more is accepted and closed at once, and
// the others keep being served.
TEST_F(CardServer, AClientBeyondTheTwoHundredthIsClosed) {
  startLoop();
  // The clients are kept in the vector because destroying one would free its place in the table.
  std::vector<std::unique_ptr<NetstringClient>> clients;
  for (int i = 0; i < kQlpClients; ++i) clients.push_back(std::make_unique<NetstringClient>(port_));
  // Connecting does not mean being admitted yet. Only when all 200 are counted is the next one
  // sure to be the one too many.
  ASSERT_TRUE(waitUntil([] { return qlp_client_count() == kQlpClients; }));
  NetstringClient extra(port_);
  EXPECT_TRUE(extra.waitForClose());
  EXPECT_TRUE(log.contains("qlp.c: 200 clients already, closing TCP socket"));
  // The last client admitted asks and the first one hears the answer, which covers both ends of
  // the table.
  ASSERT_TRUE(clients.back()->send(R"({"type":"device-request","slot":1})"));
  EXPECT_TRUE(clients.front()->readType("device"));
  EXPECT_EQ(qlp_client_count(), kQlpClients);
}

// The reader on its own, one read per write: a netstring over three reads is
// handled on the last; two in one read are both handled.
TEST_F(CardServer, NetstringsAreCutWhateverTheReads) {
  // A socket pair takes the place of a TCP connection: pair[0] becomes the server's side, and the
  // test writes into pair[1].
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // No loop is involved, so data is read only when the test calls qlp_read_json, one call per
  // write.
  qlp_set_loop(nullptr);
  ASSERT_EQ(qlp_adopt_client(pair[0]), 0);
  const std::string one = NetstringClient::frame(R"({"type":"x","slot":1})");  // 21 bytes
  // The frame is 25 bytes: "21:", the body and a comma. The first part is the length without its
  // colon, the second is the colon and 9 bytes of the body, the third the other 12 and the comma.
  for (const std::string& part : {one.substr(0, 2), one.substr(2, 10), one.substr(12)}) {
    // Checked ahead of each write, so it also shows that the first two parts were not handled
    // early.
    EXPECT_FALSE(log.contains("type x not handled"));
    ASSERT_EQ(::write(pair[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
    EXPECT_EQ(qlp_read_json(pair[0], nullptr), 0);
  }
  EXPECT_TRUE(log.contains("rx json 21:{\"type\":\"x\",\"slot\":1}, remaining 0"));
  log.clear();
  // The second message has no slot and is not valid, but the log of received netstrings still
  // shows that it was cut out properly.
  const std::string two = NetstringClient::frame(R"({"type":"y","slot":1})") + NetstringClient::frame("{\"type\":\"x\"}");
  ASSERT_EQ(::write(pair[1], two.data(), two.size()), static_cast<ssize_t>(two.size()));
  EXPECT_EQ(qlp_read_json(pair[0], nullptr), 0);
  EXPECT_TRUE(log.contains("type y not handled"));
  EXPECT_TRUE(log.contains("rx json 12:{\"type\":\"x\"}, remaining 0")) << "12:{\"type\":\"x\"}, is one netstring";
  ::close(pair[1]);
  EXPECT_EQ(qlp_read_json(pair[0], nullptr), 1) << "the end of the stream drops the client";
  // With no loop to act on the 1 returned, the test removes the client itself.
  qlp_client_close(pair[0], nullptr);
  EXPECT_EQ(qlp_client_count(), 0);
}

// A client that stops reading holds nobody up: once more than its cap waits
// for it, it is closed, and what it got before is whole netstrings.
TEST_F(CardServer, AClientThatNeverReadsIsClosedPastItsCapAndTheOthersKeepTheirMessages) {
  // Sets how many bytes may wait for one client, here 256 KiB, low enough to be passed after a
  // modest number of answers.
  qlp_set_client_cap(256 * 1024);
  // Makes each device message large: 100 elements of 191 or 192 characters are about 19 KB, so
  // some 14 unread messages exceed the cap once the socket buffers are full.
  qlp_param* filler = qlp_param_new(1, 0x7100, "Filler", QLP_STRING_ARRAY, 200, 0, 0, 0, 100, nullptr);
  qlp_param_set_fixed(filler, (std::string(190, 'f') + "%zu").c_str());
  startLoop();
  NetstringClient talker(port_), stalled(port_);
  ASSERT_TRUE(waitUntil([] { return qlp_client_count() == 2; }));
  int sent = 0;
  // Every device answer goes to both clients, so the talker's requests fill the queue of the one
  // that never reads. The bound of 2000 ends the loop if the close never comes.
  while (!log.contains("client stopped reading") && sent < 2000) {
    ASSERT_TRUE(talker.send(R"({"type":"device-request","slot":1})"));
    // Reading each answer keeps the talker's own queue from growing towards the same cap.
    ASSERT_TRUE(talker.readType("device")) << "the talker is served while the other stalls, request " << sent;
    ++sent;
  }
  ASSERT_TRUE(log.contains("client stopped reading")) << "the stalled client was never closed";
  ASSERT_TRUE(talker.send(R"({"type":"value","slot":1,"payload":{"oid":"0x6000","value":1}})"));
  EXPECT_TRUE(talker.waitForBody(kValueT1));
  int got = 0;
  // Reads what had reached the stalled client before it was closed. The loop ends when no further
  // whole body arrives.
  for (;;) {
    bool ok = false;
    const std::string body = stalled.readBody(&ok, std::chrono::seconds(5));
    if (!ok) break;
    ASSERT_EQ(body.rfind("{\"payload\":", 0), 0u) << "a whole device message";
    ++got;
  }
  // Some messages got through before the client stalled, but fewer than were asked for, as the
  // rest was dropped with the connection.
  EXPECT_GT(got, 0);
  EXPECT_LT(got, sent);
  EXPECT_TRUE(stalled.waitForClose());
}

TEST_F(CardServer, DescriptorChangesAreSentAsParamMessagesAndMenuChangesAreNot) {
  // The model changes on the loop's thread, as the daemon's handlers do, once
  // the client is in.
  static bool done;
  // The flag is static because the timer's callback captures nothing, and a static keeps its value
  // if the test is repeated in one process.
  done = false;
  struct Change {
    static void run(void*) {
      // The timer keeps firing: the change waits for the client to be counted and is then made a
      // single time.
      if (done || qlp_client_count() != 1) return;
      done = true;
      // The menu is changed before the parameter on purpose. Had it caused a message, that would
      // be the first one the client reads.
      qlp_menu_set_state(qlp_menu_find(1, 0, 0), 1);
      qlp_param_set_enabled(1, 0x6000, 0);
    }
  };
  // Set before startLoop, while this thread is still the only one using the loop.
  eventloop_set_timer(loop_, 0, 10000, Change::run, nullptr);
  startLoop();
  NetstringClient client(port_);
  Json first = client.read();
  ASSERT_TRUE(first) << "no message";
  EXPECT_EQ(jsonText(first.get()),
            R"({"type":"param","slot":1,"payload":{"oid":"0x6000","name":"T","type":"INT16","readonly":true,)"
            R"("widget":"default","precision":0,"constraint":{"type":"INT_RANGE","min":0,"max":9},"value":0}})")
      << "the menu's change came first and sent nothing";
}

TEST_F(CardServer, ARebootLineStoresTheRebootText) {
  // Longer than what is kept: of the 200 characters, the first 127 remain.
  const std::string longText(200, 'r');
  const struct {
    std::string line;
    std::string text;
  } cases[] = {{"reboot=now please", "now please"}, {"reboot", ""}, {"reboot=" + longText, longText.substr(0, 127)}};
  for (const auto& c : cases) {
    // A copy, since the dispatcher is given a pointer to writable characters and the table is
    // const. No loop runs here, so the text can be checked straight after the call.
    std::string line = c.line;
    scl_dispatch_line(nullptr, line.data(), static_cast<int>(line.size()));
    EXPECT_EQ(qlp_reboot_text(), c.text) << c.line;
  }
}

}  // namespace
