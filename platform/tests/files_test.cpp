/*
 * Exercises file helpers against real files in a scratch folder, checking content, mode, folder
 * listing and errno after each outcome. Failures are told apart by enum value or by errno, which
 * is read directly after the call and so has to survive the helper's own clean-up. The folder
 * listing is what reveals a temporary file left behind by a replacement.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/testing/ScratchRoot.h"

using namespace zorvix;
using testkit::ScratchRoot;

namespace {

// The iterator skips "." and ".." and gives names in no fixed order, so comparing the result with
// a list is sound only for a folder of one entry.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

// The mask drops the file-type bits and keeps the permissions with setuid, setgid and sticky. A
// failed stat is reported but leaves st zeroed, so the result is then 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

}  // namespace

TEST(SafeFiles, ReplaceLeavesOnlyTheNewFileWithItsMode) {
  ScratchRoot root;
  root.write("/zelk/etc/a.conf", "old");
  ASSERT_EQ(replaceFileAtomically(root.path("/zelk/etc/a.conf"), "new text", 0600), FileWrite::kWritten);
  EXPECT_EQ(root.read("/zelk/etc/a.conf"), "new text");
  EXPECT_EQ(modeOf(root.path("/zelk/etc/a.conf")), 0600u);
  EXPECT_EQ(namesIn(root.path("/zelk/etc")), std::vector<std::string>{"a.conf"});
}

TEST(SafeFiles, ReplaceInAMissingFolderSaysNoTemporaryFile) {
  ScratchRoot root;
  EXPECT_EQ(replaceFileAtomically(root.path("/no/such/a.conf"), "x"), FileWrite::kOpenFailed);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SafeFiles, ReplaceOverAFolderKeepsItAndLeavesNoTemporaryFile) {
  ScratchRoot root;
  testkit::makeDirs(root.path("/zelk/etc/taken"));
  // The failure differs from the kOpenFailed of a missing folder, and the listing below must still
  // hold the taken name alone.
  EXPECT_EQ(replaceFileAtomically(root.path("/zelk/etc/taken"), "x"), FileWrite::kWriteFailed);
  EXPECT_EQ(namesIn(root.path("/zelk/etc")), std::vector<std::string>{"taken"});
}

TEST(SafeFiles, WholeFileWriteRefusesALinkAndAnExistingNameWhenExclusive) {
  ScratchRoot root;
  root.write("/zelk/target", "keep");
  ASSERT_EQ(::symlink(root.path("/zelk/target").c_str(), root.path("/zelk/link").c_str()), 0);
  EXPECT_EQ(writeWholeFile(root.path("/zelk/link"), "evil"), FileWrite::kOpenFailed);
  EXPECT_EQ(root.read("/zelk/target"), "keep");

  FileWriteOptions exclusive;
  exclusive.exclusive = true;
  EXPECT_EQ(writeWholeFile(root.path("/zelk/target"), "x", exclusive), FileWrite::kOpenFailed);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(root.read("/zelk/target"), "keep");

  FileWriteOptions plain;
  plain.mode = 0640;
  plain.sync = false;
  ASSERT_EQ(writeWholeFile(root.path("/zelk/fresh"), "abc", plain), FileWrite::kWritten);
  EXPECT_EQ(root.read("/zelk/fresh"), "abc");
  // The umask can only be read by setting it, so the lambda sets 0 and puts the old one back. With
  // umask 077 the expected mode is 0640 & ~077 = 0600.
  EXPECT_EQ(modeOf(root.path("/zelk/fresh")), 0640u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

TEST(SafeFiles, AppendOpenRefusesLinksAndFolders) {
  ScratchRoot root;
  root.write("/zelk/log0", "a");
  ASSERT_EQ(::symlink(root.path("/zelk/log0").c_str(), root.path("/zelk/link").c_str()), 0);
  // The link leads to a regular file, so it is refused for being a link and not for its target.
  EXPECT_LT(openRegularFileForAppend(root.path("/zelk/link"), 0640), 0);
  EXPECT_LT(openRegularFileForAppend(root.path("/zelk"), 0640), 0);
  const int fd = openRegularFileForAppend(root.path("/zelk/log0"), 0640);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(writeAll(fd, std::string("bc")));
  ::close(fd);
  EXPECT_EQ(root.read("/zelk/log0"), "abc");
}

TEST(SafeFiles, WholeFileReadKeepsEveryByteAndNamesAFailure) {
  ScratchRoot root;
  std::string bytes(100000, 'x');
  // A NUL at index 5 would cut the text to five bytes if it were handled as a C string; the final
  // newline would expose trimming.
  bytes[5] = '\0';
  bytes.back() = '\n';
  root.write("/zelk/big", bytes);
  EXPECT_EQ(readWholeFile(root.path("/zelk/big")), bytes);
  root.write("/zelk/empty", "");
  EXPECT_EQ(readWholeFile(root.path("/zelk/empty")), std::string());
  EXPECT_EQ(readWholeFile(root.path("/zelk/none")), std::nullopt);
  EXPECT_EQ(errno, ENOENT);
  // Linux lets a folder be opened for reading and fails the read itself, hence EISDIR here.
  EXPECT_EQ(readWholeFile(root.path("/zelk")), std::nullopt);
  EXPECT_EQ(errno, EISDIR);
}

// A file set aside goes to <path>.bad; a .bad already there is the user's
// too and is never replaced.
TEST(SafeFiles, SetAsideKeepsTheFileAsBadAndNeverReplacesAnEarlierOne) {
  ScratchRoot root;
  const std::string path = root.path("/mv.conf");
  EXPECT_EQ(setAsideAsBad(path), SetAside::kNothing);
  EXPECT_FALSE(root.exists("/mv.conf.bad"));

  root.write("/mv.conf", "cut lin");
  EXPECT_EQ(setAsideAsBad(path), SetAside::kKept);
  EXPECT_FALSE(root.exists("/mv.conf"));
  EXPECT_EQ(root.read("/mv.conf.bad"), "cut lin");

  root.write("/mv.conf", "second");
  EXPECT_EQ(setAsideAsBad(path), SetAside::kTaken);
  EXPECT_EQ(root.read("/mv.conf"), "second");
  EXPECT_EQ(root.read("/mv.conf.bad"), "cut lin");

  // A missing folder counts as nothing to set aside, just like a missing file.
  EXPECT_EQ(setAsideAsBad(root.path("/no/such/folder/mv.conf")), SetAside::kNothing);
}
