#include "common/async/NetStringStreamParser.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

namespace qmx {

namespace {

// The frame length is the run of decimal digits right before the ':'. Taking
// only that run means stray bytes ahead of a length (the tail of a dropped
// frame) do not also cost every frame that follows.
long lengthBeforeColon(const std::string& header) {
  size_t start = header.size();
  while (start > 0 && header[start - 1] >= '0' && header[start - 1] <= '9') --start;
  if (start == header.size()) return 0;
  const std::string digits = header.substr(start);
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(digits.c_str(), &end, 10);
  if (errno == ERANGE || end == digits.c_str()) return 0;
  return value;
}

}  // namespace

void NetStringStreamParser::reset() {
  state_ = State::Header;
  header_.clear();
  expected_ = 0;
  body_ = std::vector<char>();
}

std::vector<std::string> NetStringStreamParser::frame(const std::string& text) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%zd:", static_cast<ssize_t>(text.size()));
  return {std::string(prefix), text, std::string(";")};
}

void NetStringStreamParser::headerByte(char c) {
  if (c != ':') {
    header_.push_back(c);
    if (header_.size() > kMaxHeaderChars) header_.clear();
    return;
  }
  const long length = lengthBeforeColon(header_);
  if (length >= 1 && length <= kMaxFrameLength) {
    header_.clear();
    expected_ = static_cast<size_t>(length);
    body_.clear();
    // Memory follows the bytes that arrive, not the length a peer claims.
    body_.reserve(std::min(expected_ + 1, kInitialBodyReserve));
    state_ = State::Body;
    return;
  }
  reset();
  header_.push_back(':');
}

void NetStringStreamParser::finishBody(uint8_t footer) {
  if (footer == ';') {
    body_.push_back(0);
    std::vector<char> done;
    done.swap(body_);
    reset();
    if (frameCallback_) frameCallback_(std::move(done));
    return;
  }
  std::fprintf(stderr, "NetStringStreamParser: bad frame footer, dropping: ");
  std::fwrite(body_.data(), 1, body_.size(), stderr);
  std::fputc('\n', stderr);
  reset();
}

void NetStringStreamParser::feed(const uint8_t* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return;
  size_t i = 0;
  while (i < count) {
    if (state_ == State::Header) {
      headerByte(static_cast<char>(bytes[i++]));
      continue;
    }
    const size_t need = expected_ - body_.size();
    if (need > 0) {
      const size_t take = std::min(need, count - i);
      const char* from = reinterpret_cast<const char*>(bytes) + i;
      body_.insert(body_.end(), from, from + take);
      i += take;
      continue;
    }
    finishBody(bytes[i++]);
  }
}

}  // namespace qmx
