// fcbcmd run as a process on a pseudo-terminal, the test playing the frame
// controller board on the master side.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "platform/Files.h"
#include "platform/testing/PseudoTerminal.h"

namespace {

using zorvix::testkit::ProgramProcess;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::ScratchRoot;

// These are frame paths: the program and the helpers of ScratchRoot both resolve them under the
// test's root.
const std::string kDetails = "/zelk/etc/fcb_details.conf";
const std::string kMarker = "/zelk/etc/hvkiControlMode";
const std::string kScriptRuns = "/tmp/hvki-runs";

// Counts matches that do not overlap. `part` must not be empty, or the search would never move on.
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The board's end of a serial line.
class Board {
 public:
  // A constructor cannot use ASSERT_ macros, so each failed step returns with ready_ still false,
  // and the tests check ready() before they go on.
  Board() {
    if (!pty_.ok()) return;
    // The program must not inherit the master, or closing it would not hang up.
    fcntl(pty_.master(), F_SETFD, FD_CLOEXEC);
    // Raw from the start: bytes sent before the program sets up the port are
    // not echoed or edited.
    slave_ = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave_ < 0 || tcgetattr(slave_, &raw) != 0) return;
    cfmakeraw(&raw);
    ready_ = tcsetattr(slave_, TCSANOW, &raw) == 0;
  }
  ~Board() {
    if (slave_ >= 0) ::close(slave_);
  }

  bool ready() const { return ready_; }
  const std::string& port() const { return pty_.slavePath(); }
  // A failed ASSERT_ returns from this method only; the calling test records the failure but runs
  // on.
  void send(const std::string& bytes) { ASSERT_TRUE(zorvix::writeAll(pty_.master(), bytes)); }

