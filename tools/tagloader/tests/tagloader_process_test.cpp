// tagloader as a process between a writer and a reader, as the upload
// handler runs it: packages built here go in on stdin, the payload comes out
// on stdout, status lines on stderr; the save script is a rooted script that
// logs its runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "platform/testing/ScratchRoot.h"

// posix_spawn() takes the environment as an argument. The child has to inherit ZORVIX_ROOT this
// way, since the save script builds its log path from it.
extern char** environ;

namespace {

using zorvix::testkit::ScratchRoot;

// A path inside the scratch root: the script puts $ZORVIX_ROOT before it and the tests read it
// through root_.path().
const char* const kSaveLog = "/tmp/save.log";

struct FilterRun {
  // Stays -1 when the program could not be started or was ended by a signal, so it never equals an
  // expected 0 or 1.
  int status = -1;
  std::string out;
  std::string err;
  bool inputTaken = false;  // every input byte was written into the pipe
};

// Runs tagloader with `args`, writing `input` to its stdin (in 64 KiB pieces)
// and reading its stdout, pausing a millisecond every `slowEvery` bytes read
// when that is not 0.
FilterRun runFilter(const std::vector<std::string>& args, const std::string& input, size_t slowEvery = 0) {
  ::signal(SIGPIPE, SIG_IGN);
  // O_CLOEXEC closes the child's copies of all six descriptors at exec, while the dup2 targets 0,
  // 1 and 2 stay open. Without it the child would hold the write end of its own stdin and never
  // see the end of the input.
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<std::string> argv{zorvix::testkit::builtProgram("tools/tagloader/tagloader")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The pointers lead into the strings of `argv`, so that vector must be complete before this loop
  // and unchanged until the spawn.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  FilterRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    return run;
  }
  // Writing stdin and reading stdout and stderr have to go on at the same time. A pipe holds only
  // a limited amount, so with a large payload a writer that ran first would block on a filter that
  // is itself blocked on its output.
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(in[1], input.data() + done, std::min<size_t>(65536, input.size() - done));
      // With SIGPIPE ignored, a filter that exits early shows here as a failed write; `done` then
      // stays short of the input size and inputTaken comes out false.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Set before the pipe is closed; the close is what gives the filter the end of its input.
    run.inputTaken = done == input.size();
    ::close(in[1]);
  });
  std::thread errors([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) run.err.append(buffer, size_t(n));
  });
  char buffer[4096];
  size_t sinceRest = 0;
  // Ends once no process holds the write end of stdout, which is why the parent closed its own
  // copy right after the spawn.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    run.out.append(buffer, size_t(n));
    sinceRest += size_t(n);
    // With 4096-byte reads and slowEvery at 65536, a rest comes after 16 full reads, so 8 MiB of
    // output brings at most 128 rests.
    if (slowEvery != 0 && sinceRest >= slowEvery) {
      sinceRest = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Both threads write into `run`, so they must be finished before it is returned.
  writer.join();
  errors.join();
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A package header: magic, load type, the product names (each copied into
// its 16-byte slot, cut at 16), the count given or the names' number.
std::string package(int loadType, const std::vector<std::string>& products, const std::string& payload,
                    int count = -1) {
  std::string header(256, '\0');
  header.replace(0, 4, "KPAK");
  header[12] = static_cast<char>(loadType);
  // A count of its own lets a header disagree with its names: 0 hides names that are there, and
  // 65535 (bytes 0xFF 0xFF) claims more than the table can hold.
  const int n = count < 0 ? static_cast<int>(products.size()) : count;
  header[30] = static_cast<char>(n >> 8);
  header[31] = static_cast<char>(n & 0xFF);
  for (size_t i = 0; i < products.size() && i < 14; ++i) {
    // As many bytes are replaced as are put in, so the header stays 256 long. "Zorvix" overwrites
    // 6 bytes and leaves 10 NULs; a 16-character name fills its slot with no NUL at all.
    header.replace(32 + 16 * i, std::min<size_t>(16, products[i].size()), products[i].substr(0, 16));
  }
  return header + payload;
}

// A repeatable pattern: seed 1 gives 1, 132, 7 and so on. As 131 is odd, every 256 bytes in a row
// hold each byte value once, NUL and newline included.
std::string bytes(size_t size, unsigned seed = 1) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return text;
}

class TagLoaderTest : public ::testing::Test {
 protected:
  // The .folder files are there for their directories: the tag file needs /zelk/etc and the
  // script's log needs /tmp.
  void SetUp() override {
    root_.write("/zelk/etc/.folder", "");
    root_.write("/tmp/.folder", "");
    root_.write("/etc/init.d/S05eeprom",
                std::string("#!/bin/sh\necho \"S05eeprom $*\" >> \"$ZORVIX_ROOT") + kSaveLog + "\"\n");
    ::chmod(root_.path("/etc/init.d/S05eeprom").c_str(), 0755);
  }
  // The script appends, so the log has one line for each run and shows how often it ran as well as
  // its argument.
  std::string saves() const { return zorvix::testkit::readHostFile(root_.path(kSaveLog)); }

  ScratchRoot root_;
};

TEST_F(TagLoaderTest, HeaderChecksLoadTypeAndProducts) {
  const std::string payload = bytes(1000);
  const std::string sixteen = "ABCDEFGHIJKLMNOP";
  // The name cases probe the edges of the table. A 16-byte product can't match because only 15
  // bytes of a slot are compared, while its 15-byte prefix does. "P13" sits in the last slot,
  // index 13 at offset 240, and is still found when a count of 65535 is cut to 14. "KPA" ends
  // inside the magic, the 100-byte package inside the rest of the header.
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    const char* err;  // the whole of stderr
    bool passed;      // the payload came out
  } cases[] = {
      {{"Zorvix", "5"}, package(5, {"Other", "Zorvix"}, payload), 0, "", true},
      {{"Zorvix", "5"}, package(6, {"Zorvix"}, payload), 1, "Status: ERROR Wrong load type\n", false},
      {{"Zorvix", "5"}, package(5, {"Other"}, payload), 1, "Status: ERROR Wrong product\n", false},
      {{"Zorvix", "5"}, package(5, {"Zorvix"}, payload, 0), 1, "Status: ERROR Wrong product\n", false},
      {{sixteen, "5"}, package(5, {sixteen}, payload), 1, "Status: ERROR Wrong product\n", false},
      {{sixteen.substr(0, 15), "5"}, package(5, {sixteen}, payload), 0, "", true},
      {{"P13", "5"}, package(5, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "P13"}, payload,
                             65535), 0, "", true},
      // The 15th name lies in the payload and is never looked at.
      {{"P15", "5"}, package(5, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n"},
                             std::string("P15") + std::string(13, '\0'), 15), 1, "Status: ERROR Wrong product\n", false},
      {{"Zorvix", "5"}, "KPA", 1, "Status: ERROR File is invalid or missing\n", false},
      {{"Zorvix", "5"}, package(5, {"Zorvix"}, "").substr(0, 100), 1, "Status: ERROR File is invalid or missing\n",
       false},
      {{"Zorvix", "5"}, "not a package", 1, "Status: ERROR Not a Rozivuri file\n", false},
      {{"Zorvix", "5", "0"}, "not a package", 1, "Status: ERROR Not a Rozivuri file\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.err);
    const FilterRun run = runFilter(c.args, c.input);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    // substr(256) is evaluated only for cases that pass; on the inputs shorter than a header it
    // would throw std::out_of_range.
    EXPECT_EQ(run.out, c.passed ? c.input.substr(256) : "");
  }
  EXPECT_EQ(saves(), "") << "no tag package was among them";
}

