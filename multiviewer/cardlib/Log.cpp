/*
 * Formats log messages and keeps growable byte buffers. log_msg hands its arguments to log_vmsg,
 * which builds the whole text first and then sends it to the log sink or to standard error,
 * depending on gLogOpen. The strbuf functions share one rule: `used` counts the content plus its
 * NUL, and 0 means nothing was written yet. Appends and inserts find the end through contentLength
 * and grow through reserve, so binary content with zero bytes keeps its length.
 */
#include "multiviewer/cardlib/Log.h"

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util/Utilities.h"
#include "platform/Log.h"

namespace {

bool gLogOpen = false;

char* gFormat = nullptr;
int gFormatCapacity = 0;

// Room for `extra` more bytes of content, grown to exactly the size needed.
void reserve(strbuf* b, int needed) {
  // `needed` is the total size, NUL included. Growing may move the text, so pointers into it do
  // not survive.
  if (needed <= b->capacity) return;
  b->text = static_cast<char*>(std::realloc(b->text, static_cast<size_t>(needed)));
  b->capacity = needed;
}

// The content's length; a sized buffer holds nothing until written.
int contentLength(const strbuf* b) { return b->used > 0 ? b->used - 1 : 0; }

}  // namespace

void log_open(const char* ident, int option, int facility, int level) {
  ::openlog(ident, option, facility);
  zorvix::setLogMaxPriority(level);
  zorvix::setVerbose(level >= LOG_DEBUG);
  gLogOpen = true;
}

void log_close() {
  gLogOpen = false;
  zorvix::setLogMaxPriority(LOG_DEBUG);
  ::closelog();
}

bool log_is_open() { return gLogOpen; }

void log_vmsg(int level, const char* format, va_list args) {
  // %m names the caller's errno: keep it across the allocation.
  const int error = errno;
  // Formatting consumes an argument list, so the measuring pass works on a copy.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (!text) return;
  // Both passes must see the same errno, or %m could expand to a different length than the one
  // measured.
  errno = error;
  std::vsnprintf(text, static_cast<size_t>(n) + 1, format, args);
  if (gLogOpen) {
    // The text goes through "%s" so that a percent sign in it is not taken as a new format.
    zorvix::zlog(level, "%s", text);
  } else {
    // Tools print a line in pieces (an eye map row, a count after "waiting"):
    // the text goes out as formatted, in one write.
    std::fwrite(text, 1, static_cast<size_t>(n), stderr);
  }
  std::free(text);
}

void log_msg(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vmsg(level, format, args);
  va_end(args);
}

std::string log_text(std::string_view text, size_t limit) { return printableExcerpt(text, limit); }

// A text of 600 characters takes the buffer from 256 through 512 to 1024 bytes. An argument must
// not point into an earlier result, since that is the memory being written.
const char* str_format(const char* format, ...) {
  if (!gFormat) {
    gFormatCapacity = 256;
    gFormat = static_cast<char*>(std::malloc(static_cast<size_t>(gFormatCapacity)));
  }
  for (;;) {
    // Each attempt needs a fresh argument list.
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(gFormat, static_cast<size_t>(gFormatCapacity), format, args);
    va_end(args);
    if (n < 0) {
      gFormat[0] = '\0';
      return gFormat;
    }
    // The NUL needs a byte too: 255 characters fit in 256 bytes, 256 do not.
    if (n < gFormatCapacity) return gFormat;
    gFormatCapacity *= 2;
    gFormat = static_cast<char*>(std::realloc(gFormat, static_cast<size_t>(gFormatCapacity)));
  }
}

int str_format_capacity() { return gFormatCapacity; }

strbuf* strbuf_new(const char* text) {
  if (!text) text = "";
  auto* b = static_cast<strbuf*>(std::calloc(1, sizeof(strbuf)));
  const int n = static_cast<int>(std::strlen(text)) + 1;
  reserve(b, n);
  std::memcpy(b->text, text, static_cast<size_t>(n));
  b->used = n;
  return b;
}

