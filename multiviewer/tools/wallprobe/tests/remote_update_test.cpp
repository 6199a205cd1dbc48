// Remote flash and CPLD programming against the board model's remote-update
// engine, through zorvix_module: the engine's register writes in order, its
// flash, and the failures that end an operation.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tools/wallprobe/RemoteUpdate.h"
#include "multiviewer/tools/wallprobe/testing/ModelLink.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using zorvix::sim::RemoteUpdateEngines;
using zorvix::sim::RemoteUpdateWrite;
using zorvix::sim::WordAddress;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;
using zorvix::wallprobetest::ModelLink;
using zorvix::wallprobetest::noSleep;
using Bytes = std::vector<uint8_t>;

// The engine under test sits on lane 3, device 1, with its control registers in block 2 and its
// data in block 3. Tests script the model through its store, run an operation, and then compare
// the recorded control writes, the flash contents, the log and the failure count.
class RemoteUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The board has to exist before version() below can write to it.
    fresh();
    log_open("wallprobetest", 0, LOG_USER, 7);
    dev_set_sleep(noSleep);
    ru_set_sleep(noSleep);
    // Starts the failure count from zero again. Tests call it between operations so that
    // ru_failures() speaks for the last one alone.
    ru_begin_run();
    // 0x220 is the lowest version that gets the newer set-up, as the set-up test shows; tests of
    // the older engine write their own value over it.
    version(0x220);
  }
  void TearDown() override {
    dev_set_sleep(nullptr);
    ru_set_sleep(nullptr);
    log_close();
  }

  void version(uint32_t v) { script(31, v); }
  void identity(uint32_t v) { script(15, v); }
  // Writes straight into the model's store. Scripted values therefore do not turn up among the
  // recorded register writes that the tests compare.
  void script(uint32_t reg, uint32_t v) { board().store().write(WordAddress{3, 1, 2, reg}, v); }
  // A new board model (the module is one per process: the old one goes first).
  void fresh() {
    link_.reset();
    link_ = std::make_unique<ModelLink>();
  }
  // The reference belongs to the current link, so one taken before fresh() must not be used after
  // it.
  zorvix::sim::BoardModel& board() { return link_->board; }

  // The values written to one control register, in order.
  std::vector<uint32_t> writesTo(uint32_t reg) {
    std::vector<uint32_t> out;
    // Keeps the control block alone, so data sent to block 3 does not mix with the register
    // writes.
    for (const RemoteUpdateWrite& w : board().remoteUpdateWrites(3, 1))
      if (w.block == 2 && w.reg == reg) out.push_back(w.value);
    return out;
  }
  // The control writes in order, as (register, value).
  std::vector<std::pair<uint32_t, uint32_t>> controlWrites() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const RemoteUpdateWrite& w : board().remoteUpdateWrites(3, 1))
      if (w.block == 2) out.emplace_back(w.reg, w.value);
    return out;
  }
  std::string file(const Bytes& bytes) {
    // The running number gives every image its own path, so a later image does not replace one
    // still in use.
    const std::string path = root.dir() + "/image" + std::to_string(files++);
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete when its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  // What rem_flash_read writes, and its result.
  Bytes readBack(uint32_t addr, uint32_t count, int* result = nullptr) {
    FILE* out = std::tmpfile();
    const int r = rem_flash_read(&ctl, &data, addr, count, out);
    if (result) *result = r;
    // The file position after the read is the number of bytes written, also when the operation
    // failed partway. It has to be taken before the rewind.
    Bytes bytes(size_t(std::ftell(out)));
    std::rewind(out);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    bytes.resize(n);
    return bytes;
  }
  static Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // The term i / 256 keeps the bytes from repeating every 256. With seed 1, byte 0 is 1 and byte
    // 256 is 2, so swapped or repeated chunks show up in a comparison.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + i / 256);
    return b;
  }

  ScratchRoot root;
  LogCapture log;
  std::unique_ptr<ModelLink> link_;
  const qsli_dev ctl{3, 1, 2};
  const qsli_dev data{3, 1, 3};
  int files = 0;
};

