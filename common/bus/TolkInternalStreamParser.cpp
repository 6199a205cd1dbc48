#include "common/bus/TolkInternalStreamParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

using zorvix::zlog;

namespace {
// Any length above the cap is refused alike; saturating here keeps the
// arithmetic in range however many digits arrive.
constexpr uint64_t kSaturated = TolkInternalStreamParser::kMaxFrameLength + 1;
}  // namespace

TolkInternalStreamParser::~TolkInternalStreamParser() { std::free(bodyBuffer_); }

void TolkInternalStreamParser::reset() {
  state_ = State::Header;
  headerCount_ = 0;
  headerText_[0] = '\0';
  digitValue_ = 0;
  std::free(bodyBuffer_);
  bodyBuffer_ = nullptr;
  expected_ = 0;
  filled_ = 0;
}

int TolkInternalStreamParser::parse(const uint8_t* bytes, size_t count) {
  if (!bytes) {
    zlog(LOG_ERR, "TolkInternalStreamParser - null data receive. \n");
    return 0;
  }
  size_t offset = 0;
  while (offset < count) {
    if (state_ == State::Header) {
      offset += parseHeader(bytes + offset, count - offset);
    } else {
      offset += parseBody(bytes + offset, count - offset);
    }
  }
  if (!batch_.empty() && callback_) {
    std::vector<TolkInternalMessage> batch = std::move(batch_);
    batch_.clear();
    callback_(std::move(batch));
  }
  return 0;
}

// After a refused length the ':' itself starts the next header text.
void TolkInternalStreamParser::restartHeaderWithColon() {
  reset();
  headerText_[0] = ':';
  headerText_[1] = '\0';
  headerCount_ = 1;
}

size_t TolkInternalStreamParser::parseHeader(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    if (c != ':') {
      if (c >= '0' && c <= '9') {
        digitValue_ = digitValue_ >= kSaturated ? kSaturated : digitValue_ * 10 + (c - '0');
        if (digitValue_ > kSaturated) digitValue_ = kSaturated;
      } else {
        digitValue_ = 0;
      }
      if (headerCount_ == kMaxHeaderChars) {
        // Too long for a header: the text starts again, but the digit run
        // goes on, so a frame right behind the junk is not lost.
        headerCount_ = 0;
      } else {
        headerText_[headerCount_++] = static_cast<char>(c);
      }
      headerText_[headerCount_] = '\0';
      continue;
    }

    const uint64_t length = digitValue_;
    if (length > kMaxFrameLength) {
      zlog(LOG_CRIT, "TolkInternalStreamParser length exceeds max header size=%llu.\n",
           static_cast<unsigned long long>(length));
      std::printf("TolkInternalStreamParser length exceeds max header size=%llu.\n",
                  static_cast<unsigned long long>(length));
      restartHeaderWithColon();
      continue;
    }
    if (length == 0) {
      zlog(LOG_CRIT, "TolkInternalStreamParser invalid header length received=%d.(%.10s)\n", 0, headerText_);
      std::printf("TolkInternalStreamParser invalid header length received=%d. (%.10s)\n", 0, headerText_);
      restartHeaderWithColon();
      continue;
    }

    char* buffer = static_cast<char*>(std::malloc(length + 1));
    if (!buffer) {
      zlog(LOG_CRIT, "TolkInternalStreamParser FAILED to allocate buffer of size=%llu.\n",
           static_cast<unsigned long long>(length));
      std::printf("TolkInternalStreamParser FAILED to allocate buffer of size=%llu.\n",
                  static_cast<unsigned long long>(length));
      reset();
      return i + 1;
    }
    buffer[length] = '\0';
    reset();
    bodyBuffer_ = buffer;
    expected_ = length;
    filled_ = 0;
    state_ = State::Body;
    return i + 1;
  }
  return count;
}

size_t TolkInternalStreamParser::parseBody(const uint8_t* bytes, size_t count) {
  const uint64_t need = expected_ - filled_;
  if (count > need) {
    std::memcpy(bodyBuffer_ + filled_, bytes, need);
    filled_ += need;
    const uint8_t footer = bytes[need];
    if (footer == ';') {
      handleCompleteMessage();
    } else {
      zlog(LOG_INFO, "TolkInternalStreamParser invalid message footer:'%c'\n", footer);
    }
    reset();
    return need + 1;
  }
  std::memcpy(bodyBuffer_ + filled_, bytes, count);
  filled_ += count;
  return count;
}

void TolkInternalStreamParser::handleCompleteMessage() {
  char* text = bodyBuffer_;
  bodyBuffer_ = nullptr;  // the message owns it now
  TolkInternalMessage message(text, expected_);
  if (message.header.verb == VERB_NONE || message.header.src < 0 || message.header.dst < 0) {
    zlog(LOG_ERR, "TolkInternalStreamParser::handleCompleteMessage() Bad Header\n");
    return;
  }
  batch_.push_back(std::move(message));
}
