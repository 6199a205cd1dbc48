// Stands in for the card's upgrade program: run as
//   upgrade_action_sim <uploaded file> qlp
// it prints progress lines on stdout. A file that starts with the line
// "#!script" is the script itself: each further line is printed as it stands,
// except "hold", which keeps the program running, silent, until it is
// stopped. Any other file gets "Percent: 50", "Percent: 100", "Status: OK".
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[2]) != "qlp") {
    std::fprintf(stderr, "usage: upgrade_action_sim FILE qlp\n");
    return 1;
  }
  std::ifstream file(argv[1]);
  if (!file) {
    std::printf("Status: ERROR cannot open %s\n", argv[1]);
    return 1;
  }
  std::string line;
  if (!std::getline(file, line) || line != "#!script") {
    std::printf("Percent: 50\nPercent: 100\nStatus: OK\n");
    return 0;
  }
  while (std::getline(file, line)) {
    if (line == "hold") {
      std::fflush(stdout);
      for (;;) pause();
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  return 0;
}
