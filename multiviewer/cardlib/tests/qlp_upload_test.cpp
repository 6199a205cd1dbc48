/*
 * Drives the qlp upload calls end to end: begin announces a file, block sends it in pieces of 256
 * bytes, and poll asks for the outcome, which first checks the CRC and then either starts the
 * upgrade program or applies a configuration. The fixture builds each request by hand at fixed
 * byte offsets and reads the reply from the same message. In place of the program stands a pipe,
 * so a test decides what is printed and when it ends; the last test runs a real process. The
 * upload state is global, so the order begin, blocks, poll matters, and TearDown resets it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"
#include "multiviewer/cardlib/QlpBinary.h"
#include "multiviewer/cardlib/QlpServer.h"
#include "multiviewer/cardlib/QlpUpload.h"
#include "platform/CommandRunner.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using zorvix::testkit::ScratchRoot;

// The upgrade program as the test plays it: its output is a pipe whose
// writing end the test holds.
class PipeRunner : public zorvix::CommandRunner {
 public:
  ~PipeRunner() override { closeOutput(); }
  zorvix::CommandResult run(const std::vector<std::string>&) override { return {0, ""}; }
  // Records the command and returns the reading end of a new pipe as the child's output. The
  // writing end stays in `writer`, which the next start overwrites, so a test calls closeOutput
  // before it starts another upload. When no pipe can be made, the result is a default
  // ReadingChild.
  zorvix::ReadingChild startReading(const std::vector<std::string>& argv) override {
    commands.push_back(argv);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    writer = fds[1];
    zorvix::ReadingChild child;
    child.output = fds[0];
    return child;
  }
  void print(const std::string& lines) { ASSERT_EQ(::write(writer, lines.data(), lines.size()), (ssize_t)lines.size()); }
  // Closing the writing end is what gives the reader its end of file. Setting `writer` to -1 makes
  // a second call harmless, which the destructor relies on after a test has closed it.
  void closeOutput() {
    if (writer >= 0) ::close(writer);
    writer = -1;
  }
  std::vector<std::vector<std::string>> commands;
  int writer = -1;
};

// Byte i is seed + 7 * i modulo 256. Two seeds therefore differ at each position, while one seed's
// pattern repeats every 256 bytes, so the full blocks of one file are equal to each other.
std::string content(size_t size, char seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 7);
  return out;
}

class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("cardtest", 0, LOG_LOCAL6, 7);
    param_set_current_slot(1);
    param_register(1, "t");
    qlp_init("mvcard", 17, nullptr, nullptr);
    runner_ = std::make_shared<PipeRunner>();
    zorvix::setCommandRunner(runner_);
    loop_ = eventloop_new();
    // The empty callback gives the loop an event of its own, so that runUntilReported does not
    // depend on pipe output alone to come back to its deadline.
    eventloop_set_timer(loop_, 0, 10000, [](void*) {}, nullptr);
    eventloop_start_timer(loop_);
    zorvix::testkit::makeDirs(root_.path("/tmp"));
  }

  void TearDown() override {
    // The upload was handed `loop_` by poll, so it is reset while the loop still exists.
    qlp_upload_reset();
    zorvix::setCommandRunner(nullptr);
    eventloop_free(loop_);
    qlp_server_reset();
    qlp_model_reset();
    param_store_reset();
    param_save_cancel();
  }

  // The reply's status and payload (the length it was given).
  struct Reply {
    int status;
    std::string payload;
  };
  // The payload keeps its status byte, so what follows the status starts at index 1 of the
  // returned string.
  Reply take(qlp_msg& m, int length) {
    return {m.payload[0], std::string(reinterpret_cast<const char*>(m.payload), static_cast<size_t>(length))};
  }

  // Builds the 40-byte announcement: card name in bytes 0 to 15, padded with zeros by strncpy,
  // kind in 16, size in 28 to 31 and CRC in 36 and 37, both high byte first. A size of 300 (0x12C)
  // is sent as 0, 0, 1, 0x2C. Size 0 stands for the file's real size, so an announcement of zero
  // bytes needs an empty file.
  Reply begin(const std::string& file, const char* card = "mvcard", int kind = 0, uint32_t size = 0,
              int crcOffset = 0) {
    qlp_msg m;
    m.length = 40;
    std::strncpy(reinterpret_cast<char*>(m.payload), card, 16);
    m.payload[16] = static_cast<unsigned char>(kind);
    if (size == 0) size = static_cast<uint32_t>(file.size());
    for (int i = 0; i < 4; ++i) m.payload[28 + i] = static_cast<unsigned char>(size >> (24 - 8 * i));
    const unsigned crc = qlp_crc(file.data(), file.size()) + crcOffset;
    m.payload[36] = static_cast<unsigned char>(crc >> 8);
    m.payload[37] = static_cast<unsigned char>(crc);
    const int length = qlp_upload_begin(&m);
    EXPECT_TRUE(length == 3 || length == 260) << length;
    return take(m, length);
  }

  // Block `n` of the file, carrying `carry` bytes (all that are left, up to
  // 256, unless given).
  Reply block(const std::string& file, unsigned n, int carry = -1) {
    qlp_msg m;
    m.payload[2] = static_cast<unsigned char>(n >> 8);
    m.payload[3] = static_cast<unsigned char>(n);
    // For a 1000-byte file, block 3 starts at 768 with 232 bytes left. Carrying 256, it is filled
    // up with 24 'X' bytes, which a test can then look for in the stored file. Block 4 starts at
    // 1024, past the end, and carries nothing by default.
    const size_t offset = n * 256;
    const size_t left = offset < file.size() ? file.size() - offset : 0;
    const size_t bytes = carry >= 0 ? static_cast<size_t>(carry) : std::min<size_t>(left, 256);
    for (size_t i = 0; i < bytes; ++i) m.payload[4 + i] = i < left ? static_cast<unsigned char>(file[offset + i]) : 'X';
    m.length = 4 + bytes;
    return take(m, qlp_upload_data(&m));
  }

  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void sendAll(const std::string& file) {
    for (unsigned n = 0; n * 256 < file.size(); ++n) ASSERT_EQ(block(file, n).status, 0) << n;
  }

  Reply poll() {
    qlp_msg m;
    m.length = 2;
    return take(m, qlp_upload_finish(&m, loop_));
  }

  // Runs the loop until the upgrade program's output has brought the upload
  // out of the running state.
  bool runUntilReported() {
    // The deadline turns a program that never reports into a false result instead of a hanging
    // test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (qlp_upload_state() == UPLOAD_RUNNING && std::chrono::steady_clock::now() < end) eventloop_once(loop_);
    return qlp_upload_state() != UPLOAD_RUNNING;
  }

  zorvix::testkit::LogCapture log;
  ScratchRoot root_;
  std::shared_ptr<PipeRunner> runner_;
  eventloop* loop_ = nullptr;
};

TEST_F(Upload, BadAnnouncementsAreRefusedWithTheirStatusAndMakeNoFile) {
  const std::string file = content(100, 'a');
  // Each row has one thing wrong: the card name, the kind, or the announced size, which is sent
  // without a file that large.
  const struct {
    const char* card;
    int kind;
    uint32_t size;
    int status;
  } cases[] = {{"othercard", 0, 0, 17}, {"mvcard", 5, 0, 18}, {"mvcard", 11, 8000001, 23}};
  for (const auto& c : cases) {
    const Reply r = begin(file, c.card, c.kind, c.size);
    EXPECT_EQ(r.status, c.status) << c.card << " " << c.kind;
    EXPECT_EQ(r.payload.size(), 260u);
    // Byte 0 now holds the status, so the comparison starts at byte 1: "mvcard" leaves "vcard" and
    // three zeros.
    EXPECT_EQ(r.payload.substr(1, 8), std::string(c.card).append(16, '\0').substr(1, 8)) << "the request is kept";
  }
  EXPECT_FALSE(root_.exists(kQlpUploadPath));
  EXPECT_EQ(block(file, 0).status, QLP_NOT_READY) << "no upload in progress";
}

TEST_F(Upload, BlocksFillTheFileOnlyWithWhatTheyCarryAndTheCrcDecides) {
  const std::string file = content(1000, 'a');
  const std::string wrong = content(1000, 'b');
  ASSERT_EQ(begin(file).status, 0);
  // The blocks have the right places and lengths, so each is accepted; their wrong content shows
  // only when the poll compares the CRC.
  sendAll(wrong);
  EXPECT_EQ(block(file, 4).status, QLP_OUT_OF_RANGE);
  EXPECT_EQ(block(file, 2, 100).status, QLP_BAD_LENGTH) << "a block shorter than its place";
  Reply r = poll();
  EXPECT_EQ(r.status, QLP_BAD_CHECKSUM);
  EXPECT_EQ(r.payload.size(), 2u);
  EXPECT_TRUE(log.contains("Upload: CRC"));
  // A failed CRC keeps the upload open, so the blocks can be sent again without a new
  // announcement.
  EXPECT_EQ(qlp_upload_state(), UPLOAD_RECEIVING);

  // Resent, block 3 carrying a full 256 bytes of which 232 belong to the file.
  for (unsigned n = 0; n < 3; ++n) ASSERT_EQ(block(file, n).status, 0);
  r = block(file, 3, 256);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.payload.size(), 4u);
  EXPECT_EQ(root_.read(kQlpUploadPath), file);
  r = poll();
  EXPECT_EQ(r.status, QLP_BUSY);
  // After the status come three bytes, 0x0007D0, which is 2000 in milliseconds.
  EXPECT_EQ(r.payload.substr(1), std::string("\0\x07\xD0", 3)) << "poll again in 2 s";
  ASSERT_EQ(runner_->commands.size(), 1u);
  EXPECT_EQ(runner_->commands[0], (std::vector<std::string>{root_.path(kQlpUpgradeProgram),
                                                             root_.path(kQlpUploadPath), "qlp"}));
}

TEST_F(Upload, ProgressLinesAreRelayedOnePerPoll) {
  // Only the last recognised line survives until the poll: "Percent: 10" gives way to "Status:
  // OK", and "noise" is passed over. Success then replies 0 once and 19 afterwards; output that
  // ends without "Status: OK" goes straight to 19. The cases share one fixture, so each has to end
  // in a state from which begin works again.
  const struct {
    std::string output;
    std::vector<std::pair<int, std::string>> polls;  // status, text (for status 3)
  } cases[] = {
      {"Percent: 10\nnoise\nStatus: OK\n", {{3, "Status: OK"}, {0, ""}, {19, ""}}},
      {"Percent: 10\n", {{3, "Percent: 10"}, {19, ""}}},
      {"Report: x\nStatus: ERROR flash\n", {{3, "Status: ERROR flash"}, {19, ""}}},
      {"", {{19, ""}}},
  };
  const std::string file = content(300, 'c');
  for (const auto& c : cases) {
    ASSERT_EQ(begin(file).status, 0);
    sendAll(file);
    ASSERT_EQ(poll().status, QLP_BUSY);
    // The output is written and closed before the loop runs, so its lines are waiting together and
    // no poll can fall between them.
    runner_->print(c.output);
    runner_->closeOutput();
    ASSERT_TRUE(runUntilReported()) << c.output;
    for (const auto& [status, text] : c.polls) {
      const Reply r = poll();
      EXPECT_EQ(r.status, status) << c.output;
      if (status == 3) {
        EXPECT_EQ(r.payload.substr(2), text + std::string(1, '\0')) << c.output;
        EXPECT_TRUE(log.contains("Resp: " + text));
      }
    }
  }
}

TEST_F(Upload, TheCardGivesUpAfter150BusyPolls) {
  const std::string file = content(10, 'd');
  ASSERT_EQ(begin(file).status, 0);
  sendAll(file);
  // The first of these polls checks the CRC and starts the program, and it counts towards the
  // limit. The loop is not run and nothing is printed, so no report can end the wait early.
  for (int i = 0; i < kQlpUploadPolls; ++i) ASSERT_EQ(poll().status, QLP_BUSY) << i;
  EXPECT_EQ(poll().status, QLP_NOT_READY);
  EXPECT_EQ(qlp_upload_state(), UPLOAD_IDLE);
}

TEST_F(Upload, AConfigurationIsAppliedToTheParametersAndSaved) {
  // Kind 11 is applied by the poll itself, without a program. The unknown name is passed over and
  // does not spoil the reply; "t" exists because SetUp registered it.
  const std::string file = "t=7\nnot_a_param=1\n";
  ASSERT_EQ(begin(file, "mvcard", 11).status, 0);
  sendAll(file);
  EXPECT_EQ(poll().status, 0);
  EXPECT_EQ(param_find("t")->value, 7);
  EXPECT_TRUE(param_save_pending());
  EXPECT_TRUE(runner_->commands.empty());
  EXPECT_EQ(qlp_upload_state(), UPLOAD_IDLE);
}

TEST_F(Upload, ALinkPlantedAtTheUploadPathIsNotFollowed) {
  root_.write("/tmp/precious", "keep");
  ASSERT_EQ(::symlink(root_.path("/tmp/precious").c_str(), root_.path(kQlpUploadPath).c_str()), 0);
  // The announcement itself is valid, so the refusal comes from the link at the path, and the
  // link's target must keep its text.
  EXPECT_EQ(begin(content(10, 'e')).status, QLP_NOT_READY);
  EXPECT_EQ(root_.read("/tmp/precious"), "keep");
}

// The stand-in upgrade program, run for real from its configured path.
TEST_F(Upload, TheUpgradeProgramRunsFromItsPathAndReportsSuccess) {
  // Drops the PipeRunner that SetUp installed, so the poll starts a real process from the link
  // made below.
  zorvix::setCommandRunner(nullptr);
  zorvix::testkit::makeDirs(root_.path("/zelk/bin"));
  ASSERT_EQ(::symlink(zorvix::testkit::builtProgram("sim/upgrade/upgrade_action_sim").c_str(),
                      root_.path(kQlpUpgradeProgram).c_str()),
            0);
  const std::string file = content(600, 'f');
  ASSERT_EQ(begin(file).status, 0);
  sendAll(file);
  EXPECT_EQ(poll().status, QLP_BUSY);
  ASSERT_TRUE(runUntilReported());
  const Reply r = poll();
  EXPECT_EQ(r.status, 3);
  // The explicit length 11 keeps the closing NUL in the expected text; without it the string would
  // stop after "OK".
  EXPECT_EQ(r.payload.substr(2), std::string("Status: OK\0", 11));
  EXPECT_EQ(poll().status, 0);
}

}  // namespace