TEST_F(TagLoaderTest, RelayedFilesAndLargePayloadsPassByteForByte) {
  // Seed 7 makes the file start with 7 and 138, not the magic, so it takes the relay path, where
  // the four bytes already read must go out ahead of the rest.
  const std::string file = bytes(300000, 7);
  FilterRun run = runFilter({"Zorvix", "5", "1"}, file);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == file) << run.out.size() << " bytes of " << file.size();
  // 8 MiB is exactly 128 of the filter's 64 KiB buffers, so the copy ends on a read of zero bytes,
  // where the relayed file ended on a partial buffer. The slow reader lets the output pipe fill
  // up, which makes the filter's writes wait.
  const std::string payload = bytes(8 << 20, 3);
  run = runFilter({"Zorvix", "5"}, package(5, {"Zorvix"}, payload), 64 * 1024);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == payload) << run.out.size() << " bytes of " << payload.size();
}

TEST_F(TagLoaderTest, EveryRefusalReadsItsInputToTheEnd) {
  // 1 MiB is well above the usual 64 KiB capacity of a pipe, so inputTaken can't become true just
  // because the unread rest fitted into the pipe.
  const std::string tail = bytes(1 << 20);
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"Zorvix"}, tail},
      {{"Zorvix", "5"}, "junk" + tail},
      {{"Zorvix", "5"}, package(6, {"Zorvix"}, tail)},
      {{"Zorvix", "5"}, package(5, {"Other"}, tail)},
  };
  for (const auto& [args, input] : refusals) {
    const FilterRun run = runFilter(args, input);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(run.inputTaken) << run.err;
  }
  EXPECT_EQ(runFilter({"Zorvix"}, "").err, std::string("Usage: ") +
                                               zorvix::testkit::builtProgram("tools/tagloader/tagloader") +
                                               " <product> <load type> [relayNonKora(1/0)]\n");
}