  // What the program has sent so far, once it holds `part` `times` times;
  // false when it does not within a generous deadline.
  bool received(const std::string& part, size_t times = 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (countOf(received_, part) < times) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{pty_.master(), POLLIN, 0};
      // A timeout or an interrupted poll goes round again, so the deadline is looked at about
      // every 100 ms even when nothing arrives.
      if (::poll(&p, 1, 100) != 1) continue;
      char buf[512];
      const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
      if (n <= 0) return false;
      received_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& text() const { return received_; }

  // Closes the board's end: the program's reads end.
  void hangUp() {
    // Putting /dev/null over the master's descriptor closes the master while the number held by
    // pty_ stays valid.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, pty_.master());
    ::close(null);
  }

 private:
  PseudoTerminal pty_;
  // Held open for the life of the Board, so the terminal keeps its raw settings and its waiting
  // bytes before the program opens it and after it exits.
  int slave_ = -1;
  bool ready_ = false;
  // Grows over the whole session and is not cleared, so the counts given to received() run from
  // the start: the second acknowledgement is awaited with `times` 2.
  std::string received_;
};

class Fcbcmd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the pseudo-terminal's path reachable under the root, where the program looks up the
    // value of --device.
    ASSERT_TRUE(PseudoTerminal::linkDevInto(root_));
    root_.write("/zelk/bin/hvki-cmd.sh", "#!/bin/sh\necho run >> \"$ZORVIX_ROOT" + kScriptRuns + "\"\n");
    ASSERT_EQ(chmod(root_.path("/zelk/bin/hvki-cmd.sh").c_str(), 0755), 0);
    zorvix::testkit::makeDirs(root_.path("/tmp"));
    zorvix::testkit::makeDirs(root_.path("/zelk/etc"));
  }

  std::unique_ptr<ProgramProcess> start(std::vector<std::string> args) {
    return std::make_unique<ProgramProcess>(root_, "tools/fcbcmd/fcbcmd", std::move(args));
  }

  size_t scriptRuns() const { return root_.exists(kScriptRuns) ? countOf(root_.read(kScriptRuns), "run\n") : 0; }

  // Tells a rewritten file from an untouched one even when the text is the same, since an atomic
  // replacement puts a new inode at the name. A missing file gives 0.
  ino_t inode(const std::string& framePath) const {
    struct stat st {};
    return stat(root_.path(framePath).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // A listener session: the lines, each acknowledged, then the hang-up.
  // The program's output.
  std::string listen(const std::vector<std::string>& lines, std::vector<std::string> args = {}) {
    Board board;
    EXPECT_TRUE(board.ready());
    // -d goes after the caller's own options, so that listening is the mode that holds.
    args.insert(args.end(), {"-d", "--device", board.port()});
    auto listener = start(args);
    for (size_t i = 0; i < lines.size(); ++i) {
      // One line at a time: the next is sent only after the OK to this one, so a failure names the
      // line that caused it.
      board.send(lines[i]);
      EXPECT_TRUE(board.received("OK\n", i + 1)) << "no OK for " << lines[i] << "\n" << listener->output();
    }
    // The hang-up makes readLine return 0, which ends runListener, and main finishes with status
    // 0.
    board.hangUp();
    EXPECT_EQ(listener->waitExit(), 0) << listener->output();
    return listener->output();
  }

  ScratchRoot root_;
};

TEST_F(Fcbcmd, CommandIsSentAndTheAnswerPrinted) {
  {
    // An answer already waiting: the first poll finds it.
    Board board;
    ASSERT_TRUE(board.ready());
    // Sent before the program exists; the slave end held by the Board keeps the bytes waiting.
    board.send("OK\n");
    auto run = start({"-c", "2", "-t", "1", "--device", board.port(), "IPADDR=10.0.0.9"});
    EXPECT_EQ(run->waitExit(), 0) << run->output();
    // The newline is the command's last byte, so once it is here the exact comparison below sees
    // the whole command.
    ASSERT_TRUE(board.received("\n"));
    EXPECT_EQ(board.text(), "IPADDR=10.0.0.9\n");
    EXPECT_EQ(run->output(), "cmd: IPADDR=10.0.0.9\nresponse : OK\ndone.\n");
  }
  {
    // An answer that comes after the command, while the program polls.
    Board board;
    ASSERT_TRUE(board.ready());
    // Sixty seconds are 600 polls, ample for a slow machine; the answer ends the wait at once, so
    // the test does not take that long.
    auto run = start({"-c", "1", "-t", "60", "--device", board.port(), "APPLY"});
    ASSERT_TRUE(board.received("APPLY\n")) << run->output();
    board.send("OK\n");
    EXPECT_EQ(run->waitExit(), 0) << run->output();
    EXPECT_TRUE(run->printed("response : OK\n")) << run->output();
  }
  {
    Board board;
    ASSERT_TRUE(board.ready());
    // With -t 0 the port is checked once and not polled. The command has still gone out, as the
    // last check of this block shows.
    auto run = start({"-c", "2", "-t", "0", "--device", board.port(), "NETMASK=255.0.0.0"});
    EXPECT_EQ(run->waitExit(), 1);
    EXPECT_EQ(run->output(), "cmd: NETMASK=255.0.0.0\nno response.\ndone.\n");
    EXPECT_TRUE(board.received("NETMASK=255.0.0.0\n"));
  }
}

TEST_F(Fcbcmd, CommandLineErrorsAndNoMode) {
  const std::string usage =
      "Usage: " + zorvix::testkit::builtProgram("tools/fcbcmd/fcbcmd") +
      " [-d] [-c 1|2 command]\ncommand is one of IPADDR=<ip>|NETMASK=<nm>|GATEWAY=<gw>|APPLY\n";
  // The limit 214748364 is INT_MAX / 10: at ten polls a second it gives 2147483640, which still
  // fits an int, while one second more would not.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output;
  } cases[] = {
      {{"-c", "3", "APPLY"}, 1, usage},
      {{"-c", "1", "-d", "-c", "3"}, 1, usage},
      {{"-c", "1x", "APPLY"}, 1, usage},
      {{"-c", "2", "APPLY", "extra"}, 1, usage},
      {{"APPLY"}, 1, usage},
      {{"-d", "extra"}, 1, usage},
      {{"-c", "1", "-d"}, 1, "open /dev/ttyPS1 failed No such file or directory\n"},  // the last mode wins
      {{}, 0, "done.\n"},
      {{"-x"}, 1, usage},
      {{"-c"}, 1, usage},
      {{"-c", "2"}, 1, "Command is required\n"},
      {{"-c", "2", ""}, 1, "Command is required\n"},
      {{"-t", "1.5"}, 1, "fcbcmd: -t: '1.5' is not a whole number of seconds from 0 to 214748364\n"},
      {{"-t", "214748365"}, 1, "fcbcmd: -t: '214748365' is not a whole number of seconds from 0 to 214748364\n"},
      {{"-t", "-1"}, 1, "fcbcmd: -t: '-1' is not a whole number of seconds from 0 to 214748364\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    auto run = start(c.args);
    EXPECT_EQ(run->waitExit(), c.status);
    EXPECT_EQ(run->output(), c.output);
  }
  // Only a part of the message is compared, because its full wording comes from ProjectOptions.
  auto run = start({"-c", "2", "APPLY", "--device"});
  EXPECT_EQ(run->waitExit(), 1);
  EXPECT_NE(run->output().find("fcbcmd: --device"), std::string::npos) << run->output();
  // A refused command line sends nothing, even with a port that works.
  Board board;
  ASSERT_TRUE(board.ready());
  auto refused = start({"-c", "2", "--device", board.port(), "IPADDR=10.0.0.9", "APPLY"});
  EXPECT_EQ(refused->waitExit(), 1);
  EXPECT_EQ(refused->output(), usage);
  // The marker run's own answer does not matter (it waits no time for one):
  // only what reaches the board does.
  auto marker = start({"-c", "2", "-t", "0", "--device", board.port(), "NETMASK=255.0.0.0"});
  marker->waitExit();
  ASSERT_TRUE(board.received("NETMASK=255.0.0.0\n"));
  // Bytes arrive in the order sent, so anything from the refused run would stand before the
  // marker's line and break the equality.
  EXPECT_EQ(board.text(), "NETMASK=255.0.0.0\n") << "the refused run sent something";
}

TEST(FcbcmdPorts, WithoutDeviceTheFramePortIsOpenedUnderTheRoot) {
  ScratchRoot root;  // no /dev under it
  // The message names the frame path, not the path under the root. "cmd:" comes first because main
  // prints it before opening the port, and "done." is absent because main returns on the failed
  // open.
  ProgramProcess run(root, "tools/fcbcmd/fcbcmd", {"-c", "2", "APPLY"});
  EXPECT_EQ(run.waitExit(), 1);
  EXPECT_EQ(run.output(), "cmd: APPLY\nopen /dev/ttyS2 failed No such file or directory\n");
  ProgramProcess listener(root, "tools/fcbcmd/fcbcmd", {"-d"});
  EXPECT_EQ(listener.waitExit(), 1);
  EXPECT_EQ(listener.output(), "open /dev/ttyPS1 failed No such file or directory\n");
}

TEST_F(Fcbcmd, UnchangedBatchLeavesTheFileAlone) {
  const std::string file =
      "USE_DHCP=0\nIPADDR=10.0.0.5\nNETMASK=\nGATEWAY=\nFCB_ASSEMBLY=\nFCB_SERIAL=\nFCB_MAC0=\nFCB_PRODUCT0=\n"
      "FCB_VERSION=\nFCB_QMX_SVN=\nFCB_VLAN_MODE=\nCONTROL_MODE=\n";
  root_.write(kDetails, file);
  const ino_t before = inode(kDetails);
  // The address equals the stored one, and the unreported version and VLAN mode are empty in the
  // file too, so APPLY finds no change.
  const std::string output = listen({"IPADDR=10.0.0.5\n", "APPLY\n"});
  EXPECT_EQ(output, "done.\n");
  EXPECT_EQ(root_.read(kDetails), file);
  EXPECT_EQ(inode(kDetails), before) << "rewritten";
  EXPECT_EQ(scriptRuns(), 0u);
}

TEST_F(Fcbcmd, FullBatchWritesTheTwelveLinesAndASecondRunOfItChangesNothing) {
  const std::vector<std::string> batch = {
      "IPADDR=10.1.2.3\n", "NETMASK=255.255.0.0\n", "GATEWAY=10.1.0.1\n", "ASSEMBLY=ASM-77\n", "SERIAL=SN123\n",
      "MAC0=00:11:22:33:44:55\n", "PRODUCT=FCB2\n", "VERSION=2.1\n", "QMX_SVN=4711\n", "VLAN_MODE=1\n",
      "CONTROL_MODE=LOCAL\n", "APPLY\n"};
  const std::string details = "/tmp/fcb.conf";
  listen(batch, {"-p", details});
  EXPECT_EQ(root_.read(details),
            "USE_DHCP=0\nIPADDR=10.1.2.3\nNETMASK=255.255.0.0\nGATEWAY=10.1.0.1\nFCB_ASSEMBLY=ASM-77\n"
            "FCB_SERIAL=SN123\nFCB_MAC0=00:11:22:33:44:55\nFCB_PRODUCT0=FCB2\nFCB_VERSION=2.1\nFCB_QMX_SVN=4711\n"
            "FCB_VLAN_MODE=1\nCONTROL_MODE=LOCAL\n");
  // With -p the default details file must not appear beside the chosen one.
  EXPECT_FALSE(root_.exists(kDetails));
  // Version and VLAN mode both changed, yet the script runs once per APPLY, not once per field.
  EXPECT_EQ(scriptRuns(), 1u);

  // The identity comes back from the file as written, so nothing differs.
  const ino_t before = inode(details);
  listen(batch, {"-p", details});
  EXPECT_EQ(inode(details), before) << "rewritten";
  EXPECT_EQ(scriptRuns(), 1u);
}

TEST_F(Fcbcmd, VersionChangeRewritesAndRunsTheScriptAtApply) {
  root_.write(kDetails, "IPADDR=10.0.0.5\nFCB_VERSION=2.0\n");
  Board board;
  ASSERT_TRUE(board.ready());
  auto listener = start({"-d", "--device", board.port()});
  board.send("VERSION=2.1\n");
  ASSERT_TRUE(board.received("OK\n", 1));
  // Until APPLY the new version is only held in the session: the file and the network stay as they
  // were.
  EXPECT_EQ(scriptRuns(), 0u);
  EXPECT_EQ(root_.read(kDetails), "IPADDR=10.0.0.5\nFCB_VERSION=2.0\n");
  board.send("APPLY\n");
  ASSERT_TRUE(board.received("OK\n", 2));
  EXPECT_EQ(scriptRuns(), 1u);
  // The board did not send the address; it survives because the session starts with the network
  // settings from the file. The leading newline ties the match to the start of a line.
  EXPECT_NE(root_.read(kDetails).find("\nIPADDR=10.0.0.5\n"), std::string::npos);
  EXPECT_NE(root_.read(kDetails).find("\nFCB_VERSION=2.1\n"), std::string::npos);
  board.hangUp();
  EXPECT_EQ(listener->waitExit(), 0);
  EXPECT_EQ(listener->output(), "done.\n");
}

TEST_F(Fcbcmd, MissingVlanModeCountsAsAChange) {
  root_.write(kDetails, "IPADDR=10.0.0.5\nFCB_VLAN_MODE=2\n");
  // No VLAN_MODE line comes before APPLY while "2" is stored, so the session counts a change,
  // stores the empty value and asks for the script.
  listen({"IPADDR=10.0.0.5\n", "APPLY\n"});
  EXPECT_NE(root_.read(kDetails).find("\nFCB_VLAN_MODE=\n"), std::string::npos) << root_.read(kDetails);
  EXPECT_EQ(scriptRuns(), 1u);
}

TEST_F(Fcbcmd, ControlModeMarkerFollowsTheStoredValue) {
  Board board;
  ASSERT_TRUE(board.ready());
  auto listener = start({"-d", "--device", board.port()});
  board.send("CONTROL_MODE=HVKI\nAPPLY\n");
  // Two lines in one send still get an OK each, so the count of 2 means the APPLY has been carried
  // out.
  ASSERT_TRUE(board.received("OK\n", 2));
  EXPECT_FALSE(root_.exists(kMarker)) << "decided by the value stored before this APPLY";
  // This batch changes nothing and writes no file, but the stored mode is now HVKI, so the marker
  // is created.
  board.send("APPLY\n");
  ASSERT_TRUE(board.received("OK\n", 3));
  EXPECT_TRUE(root_.exists(kMarker));
  // The received control mode was cleared at the committing APPLY: a change
  // without it stores none, and the APPLY after that removes the marker.
  board.send("IPADDR=10.9.9.9\nAPPLY\nAPPLY\n");
  // Three more lines bring the total to 6. The first APPLY still finds HVKI stored and keeps the
  // marker while it commits the empty mode; the second removes it.
  ASSERT_TRUE(board.received("OK\n", 6));
  EXPECT_FALSE(root_.exists(kMarker));
  board.hangUp();
  EXPECT_EQ(listener->waitExit(), 0);
}

TEST_F(Fcbcmd, OddLinesAreAcknowledgedAndStoredOnlyAsTheFieldsAllow) {
  // Longer than both limits: the line is cut to 255 bytes, then the value to 31 characters.
  const std::string longWord(300, 'x');
  // The first three match no key and are only acknowledged. The PRODUCT line gives its length, 14,
  // because a plain literal would end at the NUL; the value stops there and leaves AB.
  listen({"HELLO=1\n", "=\n", "\n", "SERIAL=  " + longWord + "\n", std::string("PRODUCT=AB\0CD\n", 14),
          "GATEWAY=10.0.0.1 trailing words\n", "MAC0=" + std::string(400, 'y') + "\n", "APPLY\n"});
  const std::string file = root_.read(kDetails);
  EXPECT_NE(file.find("\nFCB_SERIAL=" + std::string(31, 'x') + "\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\nFCB_PRODUCT0=AB\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\nGATEWAY=10.0.0.1\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\nFCB_MAC0=" + std::string(31, 'y') + "\n"), std::string::npos) << file;
  // USE_DHCP and the eleven fields: no odd line added or split one.
  EXPECT_EQ(countOf(file, "\n"), 12u) << file;
}

}  // namespace
