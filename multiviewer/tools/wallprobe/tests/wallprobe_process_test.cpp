// wallprobe run as a process on a simulated frame (ZORVIX_SIMULATED under a
// scratch root, semaphore keys of the test's own): its standard output and
// error, its exit status, and afterwards the board store's words and the
// mailbox page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/sem.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "common/mailbox/MailboxPage.h"
#include "common/testing/ProgramProcess.h"
#include "link/QSLIDaemon/qsliusr/LinkBackend.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"
#include "sim/board/RemoteUpdateEngines.h"
#include "sim/frame/DevMemPage.h"
#include "sim/frame/FrameLayout.h"

namespace {

using zorvix::sim::WordAddress;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::readHostFile;
using zorvix::testkit::ScratchRoot;

// Runs the built wallprobe as a child process against a simulated frame in a scratch directory,
// then checks what it printed, how it exited and what it left in the frame's files. The fixture
// lays the frame out and sets the environment before run() starts a child; helpers such as
// boardWord and mailboxWord then read the same files from the test's side. The option table is
// data for one parameterised test, which prepares the frame, runs a row and checks its effect. The
// remaining tests cover short or malformed command lines, failed opens, transfer limits and frame
// variants, comparing the frame's memory before and after where nothing may be written.
const char kProgram[] = "multiviewer/tools/wallprobe/wallprobe";

// The status starts at -1, so an outcome that was not filled in cannot pass for the 0 or 1 the
// tests expect.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// The first line of a text, without its line end.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The helpers are public: the option tables' checks use them.
class WallprobeProcessTest : public ::testing::Test {
 public:
  // Lays out the default frame and points the tool at it. A test that needs another kind of frame
  // calls layOut again with that kind, and a derived fixture calls this first and adds its own
  // files afterwards.
  void SetUp() override {
    layOut(zorvix::sim::FrameKind::kFR2);
    setenv("ZORVIX_SIMULATED", "1", 1);
    // The child gets the key base as decimal text. linkFree, linkOpened and TearDown use the same
    // number, so the test and the tool speak of the same semaphores.
    setenv("ZORVIX_SEM_KEY_BASE", std::to_string(keyBase_).c_str(), 1);
  }
  // Environment variables belong to the whole test process, so leaving them set would carry this
  // test's settings into the next one.
  void TearDown() override {
    unsetenv("ZORVIX_SIMULATED");
    unsetenv("ZORVIX_SEM_KEY_BASE");
    // System V semaphores outlive the processes that made them. If they stayed, a later test with
    // the same key base would find them, and linkOpened would say true before any run of its own.
    qsliusr_remove_semaphores(keyBase_);
  }

  // The frame, with HD-BNC boards on lanes 1 and 2, and the mailbox page.
  void layOut(zorvix::sim::FrameKind frame) {
    zorvix::sim::FrameLayoutOptions options;
    options.frame = frame;
    options.ioBoards = 2;
    zorvix::sim::layOutFrame(root_.dir(), options);
    zorvix::sim::layOutDevMem(root_.dir());
  }

  // Runs wallprobe with `args`, typed as `typed` (the built program's path
  // when empty), standard error kept apart from standard output. With
  // `interruptOn`, the run is interrupted (SIGINT) once its standard error
  // holds that text.
  Outcome run(std::vector<std::string> args, const std::string& typed = "", const std::string& interruptOn = "") {
    // Gives each run its own error file, counting from wallprobe-1.err. A run started from a row's
    // effect therefore does not overwrite the file of the run being checked, and the wait below
    // cannot match text left by an earlier run.
    static std::atomic<unsigned> serial{0};
    const std::string errFile = root_.path("/wallprobe-" + std::to_string(++serial) + ".err");
    // With sh -c, the first word after the script becomes $0 and the rest become $@. So $0 carries
    // the error file and $@ the program with its arguments, each kept whole by the quotes. The
    // exec replaces the shell with wallprobe, so the process id is the tool's own.
    std::vector<std::string> words{"-c", "exec \"$@\" 2>\"$0\"", errFile,
                                   typed.empty() ? zorvix::testkit::builtProgram(kProgram) : typed};
    words.insert(words.end(), args.begin(), args.end());
    ProgramProcess process(root_, "/bin/sh", std::move(words));
    Outcome r;
    // An option that loops until interrupted must first be seen at work; a signal sent at once
    // could arrive before the tool has printed the line the test checks.
    if (!interruptOn.empty()) {
      const bool seen = zorvix::testkit::waitUntil(
          [&] { return readHostFile(errFile).find(interruptOn) != std::string::npos; },
          zorvix::testkit::kProcessDeadline);
      // A missed text is recorded as a failure without leaving the function, so the signal below
      // still goes out and the child is still waited for.
      EXPECT_TRUE(seen) << "no \"" << interruptOn << "\" before the interrupt: " << readHostFile(errFile);
      // Because of the exec in the script, this reaches wallprobe itself and not a shell in front
      // of it.
      kill(process.pid(), SIGINT);
    }
    // The exit is awaited before the error file is read, so the file holds everything the tool
    // wrote.
    r.status = process.waitExit();
    r.out = process.output();
    r.err = readHostFile(errFile);
    return r;
  }

  // Opens the store anew for each word, so the value comes from the file as the last run left it
  // and not from a copy taken earlier.
  uint32_t boardWord(uint32_t lane, uint32_t dev, uint32_t blk, uint32_t addr) {
    zorvix::sim::BoardStore store;
    std::string error;
    EXPECT_TRUE(store.open(root_.path(zorvix::sim::kBoardStorePath), &error)) << error;
    return store.read(WordAddress{lane, dev, blk, addr});
  }
  // Seeds a word before a run. The ASSERT macros leave only this helper: the calling test goes on,
  // with the failure recorded.
  void setBoardWord(uint32_t lane, uint32_t dev, uint32_t blk, uint32_t addr, uint32_t value) {
    zorvix::sim::BoardStore store;
    std::string error;
    ASSERT_TRUE(store.open(root_.path(zorvix::sim::kBoardStorePath), &error)) << error;
    ASSERT_TRUE(store.write(WordAddress{lane, dev, blk, addr}, value));
  }

