// ancfeeder stand-in: the ancillary-data producer wallmaster starts with
// --anc-producer lies outside the system. This one shows what it was given
// (wallmaster's own argument vector) and ends.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string line = "ancfeeder: pid " + std::to_string(getpid()) + " argv:";
  for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
  std::printf("%s\n", line.c_str());
  return 0;
}
