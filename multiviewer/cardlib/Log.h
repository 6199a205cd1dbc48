#pragma once
// Logging and string buffers of the card utility library.
//
// log_msg writes to standard error until the program opens the log; from
// then on lines go through the system's one log sink (platform/Log), where
// tests capture them.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// openlog(ident, option, facility) and a mask passing every level up to and
// including `level`; log_msg goes to the log from now on.
void log_open(const char* ident, int option, int facility, int level);
// Undoes log_open: closelog(), every level passed again, and log_msg back on
// standard error. The log is process-wide: a test that opens it closes it,
// so the tests after it in the process start as a program does.
void log_close();
// True once log_open ran, until log_close.
bool log_is_open();
void log_msg(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_vmsg(int level, const char* format, va_list args);
// Text from outside (a file, a peer, the hub) as a log line may carry it:
// the shared printableExcerpt (common/util/Utilities.h) under the library's
// name. Printable ASCII as it stands, a backslash as \\ and any other byte
// as \xhh; past `limit` bytes of the input it is cut and "..." added.
constexpr size_t kLogTextLimit = 120;
std::string log_text(std::string_view text, size_t limit = kLogTextLimit);

// Formats into one shared buffer (256 bytes at first, doubled until the text
// fits) and returns it; valid until the next call, from any thread.
const char* str_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The shared buffer's current size.
int str_format_capacity();

// Growable NUL-terminated text; `used` counts the terminating NUL.
struct strbuf {
  char* text;
  int capacity;
  int used;
};

strbuf* strbuf_new(const char* text);
// An empty buffer of `size` bytes with no content yet.
strbuf* strbuf_new_sized(int size);
void strbuf_free(strbuf* buffer);
void strbuf_clear(strbuf* buffer);
void strbuf_append(strbuf* buffer, const char* text);
void strbuf_insert(strbuf* buffer, int position, const char* text);
void strbuf_erase(strbuf* buffer, int position, int count);
void strbuf_append_bytes(strbuf* buffer, const void* bytes, int count);
void strbuf_append_be16(strbuf* buffer, unsigned value);
void strbuf_append_be32(strbuf* buffer, uint32_t value);
// Each value from `first` to `last` inclusive, counting down when first > last.
void strbuf_append_be16_range(strbuf* buffer, int first, int last);
void strbuf_printf(strbuf* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The length of the text held, without the NUL.
int strbuf_length(const strbuf* buffer);

// The big-endian 16-bit value at *offset; advances the offset past it.
unsigned read_be16(int* offset, const unsigned char* bytes);
// strlen(prefix) when `data` starts with it, else 0.
int str_prefix_len(const char* data, const char* prefix);
