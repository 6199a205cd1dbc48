/*
 * Exercises the mailbox's text replies and command words against a FIFO model, and then against a
 * page in a simulated /dev/mem. A run opens the page through the opener it is given and sends one
 * command word; for a query it first flushes old text, then pauses and reads the answer. The open
 * page is state kept between calls, so a test closes it before the model behind it goes away.
 * Waking the processor and removing a message queue are tested apart from the fixture.
 */
#include "multiviewer/tools/wallprobe/Mailbox.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/linkengine/Hwm.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/DevMemPage.h"
#include "sim/frame/FrameLayout.h"
#include "sim/frame/MailboxFifoModel.h"
#include "common/mailbox/MicroBlazeMailbox.h"

namespace {

using zorvix::mailbox::MailboxOpenFailure;
using zorvix::sim::MailboxFifoModel;

// The opener holds a reference, so the model has to outlive any mailbox opened through it.
MbxPageOpener modelOpener(MailboxFifoModel& model) {
  return [&model](MailboxOpenFailure*) { return model.openPage(); };
}

// Fails as a real opener would: it stores the failed step through the pointer and returns no page.
// The pointer is written without a check and must not be null.
MbxPageOpener failingOpener(MailboxOpenFailure step) {
  return [step](MailboxOpenFailure* why) {
    *why = step;
    return nullptr;
  };
}

// Text as the processor sends it: four characters a word, lowest byte first.
std::vector<uint32_t> replyWords(const std::string& text) {
  // Adding 4 before dividing leaves at least one zero byte to end the text. Ten characters take 3
  // words with two zero bytes, and 256 characters take 65 words, the last one all zero.
  std::vector<uint32_t> words((text.size() + 4) / 4, 0);
  std::memcpy(words.data(), text.data(), text.size());
  return words;
}

struct MailboxTest : ::testing::Test {
  MailboxFifoModel model{nullptr};
  // The pause between a query and its answer does nothing by default, so no test waits. The
  // statistics test puts its own step there.
  MailboxTest() { mbx_set_reply_pause([] {}); }
  // The destructor body runs before the model member is destroyed, so the page is closed while its
  // model still exists.
  ~MailboxTest() override { mbx_close(); }
  void push(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) model.pushReply(w);
  }
};

TEST_F(MailboxTest, RepliesArePrintedWhenTheyEnd) {
  const std::string longText(256, 'x');
  // The expected read is in words, not characters. 0x000A4B4F holds O, K, a newline and the ending
  // zero byte from the lowest byte up, so one word prints "OK". The 256-character reply stops
  // after 64 words with nothing printed, and eight characters without a zero byte also print
  // nothing.
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    int read;
    std::string printed;
  } cases[] = {
      {"OK in one word", {0x000A4B4F}, 1, "Rx: OK\n"},
      {"ten characters", replyWords("0123456789"), 3, "Rx: 0123456789"},
      {"256 characters without an end", replyWords(longText), 64, ""},
      {"a reply cut off", {0x64636261, 0x68676665}, 2, ""},
      {"an empty mailbox", {}, 0, ""},
  };
  ASSERT_EQ(mbx_open(modelOpener(model)), 0);
  for (const Case& c : cases) {
    push(c.words);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mbx_read_text(), c.read) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
    uint32_t rest = 0;
    while (mbx_receive(&rest)) {
    }  // the 256-character case leaves its zero word behind
  }
}