  // The word the tool last wrote to the mailbox (word 0 of the page in /dev/mem).
  uint32_t mailboxWord(uint32_t index) {
    // Reads through the page's file under the scratch root, the place where the simulated tool
    // finds its /dev/mem.
    const int fd = ::open(root_.path("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
    uint32_t value = 0;
    EXPECT_GE(fd, 0);
    // The index counts 32-bit words from the mailbox's physical address, so word 1 lies 4 bytes
    // further on. A short read fails the check on the byte count.
    EXPECT_EQ(::pread(fd, &value, sizeof value, off_t(zorvix::sim::kMailboxPhysicalAddress) + off_t(index) * 4),
              ssize_t(sizeof value));
    ::close(fd);
    return value;
  }

  // A word of the register window, /dev/uio0.
  void setWindowWord(uint32_t index, uint32_t value) {
    // Opened without O_CREAT or O_TRUNC: the window's file must exist already, and its other words
    // keep their values.
    const int fd = ::open(root_.path("/dev/uio0").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The index counts 32-bit words: word 15 is written at byte 60.
    ASSERT_EQ(::pwrite(fd, &value, sizeof value, off_t(index) * 4), ssize_t(sizeof value));
    ::close(fd);
  }

  // True when this process takes the link's semaphore at once.
  bool linkFree(int link) {
    // A context of this process's own, on the test's key base and a simulated backend, so it
    // competes for the same semaphores as the tool.
    qsliusr_context ctx;
    ctx.semKeyBase = keyBase_;
    // Bounds the wait: if a run had left the semaphore taken, the hold is given up after 200 ms
    // and the answer is false instead of a test that hangs.
    ctx.lockTimeout = std::chrono::milliseconds(200);
    ctx.backend = zorvix::link::makeSimulatedBackend();
    if (qsliusr_open_interface(&ctx, "/dev/zorvix_module") != 0) return false;
    // A hold returns 0 when the link was taken, and it is given back only in that case. The
    // interface is closed on both outcomes.
    const bool free = qlsiusr_link_hold(&ctx, link) == 0;
    if (free) qlsiusr_link_release(&ctx, link);
    qsliusr_close_interface(&ctx);
    return free;
  }

  // The tool prints its path as it was typed, and run() types this one by default, so expected
  // usage texts are built from it.
  std::string program() const { return zorvix::testkit::builtProgram(kProgram); }
  std::string path(const std::string& framePath) const { return root_.path(framePath); }

  // Bytes of a simulated flash file beside the board store ("flash" or "cpld").
  std::string flashBytes(const char* kind, uint32_t lane, uint32_t dev, size_t at, size_t count) {
    // The file is named after kind, lane and device: lane 1, device 0 of "flash" is
    // /sim/link/flash.1.0.
    const std::string image = readHostFile(path("/sim/link/") + kind + "." + std::to_string(lane) + "." +
                                           std::to_string(dev));
    // An offset past the end gives an empty string, so the caller's comparison fails with a
    // readable message where substr would throw.
    return at < image.size() ? image.substr(at, count) : "";
  }

  ScratchRoot root_;
  // Spaces the bases of different processes 64 keys apart: process 1234 gets 0x57000000 + 78976 =
  // 0x57013480. The largest offset is 99999 * 64 = 0x61A7C0, so the sum fits an int. Process ids
  // that differ by a multiple of 100000 get the same base.
  const int keyBase_ = 0x57000000 + (int(getpid()) % 100000) * 64;
};

// The bare option is a quiet success, while three of its four words are an error with status 1.
// The two must stay apart.
TEST_F(WallprobeProcessTest, RuEraseDoesNothingWithoutWordsAndPrintsItsUsageAsTypedWithTooFew) {
  const Outcome none = run({"--ru-erase"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");

  // The program path as the user typed it, not as the system found it.
  const std::string typed = root_.path("/bin/wp");
  std::filesystem::create_directories(root_.path("/bin"));
  // The symbolic link gives the same binary a second name. If the tool printed its resolved path,
  // the usage below would show the build directory instead of this one.
  std::filesystem::create_symlink(program(), typed);
  const Outcome three = run({"--ru-erase", "1", "0", "0"}, typed);
  EXPECT_EQ(three.status, 1);
  EXPECT_EQ(three.out, "");
  EXPECT_EQ(three.err, "Usage: " + typed + " [--enable-log] <lane> <dev> <addr> <size>\n");
}

TEST_F(WallprobeProcessTest, MbxXptPrintsAloneAndSetsACrosspointWithTwoNumbers) {
  const Outcome print = run({"--mbx-xpt"});
  EXPECT_EQ(print.status, 0) << print.err;
  // Looks for the line anywhere in the output, since the print form may say more than this line;
  // the set form below is compared whole.
  EXPECT_NE(print.out.find("Executing xpt print cmd...\n"), std::string::npos) << print.out;
  EXPECT_EQ(mailboxWord(0), 0x10000000u);

  const Outcome set = run({"--mbx-xpt", "1", "2"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Executing xpt cmd @ 1:2\n");
  // The two numbers sit below the command byte: 0x02000000 with 1 in bits 16 to 23 and 2 in the
  // low 16 bits gives 0x02010002.
  EXPECT_EQ(mailboxWord(0), 0x02010002u);
}

TEST_F(WallprobeProcessTest, BistAndAncProducerAreAcceptedSilently) {
  for (const char* word : {"--bist", "--anc-producer", "--anc-producer=/usr/bin/ancfeeder"}) {
    SCOPED_TRACE(word);
    // The extra word shows that what follows these options is ignored; other options without
    // arguments refuse one with their usage.
    const Outcome r = run({word, "anything"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // A longer word that begins with --bist must not be taken for it, although --anc-producer does
  // accept an '=' and a value.
  const Outcome longer = run({"--bistro"});
  EXPECT_EQ(longer.status, 1);
  EXPECT_EQ(longer.out, " Unrecognised tool option = '--bistro;'\n");
}

TEST_F(WallprobeProcessTest, QsliRdTakesRawAndEnableLogInEitherOrder) {
  // Nine words are one more than a printed row holds, so the listing needs one full row of eight
  // and a second row with the rest. Registers 0x10 to 0x18 get 0xA0 to 0xA8.
  for (uint32_t i = 0; i < 9; ++i) setBoardWord(2, 0, 0, 0x10 + i, 0xA0 + i);
  // Each word is followed by a blank, the last of a row included, so the blank before each line
  // end is part of the expected text.
  const std::string words =
      "0x000000a0 0x000000a1 0x000000a2 0x000000a3 0x000000a4 0x000000a5 0x000000a6 0x000000a7 \n0x000000a8 \n";
  const Outcome raw = run({"--qsli-rd", "--raw", "--enable-log", "2", "0", "0", "0x10", "9"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out, words);

  // The address is typed as 16 and printed as 0x10: input may be in any base, the heading is
  // hexadecimal. Without --raw the heading line comes first.
  const Outcome headed = run({"--qsli-rd", "--enable-log", "2", "0", "0", "16", "2"});
  EXPECT_EQ(headed.status, 0) << headed.err;
  EXPECT_EQ(headed.out, "Lane 2 dev 0 blk 0 addr 0x10:\n0x000000a0 0x000000a1 \n");
}

// --enable-log logs each link transfer of the run; without it none is logged.
TEST_F(WallprobeProcessTest, EnableLogLogsEachLinkTransfer) {
  setBoardWord(2, 0, 0, 0x10, 0xA0);
  setBoardWord(2, 0, 0, 0x11, 0xA1);
  // One transfer reads both words, so one log line with count 2 covers the whole command.
  const std::string line = "link read lane 2 dev 0 blk 0 addr 0x10 count 2: result 0\n";
  const Outcome logged = run({"--qsli-rd", "--enable-log", "2", "0", "0", "0x10", "2"});
  EXPECT_EQ(logged.status, 0) << logged.err;
  EXPECT_EQ(logged.out, "Lane 2 dev 0 blk 0 addr 0x10:\n0x000000a0 0x000000a1 \n");
  // The log goes to standard error and may hold other lines, so the line is searched for. Standard
  // output must stay the same with and without logging, which the quiet run confirms below.
  EXPECT_NE(logged.err.find(line), std::string::npos) << logged.err;
  const Outcome quiet = run({"--qsli-rd", "2", "0", "0", "0x10", "2"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, logged.out);
  EXPECT_EQ(quiet.err.find("link read"), std::string::npos) << quiet.err;
}

TEST_F(WallprobeProcessTest, RuProtectWithBlockAndBottomProtectsWithTheirValue) {
  const Outcome r = run({"--ru-protect", "--enable-log", "3", "1", "1", "9", "1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The shift binds tighter than the bar, so the word is 0xC00 | 0x19 = 0xC19. The option table
  // expects the same word when block and bottom are left out.
  EXPECT_EQ(boardWord(3, 1, 2, zorvix::sim::RemoteUpdateEngines::kProtection), 12u << 8 | 0x19);
}

TEST_F(WallprobeProcessTest, QsliWrWritesItsWordsInAnyBaseAndSaysOk) {
  const Outcome one = run({"--qsli-wr", "2", "0", "0", "4", "7"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "WR: Lane 2 dev 0 blk 0 addr 0x4:\nOK\n");
  EXPECT_EQ(boardWord(2, 0, 0, 4), 7u);

  // The three data words are hexadecimal, octal and decimal: 0x10 is 16, 010 is 8 and 8 is 8. They
  // go to consecutive registers from 0x10 on.
  const Outcome bases = run({"--qsli-wr", "0x2", "0", "0", "0x10", "0x10", "010", "8"});
  EXPECT_EQ(bases.status, 0) << bases.err;
  EXPECT_EQ(bases.out, "WR: Lane 2 dev 0 blk 0 addr 0x10:\nOK\n");
  EXPECT_EQ(boardWord(2, 0, 0, 0x10), 16u);
  EXPECT_EQ(boardWord(2, 0, 0, 0x11), 8u);
  EXPECT_EQ(boardWord(2, 0, 0, 0x12), 8u);
  // The register after the last word is still 0, so the write stopped at the three words given.
  EXPECT_EQ(boardWord(2, 0, 0, 0x13), 0u);
  // Every run let the link go: this process takes its semaphores at once.
  EXPECT_TRUE(linkFree(0));
  // Lane 2 is the one both writes went to; a run that ended with its semaphore held would make
  // this false once the timeout has passed.
  EXPECT_TRUE(linkFree(2));
}

// The time and date in the text differ from build to build, so a pattern checks their shape. The
// day may be padded with a blank, as in " 5", and the blank before the line end is required.
// regex_match must cover the whole text, so extra output fails.
TEST_F(WallprobeProcessTest, VersionGoesToStandardError) {
  const Outcome r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(
      r.err,
      std::regex("wallmaster Version 1\\.0 build unknown \\d\\d:\\d\\d:\\d\\d [A-Z][a-z]{2} [ 1-3]\\d \\d{4} \n")))
      << r.err;
}

// --- Every option once, with a valid command line --------------------------

enum class Stream { kOut, kErr };

// One row of the option table: the command line, the expected status and first line, and optional
// steps before and after the run. Rows are filled in by position, so a new field belongs at the
// end, with a default.
struct OptionCase {
  // Becomes part of the test's name, so it may hold only letters and digits and must be unique in
  // the table.
  const char* name;
  std::vector<std::string> args;  // a word starting with '@' is a frame path under the root
  int status;
  // The stream whose first line is compared; the other one is checked only by an effect that looks
  // at it.
  Stream stream;
  // An empty string matches whatever the tool prints, so a row that leaves this empty depends on
  // its status and its effect.
  std::string first;  // what the first line of that stream starts with
  // Runs after the fixture's SetUp and before the tool, so it can seed board words or system
  // objects the option needs.
  std::function<void(WallprobeProcessTest&)> prepare = nullptr;
  // Runs after the tool has exited. It gets the fixture as well as the outcome, so it can read the
  // frame or run the tool again to read a value back.
  std::function<void(WallprobeProcessTest&, const Outcome&)> effect = nullptr;
  std::string interruptOn = "";  // runs until interrupted once standard error holds this
};

// Lets GoogleTest print a row by its name in messages. It has to stay in the namespace of
// OptionCase to be found.
std::ostream& operator<<(std::ostream& os, const OptionCase& c) { return os << c.name; }

// Eleven characters, which is the count the flash rows read back; a change of length must be
// carried into those rows.
const char kImage[] = "flash image";
// Message queue names are shared by the whole system and not kept under the scratch root, so the
// process id keeps parallel runs apart. It must stay above the option table, which copies it while
// both are initialised in the order they are written.
const std::string kMqName = "/wallprobe-test-" + std::to_string(getpid());

// Standard output and error both empty.
void silent(WallprobeProcessTest&, const Outcome& r) {
  // Serves as the effect of rows whose empty first-line text would let any output through.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The command word the tool left in the mailbox.
std::function<void(WallprobeProcessTest&, const Outcome&)> mailboxHolds(uint32_t word) {
  // The word is captured by value, because the function is stored in the table and called long
  // after mailboxHolds has returned.
  return [word](WallprobeProcessTest& t, const Outcome&) { EXPECT_EQ(t.mailboxWord(0), word); };
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  // Only text ended by a line end counts as a line: "a\nb\nc" gives a and b, and a text without a
  // line end gives an empty list.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on behind each match, so matches do not overlap. The text looked for must not
  // be empty, or the position would not move and the loop would not end.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Each row runs as a test of its own on a freshly laid out frame, so no row may count on what
// another one wrote. Where prepare is not needed but effect is, a nullptr holds its place.
const OptionCase kOptionCases[] = {
    {"Version", {"--version"}, 0, Stream::kErr, "wallmaster Version 1.0 build unknown "},
    {"Bist", {"--bist"}, 0, Stream::kOut, "", nullptr, silent},
    {"AncProducer", {"--anc-producer"}, 0, Stream::kOut, "", nullptr, silent},
    {"Unrecognised", {"--frobnicate", "1"}, 1, Stream::kOut, " Unrecognised tool option = '--frobnicate;'"},

    {"QsliWr", {"--qsli-wr", "1", "0", "20", "0x30", "5", "6"}, 0, Stream::kOut, "WR: Lane 1 dev 0 blk 20 addr 0x30:",
     nullptr,
     [](WallprobeProcessTest& t, const Outcome& r) {
       EXPECT_EQ(r.out, "WR: Lane 1 dev 0 blk 20 addr 0x30:\nOK\n");
       EXPECT_EQ(t.boardWord(1, 0, 20, 0x30), 5u);
       // The second data word goes to the next register, 0x31.
       EXPECT_EQ(t.boardWord(1, 0, 20, 0x31), 6u);
     }},
    {"QsliRd", {"--qsli-rd", "1", "2", "0", "0", "1"}, 0, Stream::kOut, "Lane 1 dev 2 blk 0 addr 0x0:", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) { EXPECT_EQ(r.out, "Lane 1 dev 2 blk 0 addr 0x0:\n0x10b10003 \n"); }},
    {"QsliTest", {"--qsli-test", "1", "0", "16", "16", "0", "50"}, 0, Stream::kErr, "lane 1 dev 0 QSLI TEST loop=",
     nullptr,
     [](WallprobeProcessTest&, const Outcome& r) {
       EXPECT_NE(r.err.find("data_errs=0, drv_errs=0\n"), std::string::npos) << r.err;
     }},
    {"QsliResetRemote", {"--qsli-reset-remote", "1"}, 0, Stream::kOut, "", nullptr, silent},
    {"QsliReset", {"--qsli-reset", "1"}, 0, Stream::kOut, "", nullptr, silent},
    {"RemFpga", {"--rem-fpga", "--lane=2", "@/in/load.json"}, 0, Stream::kOut, "Read text from a file: done", nullptr,
     [](WallprobeProcessTest& t, const Outcome& r) {
       EXPECT_NE(r.out.find("Success: 1, Failure 0\n"), std::string::npos) << r.out;
       // load.json names slot 1 with 0x11 for register 0x40 and 0x22 for 0x41. Looking at the
       // second word also shows that the data runs on over consecutive registers.
       EXPECT_EQ(t.boardWord(2, 0, 20, 0x41), 0x22u) << "the lane given replaces the file's";
       // The lane named in the file must stay untouched once --lane=2 has replaced it.
       EXPECT_EQ(t.boardWord(1, 0, 20, 0x41), 0u);
     }},
    {"RmDump", {"--rm-dump", "@/in/dump.txt"}, 0, Stream::kOut, "Remote FPGA write 1", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) { EXPECT_EQ(t.boardWord(1, 0, 20, 0x50), 0x33u); }},
    {"AudioTest", {"--audio-test", "2"}, 0, Stream::kErr, "lane 2 dev 0 AUDIO LINKS: PASS",
     [](WallprobeProcessTest& t) { t.setBoardWord(0, 0, 0, 5, 0x2); }},
    {"ReadTxtLut", {"--read-txt-lut", "7"}, 0, Stream::kErr, "data_rd[0] = 0x00000ABC",
     [](WallprobeProcessTest& t) { t.setBoardWord(2, 0, 97, 0, 0xABC); }},
    {"ReadGraphLut", {"--read-graph-lut", "6"}, 0, Stream::kErr, "data_rd[0] = 0x10B10003", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) { EXPECT_EQ(occurrences(r.err, "data_rd["), 64u); }},

    {"RuRegWr", {"--ru-reg-wr", "1", "0", "5", "0x1234"}, 0, Stream::kOut, "", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) {
       // The access goes through words of block 2: word 0 takes the register number, word 4 the
       // value and word 2 the strobe.
       EXPECT_EQ(t.boardWord(1, 0, 2, 0), 5u);
       EXPECT_EQ(t.boardWord(1, 0, 2, 4), 0x1234u);
       EXPECT_EQ(t.boardWord(1, 0, 2, 2), 0u) << "the strobe is released";
     }},
    {"RuRegRd", {"--ru-reg-rd", "1", "0", "5"}, 0, Stream::kErr, "read 00000000", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) { EXPECT_EQ(t.boardWord(1, 0, 2, 0), 5u); }},
    {"RuReconfigAddr", {"--ru-reconfig-addr", "1", "0", "0x20000"}, 0, Stream::kOut, "", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) { EXPECT_EQ(t.boardWord(1, 0, 2, 30), 1500u); }},
    {"RuReconfig", {"--ru-reconfig", "1", "0", "0"}, 0, Stream::kOut, "", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) {
       EXPECT_EQ(t.boardWord(1, 0, 2, 30), 1500u) << "a running image that is not the factory one goes to 0";
     }},
    {"RuRd", {"--ru-rd", "1", "0", "0x10000", "11"}, 0, Stream::kOut, kImage},
    {"CpldRd", {"--cpld-rd", "1", "0", "0x10000", "5"}, 0, Stream::kOut, "flash", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) { EXPECT_EQ(r.out, "flash"); }},
    {"RuWr", {"--ru-wr", "1", "0", "0x20000", "@/in/image.bin"}, 0, Stream::kOut, "", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) { EXPECT_EQ(t.flashBytes("flash", 1, 0, 0x20000, 11), kImage); }},
    {"RuVer", {"--ru-ver", "1", "0"}, 0, Stream::kErr,
     "Dev,Lane  1.0  Remote Version HW = 221 SW Version = 220 FPGA TYPE = 3",
     [](WallprobeProcessTest& t) { t.setBoardWord(1, 0, 2, 31, 0x30221); }},
    {"RuErase", {"--ru-erase", "1", "0", "0x10000", "0x10000"}, 0, Stream::kOut, "", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) {
       // The fixture put the image at 0x10000, so finding 0xFF there shows that the erase took
       // place and not that the flash was blank from the start.
       EXPECT_EQ(t.flashBytes("flash", 1, 0, 0x10000, 4), "\xFF\xFF\xFF\xFF");
     }},
    {"RuProtect", {"--ru-protect", "1", "0", "1"}, 0, Stream::kOut, "", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) {
       EXPECT_EQ(t.boardWord(1, 0, 2, zorvix::sim::RemoteUpdateEngines::kProtection), 12u << 8 | 0x19);
     }},
    {"CpldWr", {"--cpld-wr", "1", "0", "0x4000", "@/in/image.bin"}, 0, Stream::kOut, "",
     [](WallprobeProcessTest& t) { t.setBoardWord(1, 0, 2, 31, 0x220); },  // an engine whose words travel as they are
     [](WallprobeProcessTest& t, const Outcome&) { EXPECT_EQ(t.flashBytes("cpld", 1, 0, 0x4000, 11), kImage); }},
    {"CpldErase", {"--cpld-erase", "1", "0", "1"}, 0, Stream::kOut, "", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) { EXPECT_EQ(t.boardWord(1, 0, 2, 4), 5u) << "the factory sector"; }},
    {"CpldReconfig", {"--cpld-reconfig", "1", "0", "1"}, 0, Stream::kOut, "", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) {
       EXPECT_EQ(t.boardWord(1, 0, 2, 0), 0u);
       // This differs from --ru-reg-wr, whose row expects word 2 to be back at 0.
       EXPECT_EQ(t.boardWord(1, 0, 2, 2), 1u) << "the last strobe is left set";
     }},

    {"Mbx", {"--mbx"}, 0, Stream::kOut, "Flushing mailbox...", nullptr, mailboxHolds(0x01000000)},
    {"MbxXpt", {"--mbx-xpt", "255", "65535"}, 0, Stream::kOut, "Executing xpt cmd @ 255:65535", nullptr,
     mailboxHolds(0x02FFFFFF)},
    {"MbxXptInpRemap", {"--mbx-xpt-inp-remap", "3", "4"}, 0, Stream::kOut, "Executing xpt input remap cmd @ 3:4",
     nullptr, mailboxHolds(0x20030004)},
    {"MbxStopfm", {"--mbx-stopfm"}, 0, Stream::kOut, "Executing stopfm cmd...", nullptr, mailboxHolds(0x04000000)},
    {"MbxStartfm", {"--mbx-startfm"}, 0, Stream::kOut, "Executing startfm cmd...", nullptr,
     mailboxHolds(0x08000000)},
    {"MbxWakeup", {"--mbx-wakeup"}, 1, Stream::kOut, "", nullptr, silent},
    {"MqUnlink", {"--mq-unlink", kMqName}, 0, Stream::kOut, "delete mq " + kMqName,
     [](WallprobeProcessTest&) {
       // The queue must exist before the run, so that its absence afterwards is the tool's doing.
       const mqd_t q = mq_open(kMqName.c_str(), O_CREAT | O_RDWR, 0600, nullptr);
       ASSERT_NE(q, mqd_t(-1));
       // Closing drops only this process's descriptor; the queue itself stays until its name is
       // unlinked.
       mq_close(q);
     },
     [](WallprobeProcessTest&, const Outcome&) {
       // Opened without O_CREAT, so the call fails if the name is gone and does not make a new
       // queue.
       const mqd_t q = mq_open(kMqName.c_str(), O_RDWR);
       EXPECT_EQ(q, mqd_t(-1)) << "the queue is gone";
       if (q != mqd_t(-1)) mq_close(q);
       // Cleans up when the tool did not remove the queue, since it would otherwise outlive the
       // test. If the name is already gone, the call fails and changes nothing.
       mq_unlink(kMqName.c_str());
     }},

    {"XptRd", {"--xpt-rd", "2", "0x101", "3"}, 0, Stream::kErr, "XPT 0 read @ 01.03: 00"},
    {"XptWr", {"--xpt-wr", "0", "1", "2", "0x155"}, 0, Stream::kErr, "XPT 0 write @ 01.02: 55", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) {
       // A second process reads the register back, so the value must have outlived the run that
       // wrote it. Of 0x155 only the low byte, 0x55, is kept.
       EXPECT_EQ(firstLine(t.run({"--xpt-rd", "0", "1", "2"}).err), "XPT 0 read @ 01.02: 55");
     }},
    {"XptTest", {"--xpt-test"}, 0, Stream::kErr, "XPT code 00", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) { EXPECT_EQ(occurrences(r.err, "XPT rev "), 100u); }},
    {"XptTemp", {"--xpt-temp"}, 0, Stream::kErr, "XPT Temperature 0 : ", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) { EXPECT_EQ(occurrences(r.err, "XPT Temperature "), 4u); }},
    {"XptDiagonal", {"--xpt-diagonal", "1"}, 0, Stream::kErr, "  0: o=  0;", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) { EXPECT_EQ(t.boardWord(0, 0, 9, 0), 1u) << "the trigger"; }},
    {"XptOne2All", {"--xpt-one2all", "2"}, 0, Stream::kErr, "  0: o=  0; i=  0; x=  2; m=  2;", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) {
       // Registers 0 and 5 are samples of the pattern: both must hold the input typed on the
       // command line, 2.
       EXPECT_EQ(t.boardWord(0, 0, 150, 0), 2u);
       EXPECT_EQ(t.boardWord(0, 0, 150, 5), 2u);
       EXPECT_EQ(t.boardWord(0, 0, 9, 0), 1u) << "the trigger";
     }},

    {"GxbS5Rd", {"--gxb-s5-rd", "1", "0", "10", "0", "0x100", "2", "0"}, 0, Stream::kErr,
     "00010100 00010101 00000000 "},
    {"GxbA10Rd", {"--gxb-a10-rd", "1", "0", "10", "3", "0x100", "2"}, 0, Stream::kErr, "00000003: 00000000 00000000 "},
    {"GxbA10Aeq", {"--gxb-a10-aeq", "1", "0", "10", "0"}, 0, Stream::kErr,
     "lane  1 dev  0 blk 10 chn  0 0x123: 00 -> 00", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) {
       EXPECT_EQ(lines(r.err).back(), "00000000: 00000000 ") << "then register 0x176";
     }},
    {"GxbA10WrRx", {"--gxb-a10-wr-rx", "1", "0", "10", "0", "0x171", "0x1e", "0x16"}, 0, Stream::kErr,
     "lane  1 dev  0 blk 10 chn  0 off 171 mask 1e: rx_dc_lo 00 -> 16"},
    {"GxbA10EyeqRx", {"--gxb-a10-eyeq-rx", "1", "0", "10", "0", "64", "10"}, 0, Stream::kErr,
     "lane  1 dev  0 blk 10 chn  0 0x143: ", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) {
       // The rows must follow one another directly: 0 first, then minus and plus the vertical step
       // of 10 from the command line.
       EXPECT_NE(r.err.find("\n0,0,0,\n-10,0,0,\n10,0,0,\n"), std::string::npos) << r.err;
     }},
    {"GxbA10Dfe", {"--gxb-a10-dfe", "1", "0", "10", "0", "1"}, 0, Stream::kErr,
     "lane  1 dev  0 blk 10 chn  0 dfe 0x123: 00 -> 02"},
    {"FanTach", {"--fan-tach"}, 0, Stream::kOut, "", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) {
       EXPECT_NE(r.out.find("\n2RU f1:10050 f2:10050 f3:10050 f4:10050 \n"), std::string::npos) << r.out;
     }},

    {"PlTest", {"--pl-test", "0x100", "16", "1"}, 0, Stream::kErr,
     "PL uio0 map0 test 1: offset 0x100 count 16 errors 0",
     nullptr, nullptr, "PL uio0 map0 test 1:"},
    {"SramTest", {"--sram-test", "0", "8", "1"}, 0, Stream::kErr, "SRAM uio1 map0 test 1: offset 0x0 count 8 errors 0",
     nullptr, nullptr, "SRAM uio1 map0 test 1:"},
    {"DdrTest", {"--ddr-test", "1", "0", "5", "0", "2000"}, 0, Stream::kErr,
     "Start addr 0x0 size 1024 h_size 8 v_size 128", nullptr, nullptr, "Test 1:"},
    {"DdrInit", {"--ddr-init", "1", "0", "5"}, 0, Stream::kErr, "lane 1 dev 0 FPGA Temperature: 40 "},
    {"FsInit", {"--fs-init", "1", "0"}, 0, Stream::kErr, "lane 1 dev 0 DDR FS init"},
    {"DdrWrite", {"--ddr-write", "--lane=1", "@/in/ddr.json"}, 0, Stream::kOut, "Read text from a file: done", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) {
       // Reads the memory back with a second run of the tool. The file names slot 2 and --lane=1
       // replaces it, so the words are looked for on lane 1.
       const std::vector<std::string> listing = lines(t.run({"--ddr-read", "1", "0", "5", "0x100", "1024"}).out);
       // Guards the index below: a listing with just its heading would have no element 1.
       ASSERT_GT(listing.size(), 1u);
       EXPECT_EQ(listing[1], "0x00000011 0x00000022 0x00000000 0x00000000");
     }},
    {"DdrRead", {"--ddr-read", "1", "0", "5", "0", "2048"}, 0, Stream::kOut, "DDR read h 1024 v 2", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) { EXPECT_EQ(lines(r.out).size(), 257u); }},
    {"ScaleInit", {"--scale-init", "1", "2", "3"}, 1, Stream::kOut, "** --scale-init DISABLED **"},
    {"HeadInit", {"--head-init", "1", "0", "5", "3"}, 0, Stream::kOut,
     "dev_blk.lane 1, dev_blk.dev 0, hdcfg.output 5, hdcfg.head 3", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) {
       EXPECT_EQ(t.boardWord(1, 0, 49, 5), 2u) << "an odd head";
       EXPECT_EQ(t.boardWord(1, 0, 49, 14), 1u) << "output 5";
     }},
    {"B20to32", {"--b20to32", "@/in/w20.txt", "@/out.json"}, 0, Stream::kOut, "", nullptr,
     [](WallprobeProcessTest& t, const Outcome&) {
       // The 20-bit inputs are packed from the low end into 30 bits of each word. fffff and the
       // low ten bits of 003ff make 0x3fffffff. The upper ten bits of 003ff are 0 and fill the
       // bottom of the second word, so 00001 starts at bit 10 and gives 0x400. Two words of 0
       // complete the group of four.
       EXPECT_EQ(readHostFile(t.path("/out.json")),
                 "[\n{\"slot\": 1, \"dev\": 0, \"blk\": 3, \"addr\": \"0x400000\", \"data\": [\n\"0x3fffffff\",\n"
                 "\"0x00000400\",\n\"0x00000000\",\n\"0x00000000\"]}\n]");
     }},

    {"SlotsHw", {"--slots-hw"}, 0, Stream::kOut, "1 2 3 4 "},
    {"SlotsUp", {"--slots-up"}, 0, Stream::kOut, "1 2 "},
    {"SlotsDn", {"--slots-dn"}, 0, Stream::kOut, "3 4 "},
    {"SlotsAll", {"--slots-all"}, 0, Stream::kOut, "0 1 2 3 4 "},
    {"SlotsApp", {"--slots-app"}, 0, Stream::kOut, "0 1 2 "},
    {"SlotsIoDn", {"--slots-io-dn"}, 0, Stream::kOut, "3 4 "},
    {"Svn", {"--svn"}, 0, Stream::kOut, "Zynq:0x02020000 (FT_2RU)", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) {
       EXPECT_NE(r.out.find("\n01.2:0x10b10003 "), std::string::npos) << r.out;
       // Lane 3 is expected by the window's word 15 but has no board, so it is reported as down
       // and not left out.
       EXPECT_NE(r.out.find("\n03.0:qsli down\n"), std::string::npos) << r.out;
     }},
    {"SvnRaw", {"--svn-raw"}, 0, Stream::kOut, "about to SVN !", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) { EXPECT_EQ(r.out.find("Zynq"), std::string::npos) << r.out; }},
    {"ReadSvn", {"--read-svn"}, 0, Stream::kOut, "lane0 dev0: 0x00000000 0xaaaa0000", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) {
       // The line ends on both sides make this match a whole line and not a part of a longer one.
       EXPECT_NE(r.out.find("\nlane2 dev2: 0x10b10003 0xaaaa0000\n"), std::string::npos) << r.out;
     }},
    {"FpgaTemp", {"--fpga-temp"}, 0, Stream::kErr, "lane 0 dev 0 FPGA Temperature: 40 ", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) {
       EXPECT_EQ(lines(r.err).size(), 7u) << "the controller and three FPGAs on each of two boards";
     }},
    {"HardwareInit", {"--hardware-init", "2"}, 0, Stream::kErr, "lane 2 dev 0 QSLI TEST loop=", nullptr,
     [](WallprobeProcessTest&, const Outcome& r) {
       // Checks one result of the QSLI tests and one of the audio test: bringing up a lane has to
       // get past the first device and on to the audio links. The audio result itself is left
       // open.
       EXPECT_NE(r.err.find("lane 2 dev 2 QSLI: PASS \n"), std::string::npos) << r.err;
       EXPECT_NE(r.err.find("lane 2 dev 0 AUDIO LINKS: "), std::string::npos) << r.err;
     }},
};