TEST_F(RemoteUpdate, EraseWritesEachSectorNumberAndRefusesUnalignedRanges) {
  // The range covers two 64 kB sectors. Register 4 gets the sector number, 0x10000 / 0x10000 = 1
  // and then 2, and register 9 gets one erase command for each.
  EXPECT_EQ(rem_flash_erase(&ctl, 0x10000, 0x20000), 0);
  EXPECT_EQ(writesTo(4), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(writesTo(9), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(ru_failures(), 0);

  const struct {
    uint32_t addr, count;
    const char* line;
  } refused[] = {{0x18000, 0x10000, "ERROR: start addr must be multiple of 64kB"},
                 {0x10000, 0x18000, "ERROR: erase len must be multiple of 64kB"}};
  for (const auto& c : refused) {
    ru_begin_run();
    const size_t before = controlWrites().size();
    // The result is 0 for a refused range just as for a finished erase. The failure count and the
    // log tell the two apart.
    EXPECT_EQ(rem_flash_erase(&ctl, c.addr, c.count), 0);
    EXPECT_EQ(controlWrites().size(), before) << c.line;
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_EQ(ru_failures(), 1);
  }
}

TEST_F(RemoteUpdate, WriteErasesOnceSkipsErasedChunksPadsTheLastAndReadsBack) {
  // Chunk 1 data, chunk 2 erased bytes, chunk 3 only partly filled by the file.
  Bytes image = pattern(2048, 1);
  image.insert(image.end(), 2048, 0xFF);
  const Bytes tail = pattern(1000, 9);
  image.insert(image.end(), tail.begin(), tail.end());
  // The image has 2048 + 2048 + 1000 = 5096 bytes, which makes three chunks within sector 2. The
  // sector is erased once, and two program commands are enough because the middle chunk already
  // matches erased flash.
  EXPECT_GT(rem_flash_write(&ctl, &data, 0x20000, file(image).c_str()), 0);
  EXPECT_EQ(ru_failures(), 0);
  EXPECT_EQ(writesTo(9), std::vector<uint32_t>{1});
  EXPECT_EQ(writesTo(4), std::vector<uint32_t>{2});
  EXPECT_EQ(writesTo(10), (std::vector<uint32_t>{1, 1}));
  // Register 8 takes a word address, so byte address 0x20000 is written as 0x8000. The second
  // value is 4096 bytes further on, which shows the middle chunk being passed over.
  EXPECT_EQ(writesTo(8), (std::vector<uint32_t>{0x20000 / 4, (0x20000 + 4096) / 4}));
  // 512 words are 2048 bytes. The last chunk is sent at full length too, with 1048 bytes of 0xFF
  // after the file's 1000.
  EXPECT_EQ(writesTo(7), (std::vector<uint32_t>{512, 512}));

  Bytes expected = image;
  expected.resize(3 * 2048, 0xFF);  // never the previous chunk's bytes
  EXPECT_EQ(board().remoteUpdateFlash(3, 1, 0x20000, 3 * 2048), expected);
  int result = 0;
  // The read asks for exactly 5096 bytes and must return them without the padding.
  EXPECT_EQ(readBack(0x20000, uint32_t(image.size()), &result), image);
  EXPECT_GT(result, 0);
  // The erase, the write and the read all belong to one run, so a single set-up value is expected
  // for the three.
  EXPECT_EQ(writesTo(21), std::vector<uint32_t>{384}) << "set-up once per run";
}

TEST_F(RemoteUpdate, FirstGenerationUsesSmallChunksReversedWordsAndReleasesCommands) {
  version(0);
  script(RemoteUpdateEngines::kStaleWords, 3);  // leftovers the first read must drain
  const Bytes image = pattern(600, 3);
  EXPECT_GT(rem_flash_write(&ctl, &data, 0, file(image).c_str()), 0);
  EXPECT_EQ(writesTo(16), std::vector<uint32_t>{15});
  // Chunks are 64 words, or 256 bytes, on this engine. The 600 bytes need three of them, so 768
  // bytes are programmed.
  EXPECT_EQ(writesTo(7), (std::vector<uint32_t>{64, 64, 64}));
  // Each command is written as 1 and then taken back with 0. The newer engine gets the 1 alone.
  EXPECT_EQ(writesTo(10), (std::vector<uint32_t>{1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(writesTo(9), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(writesTo(20), (std::vector<uint32_t>{1, 0})) << "the stale write FIFO is reset";
  // The engine keeps a first-generation word most significant byte first:
  // the flash holds the file's bytes only when the tool reversed them.
  Bytes padded = image;
  padded.resize(768, 0xFF);
  EXPECT_EQ(board().remoteUpdateFlash(3, 1, 0, 768), padded);

  ru_begin_run();
  // The leftovers are scripted again so that the read meets a FIFO with old words in it; the bytes
  // returned must still be the image.
  script(RemoteUpdateEngines::kStaleWords, 3);
  EXPECT_EQ(readBack(0, 600), image);
  EXPECT_TRUE(log.contains("rem_flash_read 3.1 0x00000000 fifo="));
  EXPECT_EQ(ru_failures(), 0);
  const std::vector<uint32_t> counts = writesTo(7);
  // Reads use up to 128 words at a time: 600 bytes are 512 + 88, so the counts are 128 and 22.
  // Only the last two entries are compared because the log still holds the three counts from the
  // write.
  EXPECT_EQ(std::vector<uint32_t>(counts.end() - 2, counts.end()), (std::vector<uint32_t>{128, 22}));
  EXPECT_EQ(writesTo(11), (std::vector<uint32_t>{1, 0, 1, 0}));
}

TEST_F(RemoteUpdate, SetUpFollowsTheVersionOncePerRun) {
  const struct {
    uint32_t version;
    // 0x21F and 0x220 stand on either side of the version limit. The older one gets 15 in register
    // 16, the newer one 384 in register 21, and neither gets both.
    std::vector<uint32_t> reg16, reg21;
  } cases[] = {{0x21F, {15}, {}}, {0x220, {}, {384}}};
  for (const auto& c : cases) {
    // A new board has an empty write record, so the lists hold nothing from the case before.
    fresh();
    version(c.version);
    ru_begin_run();
    rem_flash_erase(&ctl, 0, 0x10000);
    // A second operation in the same run must not repeat the set-up the erase has done.
    rem_flash_protect(&ctl, 0, 0);
    EXPECT_EQ(writesTo(16), c.reg16) << std::hex << c.version;
    EXPECT_EQ(writesTo(21), c.reg21) << std::hex << c.version;
  }
}

TEST_F(RemoteUpdate, ProtectChecksTheValueAndWritesValueModeAndCommand) {
  // A refused value also returns 0, so the empty register 13 and the failure count show that no
  // command went out.
  EXPECT_EQ(rem_flash_protect(&ctl, 0x20, 12), 0);
  EXPECT_TRUE(log.contains("ERROR: incorrect block protection setting"));
  EXPECT_TRUE(writesTo(13).empty());
  EXPECT_EQ(ru_failures(), 1);

  ru_begin_run();
  EXPECT_EQ(rem_flash_protect(&ctl, 0x19, 12), 0);
  const auto writes = controlWrites();
  ASSERT_GE(writes.size(), 3u);
  // Set-up writes may come first, so only the last three are compared. The value and the mode have
  // to be in place before the command in register 13 starts the operation.
  const std::vector<std::pair<uint32_t, uint32_t>> last(writes.end() - 3, writes.end());
  EXPECT_EQ(last, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 0x19}, {0, 12}, {13, 1}}));
  // The model stores the mode above the value: 12 << 8 | 0x19 is 0xC19.
  EXPECT_EQ(board().store().read(WordAddress{3, 1, 2, RemoteUpdateEngines::kProtection}), 12u << 8 | 0x19);
  EXPECT_EQ(ru_failures(), 0);

  script(RemoteUpdateEngines::kFailStatus, 0x40);
  // When the engine reports a failure, its status bits come back as the result instead of 0.
  EXPECT_EQ(rem_flash_protect(&ctl, 0, 0), 0x40);
  EXPECT_TRUE(log.contains("rem_flash_protect 3.1 0x00000000 erase status=00000040"));
  EXPECT_EQ(ru_failures(), 1);
}

TEST_F(RemoteUpdate, ReconfigurationFollowsTheRunningImage) {
  // Identity 0xFAC7FF12 goes with the image at address 0, any other nonzero one here with the
  // image at 0x400000. A jump is made only to the image that is not running; asking for the
  // running one returns 0 and leaves the board alone.
  const struct {
    uint32_t identity, addr;
    std::vector<uint32_t> reconfigured;
  } cases[] = {{0xFAC7FF12, 0, {}},
               {0x12345678, 0, {0}},
               {0xFAC7FF12, 0x400000, {0x400000}},
               {0x12345678, 0x400000, {}}};
  for (const auto& c : cases) {
    fresh();
    identity(c.identity);
    const int r = ru_reconfig(&ctl, c.addr);
    EXPECT_EQ(board().remoteUpdateReconfigurations(3, 1), c.reconfigured) << std::hex << c.identity << " " << c.addr;
    EXPECT_EQ(r, c.reconfigured.empty() ? 0 : 12);
  }
  // An identity of 0 counts as a failed read, so the tool cannot tell which image runs and does
  // not reconfigure.
  identity(0);
  EXPECT_EQ(ru_reconfig(&ctl, 0), 0);
  EXPECT_TRUE(log.contains("ru_reconfig 3.1 read ID failed"));
}

TEST_F(RemoteUpdate, RegisterAccessWaitsForTheEngine) {
  EXPECT_EQ(ru_reg_wr(&ctl, 5, 0xABC), 4);
  // The register number goes to register 0 and the value to register 4 before register 2 is raised
  // and lowered, which makes the engine take them.
  EXPECT_EQ(controlWrites(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 5}, {4, 0xABC}, {2, 1}, {2, 0}}));
  uint32_t value = 0;
  EXPECT_EQ(ru_reg_rd(&ctl, 5, &value), 4);
  EXPECT_EQ(value, 0xABCu);

  // The engine accepts the command but the result stays pending, so the read gives up with 0. With
  // the sleeps replaced, the time-out takes no real time.
  script(RemoteUpdateEngines::kPendingReads, RemoteUpdateEngines::kForever);
  EXPECT_EQ(ru_reg_rd(&ctl, 5, &value), 0);
  EXPECT_TRUE(log.contains("ru_reg_rd 3.1 0x00000005 read timeout"));
  script(RemoteUpdateEngines::kBusyReads, RemoteUpdateEngines::kForever);
  const size_t before = controlWrites().size();
  EXPECT_EQ(ru_reg_wr(&ctl, 7, 1), 0);
  // A busy engine is noticed before anything is written, so the number of control writes must not
  // change.
  EXPECT_EQ(controlWrites().size(), before);
  EXPECT_TRUE(log.contains("__ru_reg_wr 3.1 0x00000007 busy"));
  // The read that timed out and the write that found the engine busy count one failure each.
  EXPECT_EQ(ru_failures(), 2);
}

TEST_F(RemoteUpdate, AFailedChunkEndsTheOperationAndCounts) {
  const Bytes image = pattern(3 * 2048, 5);
  ASSERT_GT(rem_flash_write(&ctl, &data, 0, file(image).c_str()), 0);

  // The second read command never finishes: nothing after the first chunk.
  ru_begin_run();
  // The script lets the first command finish and holds the second, so the failure falls at address
  // 0x800, one chunk of 2048 bytes in.
  script(RemoteUpdateEngines::kStuckAt, 2);
  int result = -1;
  // The first chunk stays in the output file although the result is 0, so callers cannot take a
  // failed read to mean an empty file.
  EXPECT_EQ(readBack(0, uint32_t(image.size()), &result), Bytes(image.begin(), image.begin() + 2048));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(log.contains("rem_flash_read 3.1 0x00000800 read timeout"));
  EXPECT_EQ(ru_failures(), 1);
  script(RemoteUpdateEngines::kBusyReads, 0);

  // Data that never comes is not skipped over either.
  fresh();
  version(0x220);
  ru_begin_run();
  // The read command finishes here but its data does not arrive. The operation must stop without
  // writing any bytes.
  script(RemoteUpdateEngines::kNoData, 1);
  EXPECT_TRUE(readBack(0, 4096, &result).empty());
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(log.contains("rem_flash_read 3.1 0x00000000 read timeout, fifo="));
  script(RemoteUpdateEngines::kNoData, 0);

  // The link refuses the second chunk's FIFO write: no program command for it or after it.
  ru_begin_run();
  script(RemoteUpdateEngines::kShortWriteAt, 2);
  const size_t programs = writesTo(10).size();
  EXPECT_EQ(rem_flash_write(&ctl, &data, 0x10000, file(image).c_str()), 0);
  // One more command than before belongs to the first chunk. The second chunk starts at 0x10000 +
  // 0x800, the address in the log line.
  EXPECT_EQ(writesTo(10).size(), programs + 1);
  EXPECT_TRUE(log.contains("rem_flash_write 3.1 0x00010800 fifo write error"));
  EXPECT_EQ(ru_failures(), 1);
}

TEST_F(RemoteUpdate, ACommandWriteTheLinkDropsEndsTheOperation) {
  const std::string image = file(pattern(4096, 2));
  // Each case names the control register whose write is lost, the log line expected for it, and an
  // operation that reaches that register. The erase case runs a flash write, because that erases
  // its sector before it programs.
  const struct {
    int reg;
    const char* line;
    int (*run)(const qsli_dev*, const qsli_dev*, const char*);
  } cases[] = {
      {10, "rem_flash_write 3.1 0x00000000 failed",
       [](const qsli_dev* c, const qsli_dev* d, const char* path) { return rem_flash_write(c, d, 0, path); }},
      {9, "rem_flash_erase 3.1 0x00000000 failed",
       [](const qsli_dev* c, const qsli_dev* d, const char* path) { return rem_flash_write(c, d, 0, path); }},
      {13, "rem_flash_protect 3.1 0x00000019 failed",
       [](const qsli_dev* c, const qsli_dev*, const char*) { return rem_flash_protect(c, 0x19, 12); }},
      {2, "__ru_reg_wr 3.1 0x00000003 failed",
       [](const qsli_dev* c, const qsli_dev*, const char*) { return ru_reconfig_addr(c, 0x10000); }},
  };
  for (const auto& c : cases) {
    fresh();
    version(0x220);
    ru_begin_run();
    link_->failWriteBlock = 2;
    link_->failWriteAddress = c.reg;
    // The result is left unchecked because the operations do not share one meaning for 0; the log
    // line and the failure count are compared instead.
    c.run(&ctl, &data, image.c_str());
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    EXPECT_GE(ru_failures(), 1) << c.line;
    // Flash that still reads 0xFF shows that no case went on to program data after its command was
    // lost.
    EXPECT_EQ(board().remoteUpdateFlash(3, 1, 0, 4), Bytes(4, 0xFF)) << c.line;
  }
}

TEST_F(RemoteUpdate, CpldWriteAndEraseAlwaysLeaveProgrammingMode) {
  const Bytes image = pattern(2048 + 100, 11);
  // The 2148 bytes fill one chunk and 100 bytes of a second, so 4096 bytes are programmed, with
  // 0xFF after the file's end.
  EXPECT_GT(rem_cpld_write(&ctl, &data, 0x4000, file(image).c_str()), 0);
  Bytes padded = image;
  padded.resize(4096, 0xFF);
  EXPECT_EQ(board().remoteUpdateFlash(3, 1, 0x4000, 4096, true), padded);
  // 0x1000 is not a multiple of 16 kB (0x4000), so the write is refused with 0.
  EXPECT_EQ(rem_cpld_write(&ctl, &data, 0x1000, file(image).c_str()), 0);
  EXPECT_TRUE(log.contains("ERROR: start addr must be multiple of 16kB"));

  const struct {
    int factory;
    std::vector<uint32_t> sectors;
  } erases[] = {{1, {5}}, {0, {3, 4}}};
  // Erasing the factory image touches sector 5, the other image sectors 3 and 4. Unlike the flash
  // erase, this one returns a positive value when it succeeds.
  for (const auto& e : erases) {
    fresh();
    EXPECT_GT(rem_cpld_erase(&ctl, e.factory), 0);
    EXPECT_EQ(writesTo(4), e.sectors) << e.factory;
  }

  // Every failure after programming mode went on turns it off again.
  const std::string good = file(image);
  // A scriptReg of 0 means that nothing is scripted, and a null path means the good image is used.
  const struct {
    const char* what;
    uint32_t scriptReg, scriptValue;
    bool erase;
    const char* path;
  } failures[] = {
      {"missing file", 0, 0, false, "/nonexistent/image"},
      {"short FIFO write", RemoteUpdateEngines::kShortWriteAt, 1, false, nullptr},
      {"program time-out", RemoteUpdateEngines::kStuckAt, 1, false, nullptr},
      {"erase time-out", RemoteUpdateEngines::kStuckAt, 1, true, nullptr},
  };
  for (const auto& f : failures) {
    fresh();
    ru_begin_run();
    if (f.scriptReg) script(f.scriptReg, f.scriptValue);
    const int r = f.erase ? rem_cpld_erase(&ctl, 0) : rem_cpld_write(&ctl, &data, 0, f.path ? f.path : good.c_str());
    EXPECT_EQ(r, 0) << f.what;
    EXPECT_GE(ru_failures(), 1) << f.what;
    std::vector<uint32_t> mode;
    for (const auto& [reg, value] : controlWrites())
      if (reg == 27 || reg == 28) mode.push_back(reg);
    // Register 27 turns programming mode on and 28 turns it off. Exactly one of each, in this
    // order, is expected even for the nonexistent file, so the mode is entered before the file
    // turns out to be unreadable.
    EXPECT_EQ(mode, (std::vector<uint32_t>{27, 28})) << f.what;
  }
}

}  // namespace
