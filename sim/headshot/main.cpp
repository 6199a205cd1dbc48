// headshot: a multiviewer head's picture from a simulated frame's files, as
// a PNG. Usage: headshot ROOT HEAD OUTPUT.png [WIDTHxHEIGHT]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/headshot/HeadDecoder.h"
#include "sim/headshot/StoreSource.h"

namespace {

// The text is a printf format, so its percent sign is doubled. By its rule head 53 is lane 53 / 6
// + 1 = 9, FPGA 5 / 2 = 2.
void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: headshot ROOT HEAD OUTPUT.png [WIDTHxHEIGHT]\n"
               "  ROOT     the simulated frame's root folder\n"
               "  HEAD     0 to 53 (head n: lane n / 6 + 1, FPGA (n %% 6) / 2)\n"
               "  OUTPUT   the PNG written\n"
               "  WIDTHxHEIGHT  the raster (1920x1080)\n"
               "A head whose output is off, or on which no layout was ever shown, is refused with status 1.\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvix::sim::headshot;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc < 4 || argc > 5) {
    usage(stderr);
    return 1;
  }
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it, so an older error would otherwise
  // refuse a good number.
  errno = 0;
  const long head = std::strtol(argv[2], &end, 10);
  // An end still at the start means no digits ("abc"); a character left over means trailing text
  // ("12x").
  if (end == argv[2] || *end != '\0' || errno != 0) {
    std::fprintf(stderr, "headshot: HEAD '%s' is not a number (0 to 53)\n", argv[2]);
    return 1;
  }
  if (head < 0 || head > 53) {
    std::fprintf(stderr, "headshot: HEAD %ld is no head (0 to 53)\n", head);
    return 1;
  }
  int width = 1920, height = 1080;
  char tail = 0;
  // The %c catches text after the height: "1920x1080" converts two items and passes, "1920x1080x"
  // converts three and is refused.
  if (argc == 5 && (std::sscanf(argv[4], "%dx%d%c", &width, &height, &tail) != 2 || width <= 0 || height <= 0 ||
                    width > 4096 || height > 4096)) {
    std::fprintf(stderr, "headshot: raster '%s' is not WIDTHxHEIGHT, each 1 to 4096\n", argv[4]);
    return 1;
  }
  StoreSource source;
  std::string error;
  HeadPicture picture;
  // The chain stops at the first step that fails, with that step's message in error, so writePng
  // runs only on a decoded picture.
  if (!source.open(argv[1], &error) || !decodeHead(source, static_cast<int>(head), width, height, &picture, &error) ||
      !writePng(picture, argv[3], &error)) {
    std::fprintf(stderr, "headshot: %s\n", error.c_str());
    return 1;
  }
  std::printf("headshot: head %ld written to %s\n", head, argv[3]);
  return 0;
}