// Adds to the base fixture the input files the table's rows name with '@', so that each row finds
// them whether it uses them or not.
class WallprobeOptionTest : public WallprobeProcessTest, public ::testing::WithParamInterface<OptionCase> {
 public:
  void SetUp() override {
    // The base fixture comes first: it lays out the frame and the register window, and the window
    // word set at the end needs that file.
    WallprobeProcessTest::SetUp();
    root_.write("/in/load.json", R"([{"slot": 1, "dev": 0, "blk": 20, "addr": "0x40", "data": ["0x11", "0x22"]}])");
    // Slot 2 is chosen to differ from the --lane=1 of the DdrWrite row, so the row shows that the
    // option overrides the file.
    root_.write("/in/ddr.json", R"([{"slot": 2, "dev": 0, "blk": 5, "addr": "0x100", "data": ["0x11", "0x22"]}])");
    // The fields are lane, device, block, register and value: the RmDump row expects 0x33 in
    // register 0x50 of lane 1, device 0, block 20.
    root_.write("/in/dump.txt", "1 0 20 0x0050 0x00000033\n");
    // Three 20-bit words, not a multiple of four words' worth of output, so the B20to32 row also
    // shows how the rest is filled with 0.
    root_.write("/in/w20.txt", "fffff\n003ff\n00001\n");
    root_.write("/in/image.bin", kImage);
    // Lane 1's FPGA flash holds the image at 0x10000; the rest is erased.
    root_.write("/sim/link/flash.1.0", std::string(0x10000, '\xFF') + kImage);
    // 0x1E is binary 11110, one bit for each lane from 1 to 4. The slot rows depend on this: 1 and
    // 2 are up, 3 and 4 are down.
    setWindowWord(15, 0x1E);  // lanes 1 to 4 expected, of which 1 and 2 have boards
  }
};