TEST_F(MailboxTest, CommandsSendTheirWords) {
  // The printed line shows the arguments whole, but the word keeps only part of them. For 300 and
  // 70000 it holds 0x02 in the top byte, then the low 8 bits of 300 (0x2C) and the low 16 bits of
  // 70000 (0x1170), which makes 0x022C1170.
  struct Case {
    MbxCommand command;
    uint32_t a, b;
    uint32_t word;
    const char* line;
  } cases[] = {
      {MbxCommand::kXpt, 300, 70000, 0x022C1170, "Executing xpt cmd @ 300:70000\n"},
      {MbxCommand::kXptInputRemap, 1, 2, 0x20010002, "Executing xpt input remap cmd @ 1:2\n"},
      {MbxCommand::kStopFm, 0, 0, 0x04000000, "Executing stopfm cmd...\n"},
      {MbxCommand::kStartFm, 0, 0, 0x08000000, "Executing startfm cmd...\n"},
  };
  for (const Case& c : cases) {
    MailboxFifoModel fresh(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mbx_run(modelOpener(fresh), c.command, c.a, c.b), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    fresh.drain();
    // The model is new for every case, so comparing the whole list also rules out extra words
    // around the command.
    EXPECT_EQ(fresh.commands(), std::vector<uint32_t>{c.word}) << c.line;
    // Lets go of the page before the model of this round is destroyed.
    mbx_close();
  }
}

TEST_F(MailboxTest, StatisticsFlushesThenReadsTheAnswerBack) {
  push(replyWords("stale\n"));
  // The answer is pushed during the pause, after the command has gone out. Pushed any earlier, it
  // would be taken by the flush and printed together with the stale text.
  mbx_set_reply_pause([&] { push(replyWords("frames 12\n")); });
  testing::internal::CaptureStdout();
  EXPECT_EQ(mbx_run(modelOpener(model), MbxCommand::kStats), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Flushing mailbox...\nRx: stale\nExecuting stats cmd...\nAttempting read...\nRx: frames 12\n");
  model.drain();
  EXPECT_EQ(model.commands(), std::vector<uint32_t>{0x01000000});
}

TEST_F(MailboxTest, ASilentOrFullMailboxEndsWithoutAnswerOrWait) {
  testing::internal::CaptureStdout();
  // The pause adds no reply here, so both the flush and the read find nothing, no "Rx:" line
  // appears, and the run still returns 0.
  EXPECT_EQ(mbx_run(modelOpener(model), MbxCommand::kXptPrint), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Flushing mailbox...\nExecuting xpt print cmd...\nAttempting read...\n");
  mbx_close();

  MailboxFifoModel full(nullptr, {1, 1});
  full.setStalled(true);
  // The model has room for one word and is stalled, so this word fills it before the tool sends
  // its command.
  full.writeWord(zorvix::mailbox::MailboxPage::kSendData, 0x0BAD);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mbx_run(modelOpener(full), MbxCommand::kStopFm), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Executing stopfm cmd...\n");
  // Ending the stall lets the model take what was queued, which must be the filler word alone.
  full.setStalled(false);
  full.drain();
  EXPECT_EQ(full.commands(), std::vector<uint32_t>{0x0BAD}) << "the command is dropped, not queued";
  EXPECT_EQ(full.dropped(), 0u) << "nothing is written to a full mailbox";
}

TEST_F(MailboxTest, AnUnmappablePageStopsAfterItsLine) {
  for (const auto& [step, line] : {std::pair{MailboxOpenFailure::kOpen, "Can't open /dev/mem\n"},
                                   std::pair{MailboxOpenFailure::kMap, "Can't mmap mailbox\n"}}) {
    testing::internal::CaptureStdout();
    // The run ends with 1 right after the opener's error line; not even the flush line of a
    // statistics run is printed.
    EXPECT_EQ(mbx_run(failingOpener(step), MbxCommand::kStats), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
  }
  // With no page open, sending and reading both return 0 instead of touching a mailbox.
  EXPECT_EQ(mbx_send(1), 0);
  EXPECT_EQ(mbx_read_text(), 0);
}

// The page of a simulated frame's /dev/mem keeps the last command in word 0.
TEST_F(MailboxTest, TheRootedDevMemPageTakesTheCommand) {
  zorvix::testkit::ScratchRoot root;
  testing::internal::CaptureStdout();
  // The scratch root has no /dev/mem yet, so the opener fails at its first step.
  EXPECT_EQ(mbx_run(mbx_dev_mem_opener(), MbxCommand::kXpt, 1, 2), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open /dev/mem\n");

  zorvix::sim::layOutDevMem(root.dir());
  testing::internal::CaptureStdout();
  EXPECT_EQ(mbx_run(mbx_dev_mem_opener(), MbxCommand::kStats), 0);
  // Two commands go to the same page, and the second overwrites the first in word 0. That is why
  // the file must hold the xpt word at the end and not the stats word.
  EXPECT_EQ(mbx_run(mbx_dev_mem_opener(), MbxCommand::kXpt, 300, 70000), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Rx:"), std::string::npos) << "an idle page has nothing to read: " << out;
  mbx_close();

  FILE* mem = std::fopen(root.path("/dev/mem").c_str(), "rb");
  ASSERT_NE(mem, nullptr);
  uint32_t word0 = 0;
  // The file stands for physical memory, so the mailbox's physical address is used directly as the
  // file offset.
  ASSERT_EQ(std::fseek(mem, long(zorvix::sim::kMailboxPhysicalAddress), SEEK_SET), 0);
  ASSERT_EQ(std::fread(&word0, 4, 1, mem), 1u);
  std::fclose(mem);
  EXPECT_EQ(word0, 0x022C1170u);
}

TEST(MailboxWakeupTest, StartsTheProcessorOnlyWithTheOverlayBoard) {
  zorvix::testkit::ScratchRoot root;
  zorvix::sim::FrameLayoutOptions layout;
  layout.frame = zorvix::sim::FrameKind::kFR5;
  zorvix::sim::layOutFrame(root.dir(), layout);
  ASSERT_EQ(uio_open(), 0);
  zorvix::cardtest::RecordingLink link;
  MailboxFifoModel model(nullptr);
  auto h = std::make_unique<hwm>();
  h->frame.frame_type = 3;
  link.regs[{14, 0, 0, 3}] = 0x200;  // option word bit 0x400 on the 5-RU frame

  // The key is lane, device, block and register. Between the two halves of the test only this word
  // changes, so it alone decides whether the processor is started. The refusal is checked first,
  // while nothing has started the processor.
  link.regs[{10, 0, 0, 0}] = 0x10B10003;  // another board on lane 10
  testing::internal::CaptureStdout();
  EXPECT_EQ(mbx_wakeup(h.get()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  zorvix::mailbox::MicroBlazeMailbox asleep([&] { return model.openPage(); });
  testing::internal::CaptureStdout();
  // A result of 1 from the router's own mailbox class means it finds the processor still asleep.
  EXPECT_EQ(asleep.mbx_init(), 1);
  testing::internal::GetCapturedStdout();

  link.regs[{10, 0, 0, 0}] = 0xA1740001;
  testing::internal::CaptureStdout();
  EXPECT_EQ(mbx_wakeup(h.get()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Starting Microblaze\n");
  // The wake-up shows in the frame's register 0x34 as well as in the return value.
  EXPECT_EQ(uio_read_reg(0x34), 0x10000u);
  zorvix::mailbox::MicroBlazeMailbox awake([&] { return model.openPage(); });
  testing::internal::CaptureStdout();
  EXPECT_EQ(awake.mbx_init(), 0) << "the router's mailbox sees the processor awake";
  testing::internal::GetCapturedStdout();
  uio_close();
}

TEST(MessageQueueTest, UnlinkRemovesTheQueueAndSaysSo) {
  // The process id in the name keeps test runs at the same time from sharing a queue.
  const std::string name = "/wallprobe.test." + std::to_string(getpid());
  mq_attr attr{};
  attr.mq_maxmsg = 1;
  attr.mq_msgsize = 8;
  const mqd_t q = mq_open(name.c_str(), O_CREAT | O_RDWR, 0600, &attr);
  ASSERT_NE(q, mqd_t(-1));
  // Unlinking removes the name, but the queue itself lasts until its last descriptor is closed, so
  // this one is closed first.
  mq_close(q);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mq_unlink_named(name.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "delete mq " + name + "\n");
  // Without O_CREAT the open can only find an existing queue, so its failure shows that the name
  // is gone.
  EXPECT_EQ(mq_open(name.c_str(), O_RDWR), mqd_t(-1)) << "the queue is gone";
}

}  // namespace
