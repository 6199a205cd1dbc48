/*
 * Turns the text of a frame file into a FrameDescription and back. The parser strips each line's
 * comment, splits the rest at white space and picks the setting by its first field, with
 * parseNumber checking the range of each argument. Settings gather in a local description that
 * replaces the caller's only after the last line, so a bad line leaves `out` untouched.
 */
#include "sim/board/FrameFile.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace zorvix::sim {

namespace {

// Signs are refused up front because strtoull accepts "-1" and wraps it to a huge value. The base
// is chosen here rather than by strtoull, so "010" is ten and not octal eight. A bare "0x" is too
// short to count as hex and fails at the x.
bool parseNumber(const std::string& token, uint64_t max, uint32_t& out) {
  if (token.empty() || token[0] == '-' || token[0] == '+') return false;
  const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
  // strtoull sets errno on overflow but does not clear it on success, so an old error would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(token.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end == token.c_str() || *end != '\0' || v > max) return false;
  out = uint32_t(v);
  return true;
}

}  // namespace

bool parseFrameFile(const std::string& text, FrameDescription& out, std::string* error) {
  FrameDescription frame;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string key;
    if (!(fields >> key)) continue;
    std::vector<std::string> args;
    for (std::string a; fields >> a;) args.push_back(a);

    auto want = [&](size_t n) { return args.size() == n; };
    uint32_t v[5] = {};
    if (key == "frame-code" || key == "pl-revision" || key == "region-size" || key == "active-lanes" ||
        key == "present-lanes") {
      const uint64_t max = key == "frame-code" ? 15 : key == "pl-revision" ? 0xFFFF : 0xFFFFFFFF;
      if (!want(1) || !parseNumber(args[0], max, v[0])) return fail("bad value for " + key);
      if (key == "frame-code") frame.frameCode = v[0];
      else if (key == "pl-revision") frame.plRevision = v[0];
      else if (key == "active-lanes") frame.activeLanes = v[0];
      else if (key == "present-lanes") frame.presentLanes = v[0];
      else {
        if (v[0] == 0 || v[0] % 4 != 0 || v[0] > 0x80000) return fail("region-size must be a multiple of 4 up to 0x80000");
        frame.regionSize = v[0];
      }
    } else if (key == "board") {
      if (!want(3) || !parseNumber(args[0], WordAddress::kLanes - 1, v[0]) || !parseNumber(args[1], 0xFFFF, v[1]) ||
          !parseNumber(args[2], 0xFFFF, v[2]))
        return fail("board needs LANE ID REVISION");
      // Stored as an ordinary word: ID 0x1234 with revision 2 becomes 0x12340002 at register 0.
      frame.words.push_back({WordAddress{v[0], 0, 0, 0}, v[1] << 16 | v[2]});
    } else if (key == "word") {
      if (!want(5) || !parseNumber(args[0], WordAddress::kLanes - 1, v[0]) || !parseNumber(args[1], 15, v[1]) ||
          !parseNumber(args[2], 4095, v[2]) || !parseNumber(args[3], 0xFFFF, v[3]) ||
          !parseNumber(args[4], 0xFFFFFFFF, v[4]))
        return fail("word needs LANE DEVICE BLOCK ADDRESS VALUE");
      frame.words.push_back({WordAddress{v[0], v[1], v[2], v[3]}, v[4]});
    } else {
      return fail("unknown setting " + key);
    }
  }
  out = std::move(frame);
  return true;
}

// Board identifications come out as `word` lines, since the description does not keep them apart.
// showbase gives hex numbers the 0x that parseNumber needs to choose base 16; a zero is written as
// plain 0, which parses as well.
std::string formatFrameFile(const FrameDescription& frame) {
  std::ostringstream out;
  out << std::hex << std::showbase;
  out << "frame-code " << std::dec << frame.frameCode << std::hex << '\n';
  out << "pl-revision " << frame.plRevision << '\n';
  out << "region-size " << frame.regionSize << '\n';
  out << "active-lanes " << frame.activeLanes << '\n';
  out << "present-lanes " << frame.presentLanes << '\n';
  for (const auto& [at, value] : frame.words)
    out << "word " << std::dec << at.lane << ' ' << at.device << ' ' << at.block << ' ' << at.address << ' '
        << std::hex << value << '\n';
  return out.str();
}

}  // namespace zorvix::sim