TEST_P(WallprobeOptionTest, RunsWithAValidCommandLine) {
  const OptionCase& c = GetParam();
  // A failed ASSERT inside prepare leaves only that function, so the run below still happens and
  // the test ends as failed.
  if (c.prepare) c.prepare(*this);
  std::vector<std::string> args;
  // A leading '@' is cut off and the rest is mapped into the scratch root, so "@/in/load.json"
  // becomes the host path of that file. Searching backwards from position 0 can match only the
  // first character, so an '@' further on stays as it is.
  for (const std::string& a : c.args) args.push_back(a.rfind('@', 0) == 0 ? path(a.substr(1)) : a);
  const Outcome r = run(args, "", c.interruptOn);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  const std::string& stream = c.stream == Stream::kOut ? r.out : r.err;
  // rfind from position 0 finds the text only at the very start, which makes this a prefix check.
  // An empty expected text is found at 0 and passes.
  EXPECT_EQ(firstLine(stream).rfind(c.first, 0), 0u) << "first line: " << firstLine(stream);
  // Comes last, because an effect may run the tool again or clean up what the row left behind.
  if (c.effect) c.effect(*this, r);
}

// Makes one test for each row and names it after the row, so a single option can be picked with a
// test filter.
INSTANTIATE_TEST_SUITE_P(Options, WallprobeOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// --- One word too few --------------------------------------------------------

// Each option one word short: its usage text, or one usage line naming it, on
// standard error. Status 1, nothing else printed, nothing written.
TEST_F(WallprobeProcessTest, OneWordTooFewGivesTheUsage) {
  // run() types this same path, so it is what the usage lines must show.
  const std::string p = program();
  // Several options share a usage text that does not name the option, so these four strings each
  // serve more than one row below.
  const std::string byAddr = "Usage: " + p + " [--enable-log] <lane> <dev> <addr>\n";
  const std::string bySize = "Usage: " + p + " [--enable-log] <lane> <dev> <addr> <size>\n";
  const std::string byFile = "Usage: " + p + " [--enable-log] <lane> <dev> <addr> <filename>\n";
  const std::string byFactory = "Usage: " + p + " [--enable-log] <lane> <dev> <factory>\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "Usage: " + p + " <option> [<arguments>]\n"},
      {{"--qsli-wr", "--enable-log", "2", "0", "0", "4"},
       "Usage: " + p + " [--enable-log] <lane> <dev> <blk> <addr> <data1>  ...\n"},
      {{"--qsli-rd", "--raw", "2", "0", "0", "4"},
       "Usage: " + p + " [--enable-log] [--raw] <lane> <dev> <blk> <addr> <size>\n"},
      {{"--ru-reg-wr", "1", "0", "5"}, "Usage: " + p + " [--enable-log] <lane> <dev> <addr> <val>\n"},
      {{"--ru-reg-rd", "1", "0"}, byAddr},
      {{"--ru-reconfig-addr", "--enable-log", "1", "0"}, byAddr},
      {{"--ru-reconfig", "1", "0"}, byAddr},
      {{"--ru-rd", "1", "0", "0"}, bySize},
      {{"--cpld-rd", "1", "0", "0"}, bySize},
      {{"--ru-erase", "1", "0", "0"}, bySize},
      {{"--ru-wr", "1", "0", "0"}, byFile},
      {{"--cpld-wr", "1", "0", "0"}, byFile},
      {{"--ru-ver", "1"}, "Usage: " + p + " [--enable-log] <lane> <dev> \n"},
      {{"--ru-protect", "1", "0"}, "Usage: " + p + " [--enable-log] <lane> <dev> <lock> [<block> <bottom>]\n"},
      {{"--ru-protect", "1", "0", "1", "9"}, "Usage: " + p + " [--enable-log] <lane> <dev> <lock> <block> <bottom>\n"},
      {{"--cpld-erase", "1", "0"}, byFactory},
      {{"--cpld-reconfig", "1", "0"}, byFactory},
      {{"--rem-fpga", "--enable-log", "--lane=2"}, "Usage: " + p + " --rem-fpga [--enable-log] [--lane=N] <file>\n"},
      {{"--rm-dump"}, "Usage: " + p + " --rm-dump <file>\n"},
      {{"--gxb-s5-rd", "1", "0", "10", "0", "0x100", "2"},
       "Usage: " + p + " --gxb-s5-rd <lane> <dev> <blk> <chn> <addr> <count> <space>\n"},
      {{"--gxb-a10-rd", "1", "0", "10", "0", "0x100"},
       "Usage: " + p + " --gxb-a10-rd <lane> <dev> <blk> <chn> <addr> <count>\n"},
      {{"--gxb-a10-aeq", "1", "0", "10"}, "Usage: " + p + " --gxb-a10-aeq <lane> <dev> <blk> <chn>\n"},
      {{"--gxb-a10-wr-rx", "1", "0", "10", "0", "0x171", "0x1e"},
       "Usage: " + p + " --gxb-a10-wr-rx <lane> <dev> <blk> <chn> <off> <mask> <value>\n"},
      {{"--gxb-a10-eyeq-rx", "1", "0", "10", "0", "64"},
       "Usage: " + p + " --gxb-a10-eyeq-rx <lane> <dev> <blk> <chn> <hstep> <vstep>\n"},
      {{"--gxb-a10-dfe", "1", "0", "10", "0"}, "Usage: " + p + " --gxb-a10-dfe <lane> <dev> <blk> <chn> <preset>\n"},
      {{"--xpt-rd", "0", "1"}, "Usage: " + p + " --xpt-rd <chip> <page> <reg>\n"},
      {{"--xpt-wr", "0", "1", "2"}, "Usage: " + p + " --xpt-wr <chip> <page> <reg> <value>\n"},
      {{"--audio-test"}, "Usage: " + p + " --audio-test <lane>\n"},
      {{"--qsli-test", "1", "0", "16", "16", "0"},
       "Usage: " + p + " --qsli-test <lane> <dev> <count> <size> <addr> <ms>\n"},
      {{"--qsli-reset-remote"}, "Usage: " + p + " --qsli-reset-remote <lane>\n"},
      {{"--qsli-reset"}, "Usage: " + p + " --qsli-reset <lane>\n"},
      {{"--read-txt-lut"}, "Usage: " + p + " --read-txt-lut <head>\n"},
      {{"--read-graph-lut"}, "Usage: " + p + " --read-graph-lut <head>\n"},
      {{"--ddr-write", "--lane=1"}, "Usage: " + p + " --ddr-write [--enable-log] [--lane=N] <file>\n"},
      {{"--ddr-read", "1", "0", "5", "0"},
       "Usage: " + p + " --ddr-read [--enable-log] <lane> <dev> <blk> <addr> <size>\n"},
      {{"--hardware-init"}, "Usage: " + p + " --hardware-init <lane>\n"},
      {{"--pl-test", "0"}, "Usage: " + p + " --pl-test <offset> <count> [<every>]\n"},
      {{"--sram-test", "0"}, "Usage: " + p + " --sram-test <offset> <count> [<every>]\n"},
      {{"--ddr-init", "1", "0"}, "Usage: " + p + " --ddr-init <lane> <dev> <blk>\n"},
      {{"--fs-init", "1"}, "Usage: " + p + " --fs-init <lane> <dev>\n"},
      {{"--scale-init", "1", "2"}, "Usage: " + p + " --scale-init <a> <b> <c>\n"},
      {{"--head-init", "1", "0", "5"}, "Usage: " + p + " --head-init <lane> <dev> <output> <head>\n"},
      {{"--mq-unlink"}, "Usage: " + p + " --mq-unlink <name>\n"},
      {{"--b20to32", "in"}, "Usage: " + p + " --b20to32 <infile> <outfile>\n"},
      {{"--mbx-xpt-inp-remap", "1"}, "Usage: " + p + " --mbx-xpt-inp-remap <a> <b>\n"},
  };
  for (const auto& c : cases) {
    // The first row has no words at all, so args[0] may be read only after the empty check. The
    // count leaves out the option itself: the --qsli-wr row is shown as "--qsli-wr with 5".
    SCOPED_TRACE(c.args.empty() ? "(no option)" : c.args[0] + " with " + std::to_string(c.args.size() - 1));
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // Compared whole, so an added message or a second usage line also fails.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Lane 2, register 4 is the place the short command named, so a write with a missing or made-up
  // value of other than 0 would show here.
  EXPECT_EQ(boardWord(2, 0, 0, 4), 0u) << "the short --qsli-wr wrote nothing";
  // Word 0 of block 2 takes the register number of a --ru-reg-wr or --ru-reg-rd. The short
  // --ru-reg-wr above named register 5, which would have been left here.
  EXPECT_EQ(boardWord(1, 0, 2, 0), 0u) << "no remote-update register was touched";
}

// --- Words an option does not take --------------------------------------------

// The link was opened by some run: opening it makes the links' semaphores.
bool linkOpened(int keyBase) {
  // With no flags, semget only looks the key up and does not create the set, so asking does not
  // change the answer.
  const int id = semget(keyBase, 1, 0);
  // ENOENT alone means that no set has this key. Another error, such as one about permissions,
  // still speaks of an existing set and counts as opened.
  return id >= 0 || errno != ENOENT;
}

// What a run could have written: the boards' words, the register window, the
// SRAM and the mailbox page.
std::string frameMemory(const WallprobeProcessTest& t) {
  std::string page(4096, '\0');
  const int fd = ::open(t.path("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // Takes one 4096-byte page at the mailbox's address; the rest of /dev/mem is left out of the
    // comparison.
    const ssize_t got = ::pread(fd, page.data(), page.size(), off_t(zorvix::sim::kMailboxPhysicalAddress));
    // Cuts the page to what was read. A failed read gives -1, which as a size would be enormous,
    // so it counts as 0 bytes.
    page.resize(size_t(got > 0 ? got : 0));
    ::close(fd);
  }
  // Joins all four areas into one string, so one comparison of two snapshots notices a changed
  // byte in any of them.
  return readHostFile(t.path(zorvix::sim::kBoardStorePath)) + readHostFile(t.path("/dev/uio0")) +
         readHostFile(t.path("/dev/uio1")) + page;
}

// Help touches nothing: no register window (here there is none to map), no
// link, and every option listed.
TEST_F(WallprobeProcessTest, HelpListsTheOptionsBeforeOpeningAnything) {
  // Without this file the window cannot be mapped. A help option that came after the mapping would
  // fail or complain on standard error, and the checks below would see it.
  std::filesystem::remove(path("/sys/class/uio/uio0/maps/map0/size"));
  for (const char* word : {"--help", "-h"}) {
    SCOPED_TRACE(word);
    const Outcome r = run({word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: " + program() + " <option> [<arguments>]\n", 0), 0u) << r.out;
    // A sample of the listing, not all of it. The line end and the two blanks in front tie each
    // text to the start of a line, and the line end behind it rules out further words.
    for (const char* line : {"\n  --qsli-rd [--enable-log] [--raw] <lane> <dev> <blk> <addr> <size>\n",
                             "\n  --rem-fpga [--enable-log] [--lane=N] <file>\n", "\n  --mbx-xpt [<a> <b>]\n",
                             "\n  --slots-hw\n", "\n  --version\n"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
    EXPECT_FALSE(linkOpened(keyBase_));
  }
}

// The line naming a word an option does not take, before its usage.
std::string bad(const std::string& option, int argument, const std::string& word, const std::string& what) {
  // The count starts at 1 with the first word after the option and its flags. For --qsli-rd --raw
  // 2 0 0 08 1 the word 08 is argument 4, because --raw is not counted.
  return "wallprobe: " + option + ": argument " + std::to_string(argument) + ", '" + word + "', is not " + what +
         "\n";
}

// Numbers must be whole and fit the field they go to (a lane of the table, a
// 4-bit device, a 12-bit block, a 16-bit register, a 32-bit word); cut, or
// read as 0, they would reach another board or register. A word that is not
// what its place takes is named before the usage.
TEST_F(WallprobeProcessTest, AWordAnOptionDoesNotTakeGivesTheUsageAndTouchesNothing) {
  const std::string p = program();
  const std::string qsliWr = "Usage: " + p + " [--enable-log] <lane> <dev> <blk> <addr> <data1>  ...\n";
  const std::string qsliRd = "Usage: " + p + " [--enable-log] [--raw] <lane> <dev> <blk> <addr> <size>\n";
  const std::string ruSize = "Usage: " + p + " [--enable-log] <lane> <dev> <addr> <size>\n";
  const std::string ruProtect = "Usage: " + p + " [--enable-log] <lane> <dev> <lock> [<block> <bottom>]\n";
  // Shared by --rem-fpga and --ddr-write; each row puts the option's name in front.
  const std::string load = " [--enable-log] [--lane=N] <file>\n";
  // The file is valid and present, so a refusal can come only from the other words of the row.
  const std::string file = root_.path("/in/load.json");
  // These phrases are the tool's wording for each kind of field and are compared letter by letter.
  const std::string word = "a 32-bit word (0 to 0xffffffff)", reg = "a 16-bit register address or field (0 to 0xffff)",
                    channel = "an 8-bit channel or field (0 to 0xff)", lane = "a lane from 0 to 15";
  // A wrong number of words gives the usage alone, while a wrong word in a right count is named
  // first. Flags are taken only before the numbers: a trailing --enable-log is read as a data word
  // and refused. The limits are tried one past the end, such as lane 16, block 4096 and register
  // 0x10000; 08 fails because a leading 0 means octal, which has no digit 8.
  const struct {
    std::vector<std::string> args;
    std::string err;
    // Empty unless a row says otherwise: just the unrecognised option also prints to standard
    // output.
    std::string out = "";
  } cases[] = {
      // Unknown options, and known ones with words they do not take.
      {{"--frobnicate"}, "Usage: " + p + " <option> [<arguments>]\n", " Unrecognised tool option = '--frobnicate;'\n"},
      {{"--version", "now"}, "Usage: " + p + " --version\n"},
      {{"--slots-up", "1"}, "Usage: " + p + " --slots-up\n"},
      {{"--mbx-wakeup", "1"}, "Usage: " + p + " --mbx-wakeup\n"},
      {{"--xpt-diagonal", "1", "0", "0"}, "Usage: " + p + " --xpt-diagonal [<offset> [<second>]]\n"},
      {{"--ddr-test", "1", "0", "5", "0"}, "Usage: " + p + " --ddr-test <lane> <dev> <blk> <addr> <size>\n"},
      {{"--mbx-xpt", "1"}, "Usage: " + p + " --mbx-xpt [<a> <b>]\n"},
      {{"--pl-test", "0x100", "16", "1", "2"}, "Usage: " + p + " --pl-test <offset> <count> [<every>]\n"},
      {{"--qsli-rd", "2", "0", "0", "0", "1", "extra"}, qsliRd},
      {{"--qsli-wr", "2", "0", "0", "4", "7", "--enable-log"}, bad("--qsli-wr", 6, "--enable-log", word) + qsliWr},
      {{"--ru-erase", "1", "0", "0x10000", "0x10000", "0"}, ruSize},
      {{"--rem-fpga", file, "extra"}, "Usage: " + p + " --rem-fpga" + load},
      {{"--qsli-test", "1", "0", "16", "16", "0", "50", "9"},
       "Usage: " + p + " --qsli-test <lane> <dev> <count> <size> <addr> <ms>\n"},
      {{"--hardware-init", "2", "3"}, "Usage: " + p + " --hardware-init <lane>\n"},
      // Words that are no number, or not one that fits.
      {{"--qsli-wr", "2", "0", "0", "4", "junk"}, bad("--qsli-wr", 5, "junk", word) + qsliWr},
      {{"--qsli-wr", "2", "0", "0", "x4", "7"}, bad("--qsli-wr", 4, "x4", reg) + qsliWr},
      {{"--qsli-wr", "2", "0", "0", "4", "7abc"}, bad("--qsli-wr", 5, "7abc", word) + qsliWr},
      {{"--qsli-wr", "-1", "0", "0", "4", "7"}, bad("--qsli-wr", 1, "-1", lane) + qsliWr},
      {{"--qsli-wr", "16", "0", "0", "4", "7"}, bad("--qsli-wr", 1, "16", lane) + qsliWr},
      {{"--qsli-wr", "2", "16", "0", "4", "7"}, bad("--qsli-wr", 2, "16", "a device from 0 to 15") + qsliWr},
      {{"--qsli-wr", "2", "0", "4096", "4", "7"}, bad("--qsli-wr", 3, "4096", "a block from 0 to 4095") + qsliWr},
      {{"--qsli-wr", "2", "0", "0", "0x10000", "7"}, bad("--qsli-wr", 4, "0x10000", reg) + qsliWr},
      {{"--qsli-wr", "2", "0", "0", "4", "0x100000000"}, bad("--qsli-wr", 5, "0x100000000", word) + qsliWr},
      {{"--qsli-rd", "--raw", "2", "0", "0", "08", "1"}, bad("--qsli-rd", 4, "08", reg) + qsliRd},
      {{"--ru-reg-wr", "1", "0", "5", "1.5"},
       bad("--ru-reg-wr", 4, "1.5", word) + "Usage: " + p + " [--enable-log] <lane> <dev> <addr> <val>\n"},
      {{"--ru-protect", "1", "0", "1", "16", "0"},
       bad("--ru-protect", 4, "16", "a block-protect value from 0 to 15") + ruProtect},
      {{"--ru-protect", "1", "0", "1", "9", "2"}, bad("--ru-protect", 5, "2", "0 or 1") + ruProtect},
      {{"--cpld-erase", "1", "zero", "1"},
       bad("--cpld-erase", 2, "zero", "a device from 0 to 15") + "Usage: " + p +
           " [--enable-log] <lane> <dev> <factory>\n"},
      {{"--rem-fpga", "--lane=x", file},
       "wallprobe: --rem-fpga: '--lane=x' holds no lane from 0 to 15\nUsage: " + p + " --rem-fpga" + load},
      {{"--ddr-write", "--lane=16", file},
       "wallprobe: --ddr-write: '--lane=16' holds no lane from 0 to 15\nUsage: " + p + " --ddr-write" + load},
      {{"--xpt-wr", "0", "1", "2", "zz"},
       bad("--xpt-wr", 4, "zz", word) + "Usage: " + p + " --xpt-wr <chip> <page> <reg> <value>\n"},
      {{"--gxb-a10-wr-rx", "1", "0", "10", "256", "0x171", "0x1e", "0x16"},
       bad("--gxb-a10-wr-rx", 4, "256", channel) + "Usage: " + p +
           " --gxb-a10-wr-rx <lane> <dev> <blk> <chn> <off> <mask> <value>\n"},
      {{"--mbx-xpt", "256", "1"}, bad("--mbx-xpt", 1, "256", channel) + "Usage: " + p + " --mbx-xpt [<a> <b>]\n"},
      {{"--mbx-xpt-inp-remap", "1", "65536"},
       bad("--mbx-xpt-inp-remap", 2, "65536", reg) + "Usage: " + p + " --mbx-xpt-inp-remap <a> <b>\n"},
      {{"--qsli-reset", "16"}, bad("--qsli-reset", 1, "16", lane) + "Usage: " + p + " --qsli-reset <lane>\n"},
      {{"--hardware-init", "two"},
       bad("--hardware-init", 1, "two", lane) + "Usage: " + p + " --hardware-init <lane>\n"},
      {{"--head-init", "1", "0", "5", "3h"},
       bad("--head-init", 4, "3h", "a number from 0 to 2147483647") + "Usage: " + p +
           " --head-init <lane> <dev> <output> <head>\n"},
  };
  setWindowWord(0, 0);  // a frame id the model does not know: a run that filled the model would say so
  root_.write("/in/load.json", R"([{"slot": 1, "dev": 0, "blk": 20, "addr": "0x40", "data": ["0x11"]}])");
  // Taken after the window word has been changed above, since that word is part of the snapshot
  // and would otherwise show up as a difference in every row.
  const std::string before = frameMemory(*this);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    // Checked after each run, so the trace names the command line that opened the link. Once
    // semaphores exist they stay, and later rows would fail as well.
    EXPECT_FALSE(linkOpened(keyBase_));
    // Compared with == inside EXPECT_TRUE, so a failure prints the short message and not two dumps
    // of the frame's binary contents.
    EXPECT_TRUE(frameMemory(*this) == before) << "the frame's memory changed";
  }

  // The same words, taken: the run opens the link and writes.
  const Outcome good = run({"--qsli-wr", "2", "0", "0", "4", "7"});
  // This run is the counterpart of the refusals: it shows that linkOpened and frameMemory do
  // notice a run that gets through. It has to come last, because its semaphores and its written
  // word would break the checks in the loop.
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_TRUE(linkOpened(keyBase_));
  EXPECT_FALSE(frameMemory(*this) == before);
}

// --- Faults the command line no longer lets through -------------------------

TEST_F(WallprobeProcessTest, WithoutTheRegisterWindowItsReadersFailAndTheOthersRun) {
  // Removed after the fixture laid out the frame, so the board store and the mailbox page are
  // still there and the register window is the one thing absent.
  std::filesystem::remove(root_.path("/dev/uio0"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--fan-tach"}, {"--xpt-temp"}, {"--xpt-rd", "0", "1", "2"}, {"--xpt-wr", "0", "1", "2", "3"},
           {"--svn"}, {"--slots-up"}, {"--mbx-wakeup"}, {"--hardware-init", "1"}, {"--xpt-diagonal"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("open /dev/uio0"), std::string::npos) << r.err;
    // Two messages are required: the failed open with its path, and a line naming the option that
    // needed the window.
    EXPECT_NE(r.err.find(args[0] + ": the register window /dev/uio0 could not be mapped\n"), std::string::npos)
        << r.err;
  }
  // --xpt-diagonal sets this word to 1 when it runs, as its row in the option table shows, so 0
  // means it stopped before the trigger.
  EXPECT_EQ(boardWord(0, 0, 9, 0), 0u) << "no crosspoint pattern was triggered";
  // An option that works over the link alone must not depend on the window.
  const Outcome link = run({"--qsli-wr", "2", "0", "0", "4", "7"});
  EXPECT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(boardWord(2, 0, 0, 4), 7u);
  // An unknown option is still reported as unknown, and not as a fault of the window.
  const Outcome unknown = run({"--frobnicate"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, " Unrecognised tool option = '--frobnicate;'\n");
}

TEST_F(WallprobeProcessTest, AFileThatCannotBeOpenedFailsTheRun) {
  // The directory does not exist either, so opening this path fails with "No such file or
  // directory" for reading and for writing.
  const std::string missing = root_.path("/no/such/file");
  const struct {
    std::vector<std::string> args;
    std::string said;  // on standard output or error
  } cases[] = {
      {{"--rem-fpga", "--lane=1", missing}, missing + ": cannot be read: No such file or directory\n"},
      {{"--ddr-write", missing}, missing + ": cannot be read: No such file or directory\n"},
      {{"--rm-dump", missing}, missing + ": cannot be opened: No such file or directory\n"},
      {{"--b20to32", missing, root_.path("/out.json")}, "Failed to open a file"},
      {{"--ru-wr", "1", "0", "0", missing}, "fopen: No such file or directory\n"},
      {{"--cpld-wr", "1", "0", "0", missing}, "fopen: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // The options do not all report on the same stream, so both are joined and searched. Only part
    // of the text is given for --b20to32, which is enough for a search.
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
  }
}

TEST_F(WallprobeProcessTest, LinkTransfersAreRefusedBeyond1024Words) {
  std::vector<std::string> write{"--qsli-wr", "2", "0", "0", "0"};
  // Word i goes to register i - 1, so each register holds its own address plus one and a shifted
  // write would show.
  for (int i = 1; i <= 1024; ++i) write.push_back(std::to_string(i));
  const Outcome full = run(write);
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(full.out, "WR: Lane 2 dev 0 blk 0 addr 0x0:\nOK\n");
  // Register 1023 is the last of the 1024 and must hold the last value, 1024.
  EXPECT_EQ(boardWord(2, 0, 0, 1023), 1024u);

  // Element 4 is the address, after the option, lane, device and block. Moving it to 0x1000 picks
  // registers the first run did not write, so a 0 there afterwards really means that nothing was
  // written.
  write[4] = "0x1000";
  // The list now has 1025 data words, one beyond the limit.
  write.push_back("1025");
  const Outcome over = run(write);
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, "");
  // Too many words are a matter of count, so the usage stands alone and no argument is named.
  EXPECT_EQ(over.err, "Usage: " + program() + " [--enable-log] <lane> <dev> <blk> <addr> <data1>  ...\n");
  EXPECT_EQ(boardWord(2, 0, 0, 0x1000), 0u) << "nothing written";

  // Just below and just above the range from 1 to 1024, a negative number and a word that is no
  // number: all four must give the same message.
  for (const char* size : {"0", "1025", "-1", "junk"}) {
    SCOPED_TRACE(size);
    const Outcome r = run({"--qsli-rd", "2", "0", "0", "0", size});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("wallprobe: --qsli-rd: argument 5, '") + size +
                         "', is not a word count from 1 to 1024\nUsage: " + program() +
                         " [--enable-log] [--raw] <lane> <dev> <blk> <addr> <size>\n");
  }
  const Outcome all = run({"--qsli-rd", "--raw", "2", "0", "0", "0", "1024"});
  EXPECT_EQ(all.status, 0) << all.err;
  // 1024 words at eight to a row are 128 rows. The closing line end adds one empty line, which
  // lines() counts as the 129th.
  const std::vector<std::string> rows = lines(all.out);
  ASSERT_EQ(rows.size(), 129u) << "128 rows of eight, then the closing line end";
  // The last eleven characters are one printed word and its blank. 0x400 is 1024, the value in
  // register 1023, so the listing reached the last word.
  EXPECT_EQ(rows[127].substr(rows[127].size() - 11), "0x00000400 ");
}

TEST_F(WallprobeProcessTest, MbxWakeupStartsTheProcessorOnlyWhereTheOverlayBoardIsFitted) {
  // Lays out the frame a second time as another kind, in place of the one from SetUp. The overlay
  // board is not fitted yet, so the first run must fail.
  layOut(zorvix::sim::FrameKind::kFR5);
  const Outcome without = run({"--mbx-wakeup"});
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.out, "");

  // Both words are needed for the second run: one declares the board in the frame's options, the
  // other makes it answer on lane 10.
  setBoardWord(14, 0, 0, 3, 0x200);       // the frame's options: the overlay board
  setBoardWord(10, 0, 0, 0, 0xA1740000);  // and the board answering on its lane
  const Outcome with = run({"--mbx-wakeup"});
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.out, "Starting Microblaze\n");
  const std::string window = readHostFile(root_.path("/dev/uio0"));
  // The word read below ends at 0x34 + 4 = 0x38, so a shorter window must stop the test before the
  // copy.
  ASSERT_GE(window.size(), 0x38u);
  uint32_t status = 0;
  // Copies the bytes out, since a position inside a string need not be aligned for a 32-bit read.
  // Byte 0x34 is word 13 of the window.
  std::memcpy(&status, window.data() + 0x34, sizeof status);
  // Compared as a whole word: bit 16 is set and all the others must be clear.
  EXPECT_EQ(status, 0x10000u);
}

}  // namespace
