#include "statewarden/XadcReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/Paths.h"

namespace statewarden {

namespace {

// The register text at `offset` of the terminated buffer: hexadecimal, read
// as a 16-bit register whose top 12 bits are the result.
int channelAt(const char* text, size_t offset) {
  const unsigned long raw = std::strtoul(text + offset, nullptr, 16);
  return static_cast<int>((raw & 0xFFFFul) >> 4);
}

}  // namespace

bool XadcReader::parse(const char* text, size_t length, XadcChannels& channels, bool alternative13) {
  if (length < kTextSize) return false;
  // The offsets are fixed, but the texts are not terminated: parse a copy
  // that is, so no number runs past what was read.
  char buffer[kTextSize + 1];
  for (size_t i = 0; i < kTextSize; ++i) buffer[i] = text[i];
  buffer[kTextSize] = '\0';
  for (int i = 0; i < 16; ++i) {
    const size_t offset = (i == kBatteryChannel && alternative13) ? 27 : 131 + 8 * static_cast<size_t>(i);
    const int value = channelAt(buffer, offset);
    channels[i] = (i == kBatteryChannel || firstReading_) ? value : (3 * channels[i] + value) / 4;
  }
  firstReading_ = false;
  return true;
}

bool XadcReader::read(XadcChannels& channels, bool alternative13) {
  const std::string path = zorvix::rootedPath(kXadcRegistersPath);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror("open xadc");
    return false;
  }
  char text[kTextSize];
  size_t got = 0;
  while (got < kTextSize) {
    ssize_t n = ::read(fd, text + got, kTextSize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < kTextSize) {
    std::fputs("xadc read too small\n", stderr);
    return false;
  }
  return parse(text, got, channels, alternative13);
}

}  // namespace statewarden
