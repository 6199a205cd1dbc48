#pragma once
// wallprobe's MicroBlaze mailbox commands: one command word sent through the
// mailbox page, and for the commands that answer, the processor's text
// printed; the wake-up of the processor on frames with the overlay board;
// and the removal of a POSIX message queue another program left behind.
//
// Replies are text, four characters a word, lowest byte first, ending with
// the first word that holds a zero byte; at most 64 words.
#include <cstdint>
#include <functional>
#include <memory>

#include "common/mailbox/MailboxPage.h"

struct hwm;

// Maps the mailbox page: the page, or none with *why saying which step failed.
using MbxPageOpener =
    std::function<std::unique_ptr<zorvix::mailbox::MailboxPage>(zorvix::mailbox::MailboxOpenFailure* why)>;
// The page at 0x83810000 of the rooted "/dev/mem".
MbxPageOpener mbx_dev_mem_opener();

enum class MbxCommand {
  kStats,             // --mbx: flush, command, read-back
  kXptPrint,          // --mbx-xpt: flush, command, read-back
  kXpt,               // --mbx-xpt a b
  kXptInputRemap,     // --mbx-xpt-inp-remap a b
  kStopFm,            // --mbx-stopfm
  kStartFm,           // --mbx-startfm
};

// The command word: the command in the top byte; a in bits 16..23 and b in
// bits 0..15 for the crosspoint commands.
uint32_t mbx_command_word(MbxCommand command, uint32_t a = 0, uint32_t b = 0);

// Maps the page for the process, whether the processor is awake or not: 0;
// 1 after printing "Can't open /dev/mem" or "Can't mmap mailbox".
int mbx_open(const MbxPageOpener& opener);
// mbx_open, then the command's sequence. 0; 1 when the page could not be
// mapped, after its failure line and before anything is sent.
int mbx_run(const MbxPageOpener& opener, MbxCommand command, uint32_t a = 0, uint32_t b = 0);

// On the page mbx_open mapped (while none is: nothing sent, nothing read).
int mbx_send(uint32_t word);             // 1 sent; 0 dropped, the mailbox being full
int mbx_receive(uint32_t* destination);  // 1 a word read; 0 nothing to read
// Reads one reply, printing "Rx: <text>" once it ends; the words read (0 an
// empty mailbox). A reply of 64 words without an end is not printed.
int mbx_read_text();
// Releases the page.
void mbx_close();

// The pause between a command and its read-back (one second unless a test
// installs another).
void mbx_set_reply_pause(std::function<void()> pause);

// Starts the processor when the overlay board is fitted: prints "Starting
// Microblaze" and sets the awake bit (0x10000 at byte 0x34 of the register
// window). 1 when started, 0 (silently) when there is no overlay board.
int mbx_wakeup(hwm* h);

// mq_unlink(name), then "delete mq <name>"; 0.
int mq_unlink_named(const char* name);
