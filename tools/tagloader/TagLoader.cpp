#include "tools/tagloader/TagLoader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/CommandRunner.h"
#include "platform/Files.h"
#include "platform/Options.h"
#include "platform/Paths.h"
#include "tools/tagloader/PackageHeader.h"

namespace tagloader {

namespace {

// Reads up to `size` bytes, riding out short reads; fewer only at the end
// of the input (or on an error).
size_t readFully(int in, uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(in, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void drain(int in) {
  uint8_t buffer[65536];
  while (readFully(in, buffer, sizeof buffer) == sizeof buffer) {
  }
}

int refuse(int in, std::FILE* err, const char* status) {
  std::fputs(status, err);
  std::fflush(err);
  drain(in);
  return 1;
}

// The payload to the next stage, byte for byte.
int copyThrough(int in, int out, std::FILE* err) {
  uint8_t buffer[65536];
  for (;;) {
    const size_t n = readFully(in, buffer, sizeof buffer);
    if (n > 0 && !zorvix::writeAll(out, buffer, n)) {
      std::fprintf(err, "Status: ERROR Could not pass the file on: %s\n", std::strerror(errno));
      drain(in);
      return 1;
    }
    if (n < sizeof buffer) return 0;
  }
}

// The tag block goes aside first and replaces the stored tags only when it
// is whole: an invalid upload must not cost the frame the tags it has.
int storeTags(int in, std::FILE* err) {
  uint8_t block[kTagBlockSize + 1];
  const size_t n = readFully(in, block, sizeof block);
  if (n == sizeof block) drain(in);
  if (n == kTagBlockSize) {
    const std::string path = zorvix::rootedPath(kOemTagPath);
    if (zorvix::replaceFileAtomically(path, std::string(reinterpret_cast<char*>(block), n)) !=
        zorvix::FileWrite::kWritten) {
      std::fprintf(err, "Status: ERROR Could not store OEM tags: %s\n", std::strerror(errno));
      return 1;
    }
    std::fputs("RebootOption: AUTO\n", err);
    std::fputs("Status: OK OEM tags uploaded\n", err);
  } else {
    std::fputs("Status: ERROR invalid tag file\n", err);
  }
  std::fflush(err);
  zorvix::commandRunner().run({zorvix::rootedPath(kSaveScript), "save"});
  return 0;
}

}  // namespace

int runTagLoader(int argc, char** argv, int in, int out, std::FILE* err) {
  // A load type that is no number (read as 0) or a relay flag that is
  // neither 1 nor 0 would pass or refuse files the caller never meant to.
  unsigned long long loadTypeValue = 0;
  const bool taken = argc >= 3 && argc <= 4 && zorvix::parseWholeNumber(argv[2], 0, 255, loadTypeValue) &&
                     (argc == 3 || std::strcmp(argv[3], "0") == 0 || std::strcmp(argv[3], "1") == 0);
  if (!taken) {
    std::fprintf(err, "Usage: %s <product> <load type> [relayNonKora(1/0)]\n", argv[0]);
    drain(in);
    return 1;
  }
  const std::string product = argv[1];
  int loadType = static_cast<int>(loadTypeValue);
  const bool relay = argc > 3 && argv[3][0] == '1';

  uint8_t header[kHeaderSize];
  if (readFully(in, header, kMagicSize) < kMagicSize) {
    std::fputs("Status: ERROR File is invalid or missing\n", err);
    return 1;
  }
  if (!hasMagic(header)) {
    if (!relay) return refuse(in, err, "Status: ERROR Not a Rozivuri file\n");
    // A file of another kind passes whole, as the load type given.
    if (!zorvix::writeAll(out, header, kMagicSize)) return refuse(in, err, "Status: ERROR Could not pass the file on\n");
    return copyThrough(in, out, err);
  }
  if (readFully(in, header + kMagicSize, kHeaderSize - kMagicSize) < kHeaderSize - kMagicSize) {
    std::fputs("Status: ERROR File is invalid or missing\n", err);
    return 1;
  }
  const HeaderVerdict verdict = checkHeader(header, product, loadType);
  if (verdict.check == HeaderCheck::kWrongLoadType) return refuse(in, err, "Status: ERROR Wrong load type\n");
  if (verdict.check == HeaderCheck::kWrongProduct) return refuse(in, err, "Status: ERROR Wrong product\n");
  loadType = verdict.loadType;
  if (loadType != kOemTagsLoadType) return copyThrough(in, out, err);
  return storeTags(in, err);
}

}  // namespace tagloader
