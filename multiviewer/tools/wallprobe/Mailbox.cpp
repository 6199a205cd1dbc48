/*
 * Sends one-word commands to a MicroBlaze processor through a mapped mailbox page and prints the
 * text it answers. mbx_open puts the mailbox in a process-wide pointer that mbx_send, mbx_receive
 * and mbx_read_text share; without it they move nothing. mbx_run opens the mailbox, builds the
 * command word and, for the two commands with a reply, drains, sends, pauses and reads. It leaves
 * the mailbox open for mbx_close to release.
 */
#include "multiviewer/tools/wallprobe/Mailbox.h"

#include <mqueue.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/linkengine/Hwm.h"
#include "common/mailbox/MicroBlazeMailbox.h"

namespace {

using zorvix::mailbox::MailboxOpenFailure;
using zorvix::mailbox::MailboxPage;
using zorvix::mailbox::MicroBlazeMailbox;

constexpr int kReplyWords = 64;
constexpr int kDrainReplies = 32;

std::unique_ptr<MicroBlazeMailbox> gMailbox;
std::function<void()> gPause = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };

// A zero byte ends the text: 0x00434241 holds "ABC" and the end.
bool allBytesSet(uint32_t w) {
  return (w & 0xFFu) && (w & 0xFF00u) && (w & 0xFF0000u) && (w & 0xFF000000u);
}

// Reads replies until the mailbox is empty, at most 32.
void readReplies() {
  for (int i = 0; i < kDrainReplies; ++i)
    if (mbx_read_text() == 0) break;
}

}  // namespace

MbxPageOpener mbx_dev_mem_opener() {
  return [](MailboxOpenFailure* why) { return zorvix::mailbox::openDevMemMailboxPageWithReason(why); };
}

uint32_t mbx_command_word(MbxCommand command, uint32_t a, uint32_t b) {
  // The masks keep oversized operands out of the command byte: kXpt with a = 3 and b = 0x12 gives
  // 0x02030012, and a = 0x103 gives the same.
  const uint32_t operands = (a & 0xFF) << 16 | (b & 0xFFFF);
  switch (command) {
    case MbxCommand::kStats: return 0x01000000;
    case MbxCommand::kXpt: return 0x02000000 | operands;
    case MbxCommand::kStopFm: return 0x04000000;
    case MbxCommand::kStartFm: return 0x08000000;
    case MbxCommand::kXptPrint: return 0x10000000;
    case MbxCommand::kXptInputRemap: return 0x20000000 | operands;
  }
  return 0;
}

int mbx_send(uint32_t word) { return gMailbox ? gMailbox->mbxSend(word) : 0; }

int mbx_receive(uint32_t* destination) { return gMailbox ? gMailbox->mbxReceive(destination) : 0; }

int mbx_read_text() {
  // The extra word lies beyond the 64 that can be received and stays zero.
  uint32_t words[kReplyWords + 1] = {};
  int n = 0;
  while (mbx_receive(&words[n])) {
    const bool more = allBytesSet(words[n]);
    ++n;
    if (!more) {
      char text[sizeof words];
      std::memcpy(text, words, sizeof words);
      text[sizeof text - 1] = '\0';
      std::printf("Rx: %s", text);
      std::fflush(stdout);
      return n;
    }
    if (n == kReplyWords) return n;
  }
  // The mailbox ran empty before the reply ended; the words taken are counted but not printed.
  return n;
}

void mbx_close() { gMailbox.reset(); }

void mbx_set_reply_pause(std::function<void()> pause) { gPause = std::move(pause); }

int mbx_open(const MbxPageOpener& opener) {
  MailboxOpenFailure why = MailboxOpenFailure::kNone;
  // The lambda refers to locals, so the opener has to run before this function returns.
  gMailbox = std::make_unique<MicroBlazeMailbox>([&] { return opener(&why); });
  if (gMailbox->mbxOpenBare() == 0) return 0;
  gMailbox.reset();
  std::printf("%s\n", why == MailboxOpenFailure::kMap ? "Can't mmap mailbox" : "Can't open /dev/mem");
  std::fflush(stdout);
  return 1;
}

int mbx_run(const MbxPageOpener& opener, MbxCommand command, uint32_t a, uint32_t b) {
  if (mbx_open(opener) != 0) return 1;
  const uint32_t word = mbx_command_word(command, a, b);
  switch (command) {
    case MbxCommand::kStats:
    case MbxCommand::kXptPrint:
      std::printf("Flushing mailbox...\n");
      // Replies left from earlier commands are taken out first, so that they are not read as this
      // command's answer.
      readReplies();
      std::printf(command == MbxCommand::kStats ? "Executing stats cmd...\n" : "Executing xpt print cmd...\n");
      std::fflush(stdout);
      mbx_send(word);
      // readReplies does not wait: without the pause, a mailbox still empty would end the
      // read-back at once.
      gPause();
      std::printf("Attempting read...\n");
      readReplies();
      break;
    case MbxCommand::kXpt:
      std::printf("Executing xpt cmd @ %u:%u\n", a, b);
      mbx_send(word);
      break;
    case MbxCommand::kXptInputRemap:
      std::printf("Executing xpt input remap cmd @ %u:%u\n", a, b);
      mbx_send(word);
      break;
    case MbxCommand::kStopFm:
      std::printf("Executing stopfm cmd...\n");
      mbx_send(word);
      break;
    case MbxCommand::kStartFm:
      std::printf("Executing startfm cmd...\n");
      mbx_send(word);
      break;
  }
  std::fflush(stdout);
  return 0;
}

int mbx_wakeup(hwm* h) {
  hwm_detect_expansion(h);
  if (h->frame.pelorn_overlay != 1) return 0;
  std::printf("Starting Microblaze\n");
  std::fflush(stdout);
  uio_write_reg(MicroBlazeMailbox::kStatusByteOffset, MicroBlazeMailbox::kAwakeBit);
  return 1;
}

int mq_unlink_named(const char* name) {
  mq_unlink(name);
  std::printf("delete mq %s\n", name);
  std::fflush(stdout);
  return 0;
}
