/*
 * Checks how JSON text becomes a physical connection object and what that object does once it is
 * in use. Most cases build a phy through the factory and print it back, so a whole form can be
 * compared as one string. The network cases only take the target address from the phy and do the
 * traffic with plain loopback sockets, while the serial cases open the slave end of a
 * pseudo-terminal and exchange bytes with its master end. The last cases load server settings and
 * device details, which report 0 or -1 instead of returning a pointer.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/connection/ConnectionPointPhy.h"
#include "common/connection/ConnectionPointTCPServer.h"
#include "common/connection/DeviceConnectionDetails.h"
#include "common/util/Utilities.h"
#include "platform/testing/PseudoTerminal.h"
#include "platform/testing/ScratchRoot.h"

using zorvix::testkit::LogCapture;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::ScratchRoot;

namespace {

// The parsed tree lives only until this function returns, so the phy has to hold its own copies of
// what it read. A refused input comes back as a null pointer.
std::unique_ptr<ConnectionPointPhy> phyFrom(const std::string& text) {
  CJSONPtr json = parseCJSONPtr(text);
  return ConnectionPointPhy::createFromJSON(json.get());
}

// Comparing against this text checks the order of the keys as well as their values, so reordering
// a toJSON breaks these tests.
std::string json(const AbstractJSONBackedData& data) { return jsonToString(makeCJSONPtr(data.toJSON())); }

struct FactoryCase {
  // Becomes the suffix of the test's name, so gtest needs it unique and free of spaces and
  // punctuation.
  const char* name;
  const char* input;
  bool accepted;
  const char* logFragment;  // expected among the log lines ("" = none checked)
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of FactoryCase.
// Without it a failure would show the struct's raw bytes.
void PrintTo(const FactoryCase& c, std::ostream* os) { *os << c.input; }

class PhyFactoryTest : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(PhyFactoryTest, AcceptsOrRefusesWithItsLogLine) {
  // Declared before the phy is built so that the lines logged by the factory fall inside the
  // capture.
  LogCapture log;
  const FactoryCase& c = GetParam();
  auto phy = phyFrom(c.input);
  EXPECT_EQ(phy != nullptr, c.accepted) << c.input;
  if (*c.logFragment) {
    EXPECT_TRUE(log.contains(c.logFragment)) << c.input;
  }
  // A refusal caused by the type itself is exempt from the general parsing line; other refusals
  // must log it too. TcpPortZero expects "invalid port" and so needs both lines. HbusSerialPath
  // has an empty fragment, in which neither word is found, so it still needs the parsing line.
  if (!c.accepted && std::string(c.logFragment).find("type") == std::string::npos &&
      std::string(c.logFragment).find("unsupported") == std::string::npos) {
    EXPECT_TRUE(log.contains("data parsing error")) << c.input;
  }
}

// The port rows pin the range from both sides: 65535 passes, while 0 and 65536 are refused, and so
// is a number given as text. A wrong type does not always refuse the phy: a "server" given as text
// is only logged, and bad serial settings are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhyFactoryTest,
    ::testing::Values(
        FactoryCase{"TcpBare", R"({"type":"tcp"})", true, ""},
        FactoryCase{"TcpPortZero", R"({"type":"tcp","port":0})", false, "invalid port"},
        FactoryCase{"TcpPortMax", R"({"type":"tcp","port":65535})", true, ""},
        FactoryCase{"TcpPortTooBig", R"({"type":"tcp","port":65536})", false, "invalid port"},
        FactoryCase{"UdpPortNegative", R"({"type":"udp","port":-1})", false, "invalid port"},
        FactoryCase{"TcpPortAsText", R"({"type":"tcp","port":"80"})", false, "invalid port"},
        FactoryCase{"TcpHostName", R"({"type":"tcp","ipAddress":"router.local"})", false, "invalid IP Address"},
        FactoryCase{"TcpAddressOutOfRange", R"({"type":"tcp","ipAddress":"10.0.0.256"})", false, "invalid IP Address"},
        FactoryCase{"TcpAddressNumber", R"({"type":"tcp","ipAddress":5})", false, "invalid IP Address"},
        FactoryCase{"UdpFull", R"({"type":"udp","ipAddress":"10.1.2.3","port":5194})", true, ""},
        FactoryCase{"TcpServerAsText", R"({"type":"tcp","server":"yes"})", true, "invalid server type"},
        FactoryCase{"HbusSerialPath", R"({"type":"hbus","port":"/dev/ttyS3"})", false, ""},
        FactoryCase{"InternalUnsupported", R"({"type":"internal"})", false, "unsupported type:internal"},
        FactoryCase{"TypeNotText", R"({"type":7})", false, "ConnectionPointPhy::loadFromJSON - type not specified"},
        FactoryCase{"NoType", R"({"port":80})", false, "ConnectionPointPhy::loadFromJSON - type not specified"},
        FactoryCase{"NotAnObject", R"([1,2])", false, "type not specified"},
        FactoryCase{"SerialBadSettings", R"({"type":"serial","baudRate":"fast","parity":3})", true, ""}),
    [](const ::testing::TestParamInfo<FactoryCase>& info) { return std::string(info.param.name); });

// A port left out prints as 0, although the factory refuses a 0 that is written in the input. The
// server flag is printed even when the input does not mention it.
TEST(ConnectionPointPhy, TcpDefaultsAndJsonForm) {
  auto phy = phyFrom(R"({"type":"tcp"})");
  ASSERT_TRUE(phy);
  EXPECT_EQ(json(*phy), R"({"type":"tcp","ipAddress":"","port":0,"server":false})");
  auto server = phyFrom(R"({"type":"udp","ipAddress":"127.0.0.1","port":9,"server":true})");
  ASSERT_TRUE(server);
  EXPECT_EQ(json(*server), R"({"type":"udp","ipAddress":"127.0.0.1","port":9,"server":true})");
}

// For network phys the type, the address and the port decide equality. Serial phys also compare
// line settings, so one port with 1 and with 2 stop bits gives two different phys.
TEST(ConnectionPointPhy, EqualityRules) {
  auto a = phyFrom(R"({"type":"tcp","ipAddress":"10.0.0.1","port":80,"server":true})");
  auto b = phyFrom(R"({"type":"tcp","ipAddress":"10.0.0.1","port":80,"server":false})");
  auto c = phyFrom(R"({"type":"udp","ipAddress":"10.0.0.1","port":80})");
  auto d = phyFrom(R"({"type":"tcp","ipAddress":"10.0.0.1","port":81})");
  EXPECT_TRUE(a->equals(*b));  // the server flag is not part of the identity
  EXPECT_FALSE(a->equals(*c));
  EXPECT_FALSE(a->equals(*d));
  auto s1 = phyFrom(R"({"type":"serial","port":"/dev/ttyS1","stopBits":1})");
  auto s2 = phyFrom(R"({"type":"serial","port":"/dev/ttyS1","stopBits":2})");
  EXPECT_FALSE(s1->equals(*s2));
  EXPECT_FALSE(s1->equals(*a));
  // The path given to an HBusPhy plays no part in the comparison: one built with a path equals one
  // built without.
  EXPECT_TRUE(HBusPhy("/dev/ttyS3").equals(HBusPhy()));
}

TEST(SerialPhyJson, LineSettingsMapAndWriteBack) {
  auto phy = phyFrom(R"({"type":"serial","port":"/dev/ttyS2","portType":"RS-999",)"
                     R"("stopBits":2,"baudRate":4800,"parity":"mark"})");
  ASSERT_TRUE(phy);
  // Unlisted values are replaced rather than refused: RS-999 becomes RS-232, 4800 becomes 0 and
  // "mark" becomes even. The 2 stop bits are kept.
  EXPECT_EQ(json(*phy), R"({"type":"serial","port":"/dev/ttyS2","portType":"RS-232","stopBits":2,)"
                        R"("baudRate":0,"parity":"even"})");
  // An absent setting differs from an unlisted one: with no baudRate the phy holds 38400, not 0,
  // and with no parity it holds none, not even.
  auto defaults = phyFrom(R"({"type":"serial"})");
  EXPECT_EQ(json(*defaults), R"({"type":"serial","port":"","portType":"RS-232","stopBits":1,)"
                             R"("baudRate":38400,"parity":"none"})");
  auto rs485 = phyFrom(R"({"type":"serial","portType":"RS-485","baudRate":115200,"parity":"odd"})");
  EXPECT_EQ(json(*rs485), R"({"type":"serial","port":"","portType":"RS-485","stopBits":1,)"
                          R"("baudRate":115200,"parity":"odd"})");
}

// ---- links to loopback peers --------------------------------------------------

TEST(IPPhyLink, TcpPhyReachesALoopbackPeer) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which makes the kernel pick a free one at bind. getsockname below reads the
  // chosen number back, so the test needs no fixed port.
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);

  // sin_port is in network byte order, so ntohs is needed to write the number that the JSON form
  // expects.
  auto phy = phyFrom(R"({"type":"tcp","ipAddress":"127.0.0.1","port":)" +
                     std::to_string(ntohs(bound.sin_port)) + "}");
  ASSERT_TRUE(phy);
  EXPECT_EQ(phy->openPhy(), -1);  // network phys are opened by their owner
  sockaddr_in target{};
  // The downcast is unchecked and holds only because the input asked for a network type; a serial
  // phy must not be cast this way.
  ASSERT_TRUE(static_cast<IPPhy&>(*phy).toSockAddr(target));
  int client = socket(AF_INET, SOCK_STREAM, 0);
  // This returns before accept is called, because the kernel completes the handshake and keeps the
  // connection in the listen queue. That lets one thread play both ends.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(write(client, "ping", 4), 4);
  // Zero-filled and longer than the message, so the 4 bytes read are followed by the terminator
  // that EXPECT_STREQ needs.
  char buf[8] = {};
  EXPECT_EQ(read(accepted, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ping");
  close(client);
  close(accepted);
  close(listener);
}

TEST(IPPhyLink, UdpPhyReachesALoopbackPeer) {
  int peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The peer has to be bound before anything is sent: a datagram then waits in its receive buffer
  // until recv, so no second thread is needed.
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  socklen_t len = sizeof bound;
  getsockname(peer, reinterpret_cast<sockaddr*>(&bound), &len);

  auto phy = phyFrom(R"({"type":"udp","ipAddress":"127.0.0.1","port":)" +
                     std::to_string(ntohs(bound.sin_port)) + "}");
  ASSERT_TRUE(phy);
  sockaddr_in target{};
  ASSERT_TRUE(static_cast<IPPhy&>(*phy).toSockAddr(target));
  int sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(sendto(sender, "tally", 5, 0, reinterpret_cast<sockaddr*>(&target), sizeof target), 5);
  char buf[8] = {};
  EXPECT_EQ(recv(peer, buf, sizeof buf, 0), 5);
  EXPECT_STREQ(buf, "tally");
  close(sender);
  close(peer);
}

// ---- serial ports on pseudo-terminals -----------------------------------------

// A pseudo-terminal pair whose slave is reachable at "/dev/pts/N" under a
// scratch root (the root's /dev points at the real one).
class SerialPhyPty : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp makes gtest skip the test body, so the tests can rely on a working
  // pair and a linked /dev.
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    master_ = pty_.master();
    slavePath_ = pty_.slavePath();
    ASSERT_TRUE(PseudoTerminal::linkDevInto(root_));
  }

  // The extra text is spliced in before the closing brace, so it must begin with a comma. The port
  // is inserted without escaping and must not contain quotes or backslashes.
  std::unique_ptr<ConnectionPointPhy> serialPhy(const std::string& port, const std::string& extra = "") {
    return phyFrom(R"({"type":"serial","port":")" + port + "\"" + extra + "}");
  }

  static std::string readAvailable(int fd) { return PseudoTerminal::readAvailable(fd); }

  ScratchRoot root_;
  PseudoTerminal pty_;
  // A copy of the descriptor that pty_ hands out; the fixture does not close it itself.
  int master_ = -1;
  std::string slavePath_;
};

TEST_F(SerialPhyPty, OpensATerminalAndExchangesBytes) {
  LogCapture log;
  auto phy = serialPhy(slavePath_, R"(,"baudRate":4800,"parity":"even","stopBits":2)");
  ASSERT_TRUE(phy);
  int fd = phy->openPhy();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(log.contains("opened successfully"));

  termios settings{};
  ASSERT_EQ(tcgetattr(fd, &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), B115200);  // a rate outside the table runs at 115200
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // A pseudo-terminal drops the parity flags, so check what was applied.
  const termios& applied = static_cast<SerialPhy&>(*phy).getLineSettings();
  // In termios, PARENB set with PARODD clear means even parity, as the input asked.
  EXPECT_TRUE(applied.c_cflag & PARENB);
  EXPECT_FALSE(applied.c_cflag & PARODD);
  EXPECT_FALSE(applied.c_cflag & CSTOPB);  // always one stop bit
  // In raw mode a VMIN of 1 makes a blocking read wait for at least one byte.
  EXPECT_EQ(settings.c_cc[VMIN], 1);

  // With line editing on, these bytes would be held back for lack of a newline, and 0x7f is
  // commonly the erase character. Getting all three unchanged shows that neither applies.
  ASSERT_EQ(write(master_, "\x01\x02\x7f", 3), 3);
  EXPECT_EQ(readAvailable(fd), std::string("\x01\x02\x7f", 3));  // raw: no line discipline
  // The newline must arrive alone; output processing could have put a carriage return before it.
  ASSERT_EQ(write(fd, "QZ\n", 3), 3);
  EXPECT_EQ(readAvailable(master_), "QZ\n");

  // The closing line is looked for on standard output, not in the log capture used for opening.
  testing::internal::CaptureStdout();
  phy->closePhy(fd);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("SerialPhy::closePhy"), std::string::npos);
  // F_GETFD fails on a descriptor that is not open. The check has to follow the close directly,
  // before another open can reuse the number.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
}

TEST_F(SerialPhyPty, ClosingRestoresThePreviousLineSettings) {
  // Line settings belong to the terminal, not to one descriptor, so this second descriptor sees
  // what the phy changes and can still read them after the phy has closed its own. O_NOCTTY keeps
  // the terminal from becoming the controlling one of the test process.
  int probe = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  termios before{};
  tcgetattr(probe, &before);
  auto phy = serialPhy(slavePath_, R"(,"baudRate":9600,"parity":"odd")");
  int fd = phy->openPhy();
  ASSERT_GE(fd, 0);
  termios during{};
  tcgetattr(probe, &during);
  EXPECT_EQ(cfgetospeed(&during), B9600);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  phy->closePhy(fd);
  termios after{};
  tcgetattr(probe, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  close(probe);
}

TEST_F(SerialPhyPty, RefusesWhatIsNotATerminal) {
  root_.write("/zelk/etc/network.conf", "IP=1.2.3.4\n");
  // symlink does not create parent directories, so /tmp must exist under the scratch root first.
  zorvix::testkit::makeDirs(root_.path("/tmp"));
  ASSERT_EQ(symlink(slavePath_.c_str(), root_.path("/tmp/ttyLink").c_str()), 0);
  struct Case {
    std::string port;
    const char* log;
  } cases[] = {
      {"/zelk/etc/network.conf", "not a terminal device"},  // a regular file
      {"/tmp/ttyLink", "CANNOT open"},                        // a link to a real terminal
      {"/dev/ttyZ9-missing", "CANNOT open"},
      {"", "CANNOT open"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto phy = serialPhy(c.port);
    ASSERT_TRUE(phy);
    EXPECT_EQ(phy->openPhy(), -1) << c.port;
    EXPECT_TRUE(log.contains(c.log)) << c.port;
  }
  // The refused open must leave the regular file as it was, neither truncated nor written to.
  EXPECT_EQ(root_.read("/zelk/etc/network.conf"), "IP=1.2.3.4\n");
}

// ---- server settings and device details ----------------------------------------

TEST(ConnectionPointTCPServer, RequiredKeysAndRoundTrip) {
  // Each refused row breaks one key: numConnections missing, enabled given as the number 1 instead
  // of a boolean, enabled missing, port missing. The protocol and type keys are absent from those
  // rows as well.
  struct {
    const char* input;
    int result;
  } cases[] = {
      {R"({"enabled":true,"port":5194,"protocol":"udp","type":"nv","connectionLimit":4,"numConnections":1})", 0},
      {R"({"enabled":true,"port":5194,"connectionLimit":4})", -1},  // no numConnections
      {R"({"enabled":1,"port":5194,"connectionLimit":4,"numConnections":0})", -1},
      {R"({"port":5194,"connectionLimit":4,"numConnections":0})", -1},
      {R"({"enabled":false,"connectionLimit":4,"numConnections":0})", -1},
  };
  for (const auto& c : cases) {
    ConnectionPointTCPServer server;
    EXPECT_EQ(server.loadFromJSON(parseCJSONPtr(c.input).get()), c.result) << c.input;
  }
  ConnectionPointTCPServer server;
  ASSERT_EQ(server.loadFromJSON(parseCJSONPtr(cases[0].input).get()), 0);
  EXPECT_EQ(json(server), R"({"enabled":true,"port":5194,"protocol":"udp","type":"nv",)"
                          R"("connectionLimit":4,"numConnections":1})");

  // Only the port is passed, so the rest shows the starting values: enabled, tcp and a limit of 10
  // connections.
  ConnectionPointTCPServer defaults(12345);
  EXPECT_EQ(json(defaults), R"({"enabled":true,"port":12345,"protocol":"tcp","type":"",)"
                            R"("connectionLimit":10,"numConnections":0})");
}

// Equality covers the entry lists, so one extra primary entry is enough to tell two servers apart.
// copy takes the port, protocol, enabled flag and secondary entries from its source, but the
// target keeps its own type, here "x" and not "y".
TEST(ConnectionPointTCPServer, EqualsAndCopyKeepTheType) {
  ConnectionPointTCPServer a(100, "tcp"), b(100, "tcp");
  a.setType("x");
  b.setType("x");
  EXPECT_TRUE(a.equals(b));
  b.primaryEntries().push_back("10.0.0.1");
  EXPECT_FALSE(a.equals(b));
  ConnectionPointTCPServer c(200, "udp");
  c.setType("y");
  c.setEnabled(false);
  c.secondaryEntries().push_back("z");
  a.copy(c);
  EXPECT_EQ(a.getType(), "x");
  EXPECT_EQ(a.getPort(), 200);
  EXPECT_EQ(a.getProtocol(), "udp");
  EXPECT_FALSE(a.isEnabled());
  EXPECT_EQ(a.secondaryEntries(), c.secondaryEntries());
}

// The details are handed out as JSON text but printed as a nested object, not as a quoted string.
// A missing family does not fail the load and prints as an empty text.
TEST(DeviceConnectionDetails, ValidityAndDetailsForm) {
  DeviceConnectionDetails full;
  EXPECT_EQ(full.loadFromJSON(parseCJSONPtr(R"({"type":"router","name":"R1","uniqueID":"r1",)"
                                            R"("connectionPoint":"cp1","details":{"levels":[1,2]}})")
                                  .get()),
            0);
  EXPECT_TRUE(full.isValid());
  EXPECT_EQ(full.getDetails(), R"({"levels":[1,2]})");
  EXPECT_EQ(json(full), R"({"type":"router","family":"","name":"R1","uniqueID":"r1",)"
                        R"("connectionPoint":"cp1","details":{"levels":[1,2]}})");

  DeviceConnectionDetails partial;
  EXPECT_EQ(partial.loadFromJSON(parseCJSONPtr(R"({"type":"router","name":"R1","uniqueID":"r1"})").get()), -1);
  EXPECT_FALSE(partial.isValid());
  EXPECT_EQ(partial.getUniqueID(), "r1");  // what was present is still taken

  // A key of the wrong kind fails the load just as a missing one does: uniqueID is the number 7
  // here.
  DeviceConnectionDetails wrongKind;
  EXPECT_EQ(wrongKind.loadFromJSON(parseCJSONPtr(R"({"type":"r","name":"n","uniqueID":7,)"
                                                 R"("connectionPoint":"c"})")
                                       .get()),
            -1);

  // The constructor takes connection point, unique ID, family, type and name, which is not the
  // printed order. With no details set, the key is left out of the output.
  DeviceConnectionDetails made("cp", "id", "fam", "router", "name");
  EXPECT_EQ(json(made), R"({"type":"router","family":"fam","name":"name","uniqueID":"id",)"
                        R"("connectionPoint":"cp"})");
}

}  // namespace