// Leaves `used` at 0, while strbuf_new("") and strbuf_clear leave it at 1; the length is 0 in both
// cases.
strbuf* strbuf_new_sized(int size) {
  auto* b = static_cast<strbuf*>(std::calloc(1, sizeof(strbuf)));
  reserve(b, size > 0 ? size : 1);
  b->text[0] = '\0';
  b->used = 0;
  return b;
}

void strbuf_free(strbuf* b) {
  if (!b) return;
  std::free(b->text);
  std::free(b);
}

void strbuf_clear(strbuf* b) {
  reserve(b, 1);
  b->text[0] = '\0';
  b->used = 1;
}

int strbuf_length(const strbuf* b) { return contentLength(b); }

// Positions outside the content are clamped to its ends. Inserting "cd" at 2 into "abef" reserves
// 7 bytes, moves "ef" to offset 4 and sets `used` to 7. `text` must not lie inside the buffer,
// which may move before the copy.
void strbuf_insert(strbuf* b, int position, const char* text) {
  const int length = contentLength(b);
  if (position < 0) position = 0;
  if (position > length) position = length;
  const int n = static_cast<int>(std::strlen(text));
  reserve(b, length + n + 1);
  std::memmove(b->text + position + n, b->text + position, static_cast<size_t>(length - position));
  std::memcpy(b->text + position, text, static_cast<size_t>(n));
  b->used = length + n + 1;
  b->text[b->used - 1] = '\0';
}

void strbuf_append(strbuf* b, const char* text) { strbuf_insert(b, contentLength(b), text); }

void strbuf_erase(strbuf* b, int position, int count) {
  const int length = contentLength(b);
  if (position < 0 || position >= length || count <= 0) return;
  // A count past the end is cut: erasing 10 from position 2 of "abcdef" leaves "ab".
  if (count > length - position) count = length - position;
  std::memmove(b->text + position, b->text + position + count, static_cast<size_t>(length - position - count));
  b->used = length - count + 1;
  b->text[b->used - 1] = '\0';
}

void strbuf_append_bytes(strbuf* b, const void* bytes, int count) {
  if (count <= 0) return;
  const int length = contentLength(b);
  reserve(b, length + count + 1);
  std::memcpy(b->text + length, bytes, static_cast<size_t>(count));
  b->used = length + count + 1;
  b->text[b->used - 1] = '\0';
}

void strbuf_append_be16(strbuf* b, unsigned value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  strbuf_append_bytes(b, bytes, 2);
}

void strbuf_append_be32(strbuf* b, uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  strbuf_append_bytes(b, bytes, 4);
}

void strbuf_append_be16_range(strbuf* b, int first, int last) {
  const int step = first <= last ? 1 : -1;
  for (int v = first;; v += step) {
    strbuf_append_be16(b, static_cast<unsigned>(v));
    // Tested after the append, so equal bounds give one value and v never steps beyond `last`.
    if (v == last) break;
  }
}

void strbuf_printf(strbuf* b, const char* format, ...) {
  const int length = contentLength(b);
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The room includes the NUL's byte. With capacity 8 and length 5 it is 3, so two characters fit,
  // while three reach the branch below, which grows the buffer to 9 and formats again.
  const int room = b->capacity - length;
  const int n = std::vsnprintf(room > 0 ? b->text + length : nullptr, room > 0 ? static_cast<size_t>(room) : 0,
                               format, copy);
  va_end(copy);
  if (n >= 0 && n >= room) {
    reserve(b, length + n + 1);
    std::vsnprintf(b->text + length, static_cast<size_t>(n) + 1, format, args);
  }
  va_end(args);
  // When formatting failed, the earlier content is kept and its NUL put back.
  if (n >= 0) b->used = length + n + 1;
  else if (b->used == 0) strbuf_clear(b);
  else b->text[length] = '\0';
}

// The caller must make sure that two bytes remain at the offset; nothing is checked here.
unsigned read_be16(int* offset, const unsigned char* bytes) {
  const unsigned value = (static_cast<unsigned>(bytes[*offset]) << 8) | bytes[*offset + 1];
  *offset += 2;
  return value;
}

// An empty prefix also gives 0, the same answer as no match.
int str_prefix_len(const char* data, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return std::strncmp(data, prefix, n) == 0 ? static_cast<int>(n) : 0;
}

