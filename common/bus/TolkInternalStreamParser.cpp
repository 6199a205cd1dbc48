/*
 * Cuts a byte stream into length-prefixed messages with a two-state machine. parse() loops over
 * the chunk, handing the rest of it to parseHeader() or parseBody() by state_, and each returns
 * how many bytes it used. A good length allocates bodyBuffer_ and switches to the body state; the
 * footer switches back through reset(). Finished messages gather in batch_ until flushBatch()
 * hands them over, and a fault callback can end the loop through stopped_.
 */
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

// Leaves batch_, the limits and the unparseable run alone, so dropping a partial frame loses no
// finished message.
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
  stopped_ = false;
  size_t offset = 0;
  while (offset < count && !stopped_) {
    if (state_ == State::Header) {
      offset += parseHeader(bytes + offset, count - offset);
    } else {
      offset += parseBody(bytes + offset, count - offset);
    }
  }
  if (stopped_) {
    reset();
    batch_.clear();
    unparseableRun_ = 0;
    return -1;
  }
  flushBatch();
  return 0;
}

void TolkInternalStreamParser::flushBatch() {
  if (batch_.empty() || !callback_) return;
  // The batch moves to a local first, so batch_ is already empty while the callback runs.
  std::vector<TolkInternalMessage> batch = std::move(batch_);
  batch_.clear();
  callback_(std::move(batch));
}

std::string TolkInternalStreamParser::describe(Fault fault, uint64_t value, const char* context) {
  char line[160];
  switch (fault) {
    case Fault::kZeroLength:
      std::snprintf(line, sizeof line, "TolkInternalStreamParser invalid header length received=%d.(%.10s)\n", 0,
                    context);
      break;
    case Fault::kTooLong:
      std::snprintf(line, sizeof line, "TolkInternalStreamParser length exceeds max header size=%llu.\n",
                    static_cast<unsigned long long>(value));
      break;
    case Fault::kBadFooter:
      std::snprintf(line, sizeof line, "TolkInternalStreamParser invalid message footer:'%c'\n",
                    static_cast<char>(value));
      break;
    case Fault::kBadHeader:
      std::snprintf(line, sizeof line, "TolkInternalStreamParser::handleCompleteMessage() Bad Header\n");
      break;
    case Fault::kNoMemory:
      std::snprintf(line, sizeof line, "TolkInternalStreamParser FAILED to allocate buffer of size=%llu.\n",
                    static_cast<unsigned long long>(value));
      break;
    case Fault::kUnparseable:
      std::snprintf(line, sizeof line, "TolkInternalStreamParser %llu bytes in a row without a message.\n",
                    static_cast<unsigned long long>(value));
      break;
  }
  return line;
}

bool TolkInternalStreamParser::fault(Fault fault, uint64_t value) {
  // The callback replaces the log lines altogether. Its refusal is kept in stopped_, so it ends
  // the loop in parse() even where a caller ignores the result; without a callback the parse goes
  // on after the log line.
  if (faultCallback_) {
    if (!faultCallback_(fault, value, headerText_)) stopped_ = true;
    return !stopped_;
  }
  const std::string line = describe(fault, value, headerText_);
  switch (fault) {
    case Fault::kZeroLength:
      zlog(LOG_CRIT, "%s", line.c_str());
      std::printf("TolkInternalStreamParser invalid header length received=%d. (%.10s)\n", 0, headerText_);
      break;
    case Fault::kTooLong:
    case Fault::kNoMemory:
      zlog(LOG_CRIT, "%s", line.c_str());
      std::printf("%s", line.c_str());
      break;
    case Fault::kBadFooter:
    case Fault::kUnparseable:
      zlog(LOG_INFO, "%s", line.c_str());
      break;
    case Fault::kBadHeader:
      zlog(LOG_ERR, "%s", line.c_str());
      break;
  }
  return true;
}

bool TolkInternalStreamParser::countUnparseable(uint64_t bytes) {
  unparseableRun_ += bytes;
  if (unparseableLimit_ == 0 || unparseableRun_ <= unparseableLimit_) return true;
  const uint64_t run = unparseableRun_;
  // Starting again from 0 spaces the faults out: with a limit of 100, byte 101 raises one with the
  // value 101, and the next needs 101 more.
  unparseableRun_ = 0;
  return fault(Fault::kUnparseable, run);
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
    // Header bytes count as unparseable until the message they start is
    // complete and good.
    if (!countUnparseable(1)) return i + 1;
    if (c != ':') {
      if (c >= '0' && c <= '9') {
        // For "7x12:" the value goes 7, 0, 1, 12, so only the last run counts. The product stays
        // near 200 million at most, because a saturated value is not multiplied again.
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
    if (length > maxFrame_ && !batch_.empty() && callback_) {
      // A message ahead of this frame may change the limit (a login).
      flushBatch();
    }
    // maxFrame_ is read again here because the callback run by the flush may have raised it.
    if (length > maxFrame_) {
      const bool go = fault(Fault::kTooLong, length);
      restartHeaderWithColon();
      if (!go) return i + 1;
      continue;
    }
    if (length == 0) {
      const bool go = fault(Fault::kZeroLength, 0);
      restartHeaderWithColon();
      if (!go) return i + 1;
      continue;
    }

    char* buffer = static_cast<char*>(std::malloc(length + 1));
    if (!buffer) {
      fault(Fault::kNoMemory, length);
      reset();
      return i + 1;
    }
    buffer[length] = '\0';
    // reset() must come before the new buffer is stored, since it frees bodyBuffer_ and sets the
    // state to Header.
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
  // The test is strict because the footer must be in this chunk too. With 5 bytes expected and
  // "hel" stored, need is 2: "lo;" completes the frame and uses 3 bytes, while "lo" is only copied
  // and the next call finds need at 0 and the footer first.
  if (count > need) {
    std::memcpy(bodyBuffer_ + filled_, bytes, need);
    filled_ += need;
    const uint8_t footer = bytes[need];
    // Text plus footer; the length digits and the ':' were already counted one by one in
    // parseHeader(). A refused "5:hello;" thus adds 2 + 6 = 8.
    const uint64_t frameBytes = expected_ + 1;
    if (footer == ';') {
      if (handleCompleteMessage()) {
        unparseableRun_ = 0;
      } else {
        countUnparseable(frameBytes);
      }
    } else if (fault(Fault::kBadFooter, footer)) {
      countUnparseable(frameBytes);
    }
    // After a good footer bodyBuffer_ is already null and nothing is freed; after a bad one this
    // frees the refused text.
    reset();
    return need + 1;
  }
  std::memcpy(bodyBuffer_ + filled_, bytes, count);
  filled_ += count;
  return count;
}

bool TolkInternalStreamParser::handleCompleteMessage() {
  char* text = bodyBuffer_;
  bodyBuffer_ = nullptr;  // the message owns it now
  TolkInternalMessage message(text, expected_);
  if (message.header.verb == VERB_NONE || message.header.src < 0 || message.header.dst < 0) {
    fault(Fault::kBadHeader, 0);
    return false;
  }
  batch_.push_back(std::move(message));
  return true;
}