// An argument it does not take gives the usage, passes nothing on and
// stores nothing, whatever the package.
TEST_F(TagLoaderTest, ArgumentsItDoesNotTakeAreRefusedWithTheUsage) {
  const std::string usage = std::string("Usage: ") + zorvix::testkit::builtProgram("tools/tagloader/tagloader") +
                            " <product> <load type> [relayNonKora(1/0)]\n";
  // The package itself is a valid tag upload for this product, so only the arguments can cause the
  // refusal; if one of them got through, the tag file and the save log would show it.
  const std::string tags = package(11, {"Zorvix"}, bytes(512));
  const std::vector<std::vector<std::string>> cases = {
      {"Zorvix", "eleven"}, {"Zorvix", "11x"},  {"Zorvix", "-11"},        {"Zorvix", "256"}, {"Zorvix", ""},
      {"Zorvix", "11", "yes"}, {"Zorvix", "11", "2"}, {"Zorvix", "11", "1", "extra"}, {"--help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const FilterRun run = runFilter(args, tags);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, usage);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.inputTaken);
  }
  EXPECT_FALSE(root_.exists("/zelk/etc/oemtag.conf"));
  EXPECT_EQ(saves(), "");
}

TEST_F(TagLoaderTest, TagBlockIsStoredOnlyWhenWhole) {
  const std::string tags = bytes(512, 9);
  // The header's load type 11 wins over the command line's.
  FilterRun run = runFilter({"Zorvix", "5"}, package(11, {"Zorvix"}, tags));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "RebootOption: AUTO\nStatus: OK OEM tags uploaded\n");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(root_.read("/zelk/etc/oemtag.conf") == tags);
  EXPECT_EQ(saves(), "S05eeprom save\n");

  // One byte short, one byte over and empty. The filter reads up to 513 bytes, which is how it
  // tells 513 from 512. Seed 2 differs from the stored block's seed 9, so an overwrite would show.
  for (size_t size : {511u, 513u, 0u}) {
    run = runFilter({"Zorvix", "11"}, package(11, {"Zorvix"}, bytes(size, 2)));
    EXPECT_EQ(run.status, 0) << size;
    EXPECT_EQ(run.err, "Status: ERROR invalid tag file\n") << size;
    EXPECT_TRUE(root_.read("/zelk/etc/oemtag.conf") == tags) << size << ": the stored tags were touched";
  }
  // The save script runs after a rejected block too: one stored and three rejected uploads make
  // four lines.
  EXPECT_EQ(saves(), "S05eeprom save\nS05eeprom save\nS05eeprom save\nS05eeprom save\n");

  // Without a folder to keep it in, the block is refused and nothing is saved.
  ScratchRoot bare;
  bare.write("/etc/init.d/S05eeprom", zorvix::testkit::readHostFile(root_.path("/etc/init.d/S05eeprom")));
  ::chmod(bare.path("/etc/init.d/S05eeprom").c_str(), 0755);
  // This root has /zelk but no etc below it, so the replacement of the tag file fails. That exits
  // with 1, unlike an invalid block, which exits with 0.
  bare.write("/zelk/.folder", "");
  run = runFilter({"Zorvix", "11"}, package(11, {"Zorvix"}, tags));
  EXPECT_EQ(run.status, 1);
  // rfind() with position 0 tests for a prefix; the system's error text that follows is left open.
  EXPECT_EQ(run.err.rfind("Status: ERROR Could not store OEM tags", 0), 0u) << run.err;
  EXPECT_FALSE(bare.exists(kSaveLog));
}

}  // namespace
