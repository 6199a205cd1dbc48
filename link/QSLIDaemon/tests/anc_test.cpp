/*
 * Checks the path of caption data from board words to a ring of 65536 words in shared memory. The
 * ring tests push packets directly and read them back, placing the two indices by hand to reach
 * the full, wrapping and damaged states, and one has a forked process consume the ring while the
 * parent fills it. The producer tests load status and buffer words into fake boards, register
 * channels, call poll and compare what arrives in the ring. A registration must come before the
 * poll, because unregistered channels are not read.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "link/QSLIDaemon/anc/AncProducerThread.h"
#include "common/qsli/AncRing.h"
#include "common/qsli/BoardTypes.h"
#include "link/QSLIDaemon/tests/FakeLinkBackend.h"
#include "platform/testing/ScratchRoot.h"

namespace qsliq::testing {
namespace {

using zorvix::testkit::LogCapture;

// A ring of this test's own, removed afterwards.
struct RingName {
  std::string name = "/anctest.test." + std::to_string(getpid());
  // Opening a ring keeps valid indices it finds, so an object left under the same process id would
  // make a test start at a non-zero write index.
  RingName() { shm_unlink(name.c_str()); }
  ~RingName() { shm_unlink(name.c_str()); }
};

// Writes the two indices straight into the shared object.
void setIndices(const std::string& name, uint32_t read, uint32_t write) {
  // Word 0 is the read index, word 1 the write index, and the ring's own words start at word 2.
  SharedMemoryFile f(name, AncRing::kFileBytes);
  auto* w = static_cast<uint32_t*>(f.data());
  w[0] = read;
  w[1] = write;
}

// The index is not wrapped here, so callers ask for ranges that stay below the end of the ring.
std::vector<uint32_t> ringWords(AncRing& ring, uint32_t from, uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(ring.word(from + i));
  return out;
}

TEST(AncRing, PushesPacketsAndRefusesWhenFull) {
  RingName n;
  AncRing ring;
  ring.open(n.name);
  const uint32_t words[2] = {0x11, 0x22};
  ASSERT_TRUE(ring.push(0x93, words, 2, AncRing::kForward));
  // A header holds the word count from bit 16 up and the channel in its low 11 bits: 2 << 16 |
  // 0x93 = 0x00020093.
  EXPECT_EQ(ringWords(ring, 0, 3), (std::vector<uint32_t>{0x00020093, 0x11, 0x22}));
  // A backward push takes the pointer as its first word and walks down, hence words + 1 gives
  // 0x22, then 0x11.
  ASSERT_TRUE(ring.push(0x7FF, words + 1, 2, AncRing::kBackward));
  EXPECT_EQ(ringWords(ring, 3, 3), (std::vector<uint32_t>{0x000207FF, 0x22, 0x11}));
  ASSERT_TRUE(ring.push(5, words, 2, AncRing::kMarker));
  // Bit 15 tells a marker from a packet: 2 << 16 | 0x8000 | 5.
  EXPECT_EQ(ring.word(6), 0x00028005u);
  EXPECT_EQ(ring.writeIndex(), 9u);

  // Equal indices mean an empty ring, so one word must stay free. Even a header without payload
  // would move write from 9 to 10, onto read, and make a full ring look empty.
  setIndices(n.name, 10, 9);  // one word free: full
  EXPECT_FALSE(ring.push(1, words, 0, AncRing::kMarker));
  EXPECT_EQ(ring.writeIndex(), 9u);
  LogCapture log;
  const uint32_t buffer[256] = {0x800D0061, 1, 2, 3, 4};
  ring.pushPackets(1, buffer, 0);
  EXPECT_TRUE(log.contains("ANC Buffer is full. ChannelID: 1 Anc packet dropped."));
  EXPECT_EQ(ring.writeIndex(), 9u);
}

TEST(AncRing, WrapsAtTheEndAndResetsIndicesOutsideTheRing) {
  RingName n;
  // Equal indices near the end: the ring is empty, and a header with three words must split. It
  // fills 65534, 65535, 0 and 1, leaving write at 65538 % 65536 = 2.
  setIndices(n.name, 65534, 65534);
  AncRing ring;
  ring.open(n.name);  // valid indices survive a restart
  EXPECT_EQ(ring.writeIndex(), 65534u);
  const uint32_t words[3] = {1, 2, 3};
  ASSERT_TRUE(ring.push(4, words, 3, AncRing::kForward));
  EXPECT_EQ(ring.word(65534), 0x00030004u);
  EXPECT_EQ(ring.word(65535), 1u);
  EXPECT_EQ(ring.word(0), 2u);
  EXPECT_EQ(ring.word(1), 3u);
  EXPECT_EQ(ring.writeIndex(), 2u);

  // 65536 is the first index outside the ring. The read index 3 is valid, yet one bad index resets
  // both.
  for (uint32_t bad : {65536u, 65537u, 65538u, 0xFFFFFFFFu}) {
    setIndices(n.name, 3, bad);
    AncRing again;
    again.open(n.name);
    EXPECT_EQ(again.readIndex(), 0u) << bad;
    EXPECT_EQ(again.writeIndex(), 0u) << bad;
  }
}

TEST(AncRing, ScansBoardPacketsBothWaysWithinTheBuffer) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint32_t>> buffer;  // position, word
    int direction;
    std::vector<uint32_t> ring;
  };
  // A board header has its top bit set, a byte length in bits 16-23 and a type letter in the low
  // byte. 13 bytes round up to 4 words, and the ring's count of 5 includes the board header
  // itself. A non-zero word without the top bit is a status word, pushed as a marker whose first
  // word is 2. Zero words add nothing.
  const std::vector<Case> cases = {
      {"13-byte 'a' packet", {{0, 0x800D0061}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, 0,
       {0x00050093, 0x800D0061, 1, 2, 3, 4}},
      {"types other than a, C, S are stepped over", {{0, 0x80040062}, {1, 9}, {2, 0x80040043}, {3, 7}}, 0,
       {0x00020093, 0x80040043, 7}},
      {"status word becomes a marker", {{0, 0x1234}, {1, 0x80040053}, {2, 5}}, 0,
       {0x00028093, 2, 0x1234, 0x00020093, 0x80040053, 5}},
      {"backward from the last word", {{255, 0x80080061}, {254, 1}, {253, 2}}, 1,
       {0x00030093, 0x80080061, 1, 2}},
      {"status words in a row", {{0, 7}, {1, 7}}, 0, {0x00028093, 2, 7, 0x00028093, 2, 7}},
  };
  for (const Case& c : cases) {
    // A fresh object for each case starts the write index at 0, so it equals the number of words
    // pushed.
    RingName n;
    AncRing ring;
    ring.open(n.name);
    uint32_t buffer[256] = {};
    for (auto [pos, w] : c.buffer) buffer[pos] = w;
    ring.pushPackets(0x93, buffer, c.direction);
    EXPECT_EQ(ringWords(ring, 0, ring.writeIndex()), c.ring) << c.what;
  }
  // A header near the end (forward) or the start (backward) claiming more
  // words than remain is never read past the buffer.
  for (int direction : {0, 1}) {
    RingName n;
    AncRing ring;
    ring.open(n.name);
    uint32_t buffer[256] = {};
    for (auto& w : buffer) w = 0x80000061;  // zero-length 'a' headers: stepped over
    // 0xFF bytes need 64 words, but only 5 remain beyond position 250 going forward, or beyond 5
    // going backward. The packet must be dropped whole, not cut short.
    buffer[direction == 0 ? 250 : 5] = 0x80FF0061;
    ring.pushPackets(1, buffer, direction);
    EXPECT_EQ(ring.writeIndex(), 0u) << direction;
  }
}

TEST(AncRing, AReaderInAnotherProcessSeesOnlyWholePackets) {
  RingName n;
  AncRing ring;
  ring.open(n.name);
  // Packets average 5 words with their header, so about 100000 words pass through and the ring
  // wraps while both processes run.
  constexpr uint32_t kPackets = 20000;
  const pid_t reader = fork();
  // The child leaves through _exit, so it runs neither the destructor that unlinks the ring nor
  // the rest of the test program. Status 10 means a wrong header, 11 a wrong payload word.
  if (reader == 0) {
    SharedMemoryFile f(n.name, AncRing::kFileBytes);
    auto* idx = static_cast<uint32_t*>(f.data());
    const uint32_t* words = idx + 2;
    uint32_t seen = 0;
    while (seen < kPackets) {
      // Everything before the write index must already be complete, so the index is loaded once
      // and the packets up to it are checked without further waiting.
      const uint32_t write = __atomic_load_n(&idx[1], __ATOMIC_SEQ_CST);
      uint32_t read = __atomic_load_n(&idx[0], __ATOMIC_SEQ_CST);
      while (read != write) {
        const uint32_t header = words[read];
        const uint32_t count = (header >> 16) & 0xFF;
        // Every packet i carries count = 1 + i % 7 words, each equal to i.
        if (count != 1 + seen % 7 || (header & 0x7FF) != seen % 2048) _exit(10);
        for (uint32_t k = 1; k <= count; ++k)
          if (words[(read + k) % AncRing::kWords] != seen) _exit(11);
        read = (read + count + 1) % AncRing::kWords;
        ++seen;
      }
      // Stored only after the words were checked: moving the read index gives their space back to
      // the writer, which may then overwrite them.
      __atomic_store_n(&idx[0], read, __ATOMIC_SEQ_CST);
    }
    _exit(0);
  }
  std::vector<uint32_t> words(8);
  for (uint32_t i = 0; i < kPackets;) {
    std::fill(words.begin(), words.end(), i);
    // A push refused by a full ring leaves i unchanged and is tried again, so the reader can
    // expect an unbroken sequence.
    if (ring.push(i % 2048, words.data(), 1 + i % 7, AncRing::kForward)) ++i;
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(BoardTypes, MapIdsToTypesDevicesAndInputs) {
  struct Case {
    uint32_t id;
    int type;
    int devices;
    uint32_t sdi;
    bool anc;
  };
  // The last id matches no known board and falls to type 7, with no devices and no inputs.
  for (const Case c : {Case{0x10B1, 1, 3, 18, true}, Case{0x5F91, 2, 3, 18, true}, Case{0x60A7, 3, 2, 18, true},
                       Case{0xED01, 4, 2, 0, false}, Case{0x10B3, 5, 1, 0, false}, Case{0xA174, 6, 1, 0, false},
                       Case{0x1234, 7, 0, 0, false}}) {
    const int type = boardTypeFromId(c.id);
    EXPECT_EQ(type, c.type) << std::hex << c.id;
    EXPECT_EQ(boardDevices(type), c.devices);
    EXPECT_EQ(BoardIoProfile::fromBoardType(type).counts[0], c.sdi);
    EXPECT_EQ(isAncBoard(type), c.anc);
  }
  // The 18 inputs are shared among the board's devices: 18 / 3 = 6 for type 1, 18 / 2 = 9 for type
  // 3.
  EXPECT_EQ(AncSlot(2, 1).sdiPerDevice, 6u);
  EXPECT_EQ(AncSlot(2, 3).sdiPerDevice, 9u);
}

class AncProducerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The board id sits in the upper half of word 0 of block 0. These words must be set before
    // buildAncSlots, which reads them. Slot 2 is an ANC board, slot 3 is not, slot 1 reads 0, and
    // slot 5 lies outside the active mask 0xF.
    f.boards->set(2, 0, 0, 0, 0x10B1u << 16);
    f.boards->set(3, 0, 0, 0, 0xED01u << 16);
    f.boards->frameInfo[4] = 0xF;
    producer = std::make_unique<AncProducerThread>(&f.ctx, buildAncSlots(&f.ctx, {1, 2, 3, 5}), ring.name);
  }
  // Channel 3 of device 1 on slot 2: its status word.
  void status(uint32_t count, uint32_t fieldCounter, bool valid = true, bool busy = false) {
    // The count is in the low bits, bit 8 is valid, bit 13 busy, and the field counter fills bits
    // 28-31: status(1, 3) gives 0x30000101.
    f.boards->set(2, 1, 170, 12, count | (valid ? 0x100 : 0) | (busy ? 0x2000 : 0) | fieldCounter << 28);
  }
  std::vector<uint32_t> ringContents() { return ringWords(producer->ring(), 0, producer->ring().writeIndex()); }

  // Members are destroyed in reverse order, so the producer goes before the context it points to,
  // and the log capture outlives them all.
  LogCapture log;
  RingName ring;
  FakeContext f;
  std::unique_ptr<AncProducerThread> producer;
};

TEST_F(AncProducerTest, OnlyActiveAncBoardsBecomeSlots) {
  ASSERT_EQ(producer->slots().size(), 1u);
  EXPECT_EQ(producer->slots()[0].slotnum, 2u);
  EXPECT_EQ(producer->slots()[0].numDevices, 3u);
}

TEST_F(AncProducerTest, RegistrationSetsChannelBitsAndLogsOnlyChanges) {
  // An entry is slot << 6 | device << 4 | channel. 0x0011 is slot 0, device 1, channel 1, which
  // sets bit 1 (0x2). 0x0412 is slot 16, beyond the last slot 15, and must change nothing.
  const uint32_t words[2] = {0x0011, 0x0412};
  producer->applyCaptionChannelRegistration(words, 2);
  EXPECT_EQ(producer->registration(0, 1), 0x2u);
  for (uint32_t s = 0; s < 16; ++s)
    for (uint32_t d = 0; d < 4; ++d)
      if (s || d != 1) {
        EXPECT_EQ(producer->registration(s, d), 0u) << s << "/" << d;
      }
  EXPECT_TRUE(log.contains("ANC channel registration changed: slot:0, dev:1, ch:1. New value is: 1"));
  log.clear();
  producer->applyCaptionChannelRegistration(words, 2);
  EXPECT_TRUE(log.lines().empty());
  // Each list replaces the whole registration, so an empty one clears the channel and logs the
  // change.
  producer->applyCaptionChannelRegistration(nullptr, 0);
  EXPECT_TRUE(log.contains("slot:0, dev:1, ch:1. New value is: 0"));
}

TEST_F(AncProducerTest, ReadsNothingUntilChannelsAreRegistered) {
  status(1, 1);
  producer->poll();
  EXPECT_EQ(f.boards->count(QLSI_CMD_DEVICE_TRANSFER), 3);  // the board-type reads of slots 1-3
  // This is 128 + 16 + 3 = 0x93, the same value that identifies the channel in ring headers.
  const uint32_t reg[1] = {2 << 6 | 1 << 4 | 3};
  producer->applyCaptionChannelRegistration(reg, 1);
  producer->poll();
  // Status twice and channel 3's buffer only, on device 1 only.
  EXPECT_EQ((f.boards->reads[{2, 170}]), 2);
  EXPECT_EQ((f.boards->reads[{2, 174}]), 1);
  EXPECT_EQ(f.boards->count(QLSI_CMD_DEVICE_TRANSFER), 6);
}

TEST_F(AncProducerTest, NewFieldsArePushedAndDroppedFieldsMarked) {
  const uint32_t reg[1] = {2 << 6 | 1 << 4 | 3};
  producer->applyCaptionChannelRegistration(reg, 1);
  const uint32_t packet[5] = {0x800D0061, 1, 2, 3, 4};
  for (uint32_t i = 0; i < 5; ++i) f.boards->set(2, 1, 174, i, packet[i]);

  // The first field seen has no predecessor, so a counter starting at 3 gives no dropped-field
  // marker.
  status(1, 3);  // count changed: a new field
  producer->poll();
  EXPECT_EQ(ringContents(), (std::vector<uint32_t>{0x00050093, 0x800D0061, 1, 2, 3, 4}));

  producer->poll();  // nothing new
  EXPECT_EQ(producer->ring().writeIndex(), 6u);

  ::testing::internal::CaptureStdout();
  status(1, 5);  // same count, field counter 3 -> 5: one field lost
  producer->poll();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("slot:2 ch:3 Dropped a field/frame!!! prev:3 curr:5"),
            std::string::npos);
  // The marker follows the first packet's 6 words: kind 1, then the previous and current counters.
  // Whatever comes after it is not compared.
  const std::vector<uint32_t> all = ringContents();
  ASSERT_GE(all.size(), 10u);
  EXPECT_EQ(std::vector<uint32_t>(all.begin() + 6, all.begin() + 10),
            (std::vector<uint32_t>{0x00038093, 1, 3, 5}));

  const uint32_t before = producer->ring().writeIndex();
  // The count changes here and in the next status, so only the busy or valid flag can hold the
  // field back.
  status(2, 6, true, true);  // busy: not stable, nothing taken
  producer->poll();
  status(3, 7, false);  // not valid
  producer->poll();
  EXPECT_EQ(producer->ring().writeIndex(), before);
}

TEST_F(AncProducerTest, AFailedReadPushesNothingStale) {
  const uint32_t reg[1] = {2 << 6 | 1 << 4 | 3};
  producer->applyCaptionChannelRegistration(reg, 1);
  f.boards->set(2, 1, 174, 0, 0x80040061);
  f.boards->set(2, 1, 174, 1, 1);
  status(1, 1);
  // Set only now, since the board reads in SetUp had to succeed. The board holds a whole packet
  // and a new count, so only the failed read keeps the ring empty.
  f.boards->failTransfers = -5;
  producer->poll();
  EXPECT_TRUE(log.contains("ANCProducerThread error reading ANC status reg[0]: -5"));
  EXPECT_EQ(producer->ring().writeIndex(), 0u);
}

}  // namespace
}  // namespace qsliq::testing
