// headshot: a multiviewer head's picture from a simulated frame's files, as
// a PNG. Usage: headshot ROOT HEAD OUTPUT.png [WIDTHxHEIGHT]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/headshot/HeadDecoder.h"
#include "sim/headshot/StoreSource.h"

int main(int argc, char** argv) {
  using namespace zorvix::sim::headshot;
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: headshot ROOT HEAD OUTPUT.png [WIDTHxHEIGHT]\n");
    return 1;
  }
  char* end = nullptr;
  const long head = std::strtol(argv[2], &end, 10);
  int width = 1920, height = 1080;
  if (*end != '\0' || head < 0 || head > 53 ||
      (argc == 5 && (std::sscanf(argv[4], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0 ||
                     width > 4096 || height > 4096))) {
    std::fprintf(stderr, "headshot: bad head or raster\n");
    return 1;
  }
  StoreSource source;
  std::string error;
  HeadPicture picture;
  if (!source.open(argv[1], &error) || !decodeHead(source, static_cast<int>(head), width, height, &picture, &error) ||
      !writePng(picture, argv[3], &error)) {
    std::fprintf(stderr, "headshot: %s\n", error.c_str());
    return 1;
  }
  std::printf("headshot: head %ld written to %s\n", head, argv[3]);
  return 0;
}
