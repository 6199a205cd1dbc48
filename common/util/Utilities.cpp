/*
 * Provides the daemons' helpers for time stamps, number parsing, strings, cJSON trees, files and
 * the MAC text. The file functions map their path through rootedPath first; reading and saving
 * report failure by exception, while listFiles and getHostMacText give an empty result instead.
 * The cached MAC text is the only state kept between calls, and its mutex guards each access.
 */
#include "common/util/Utilities.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/util/CompactJson.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace {

// Skips the same leading white space as strtoul does, so both see the same sign character.
bool isNegativeText(const char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  return *s == '-';
}

}  // namespace

// ---- console time stamps -------------------------------------------------

void printTimestamp() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  char buf[32];
  strftime(buf, sizeof buf, "%H:%M:%S", &local);
  std::printf("%s.%03ld\t", buf, static_cast<long>(tv.tv_usec / 1000));
}

void printMicroTimestamp() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  std::printf("%03ld.%06ld\t", static_cast<long>(tv.tv_sec % 1000), static_cast<long>(tv.tv_usec));
}

// ---- checked number parsing ----------------------------------------------

bool parseLong(const std::string& text, int& out, int base) {
  const char* s = text.c_str();
  char* end = nullptr;
  // strtol sets errno on failure but does not clear it on success, so an old value would look like
  // an error of this call.
  errno = 0;
  long value = std::strtol(s, &end, base);
  const int err = errno;
  // end stays at s when there are no digits: "abc" gives 0 and false, while "12abc" gives 12 and
  // true.
  bool ok = end != s;
  if (err == ERANGE && (value == LONG_MAX || value == LONG_MIN)) ok = false;
  if (err != 0 && value == 0) ok = false;
  // The value lands in an int: a long wider than int must not hand back a
  // truncated number as a success.
  if (value > INT_MAX) {
    // Where long has 64 bits, "3000000000" arrives here intact and leaves as 2147483647 with
    // false.
    value = INT_MAX;
    ok = false;
  } else if (value < INT_MIN) {
    value = INT_MIN;
    ok = false;
  }
  out = static_cast<int>(value);
  return ok;
}

bool parseULong(const std::string& text, unsigned& out, int base) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(s, &end, base);
  const int err = errno;
  bool ok = end != s;
  if (err == ERANGE && value == ULONG_MAX) ok = false;
  if (err != 0 && value == 0) ok = false;
  if (value > UINT_MAX) {
    // strtoul negates a "-n" text in unsigned arithmetic; keep that wrap in
    // 32 bits ("-1" is 0xffffffff) while the magnitude fits, as a 32-bit
    // unsigned long would.
    const unsigned long magnitude = 0UL - value;
    // With a 64-bit long, "-1" has magnitude 1 and gives 0xffffffff, while "-5000000000" has a
    // magnitude over 32 bits and falls through to the clamp. A value strtoul itself found out of
    // range has ok already false.
    if (ok && isNegativeText(s) && magnitude <= UINT_MAX) {
      out = static_cast<unsigned>(value);
      return true;
    }
    value = UINT_MAX;
    ok = false;
  }
  out = static_cast<unsigned>(value);
  return ok;
}

bool parseFloat(const std::string& text, float& out) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(s, &end);
  const int err = errno;
  out = value;
  if (end == s) return false;
  // ERANGE alone is not enough to refuse: a tiny but nonzero result may set it and is still
  // accepted. "1e50" overflows to infinity and fails here, whereas the text "inf" sets no error
  // and passes.
  if (err == ERANGE && (std::isinf(value) || value == 0.0f)) return false;
  if (err != 0 && value == 0.0f) return false;
  return true;
}

// ---- strings --------------------------------------------------------------

std::string& ltrim(std::string& s) {
  // Counts first and erases once, so the remaining characters are moved a single time.
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  s.erase(0, i);
  return s;
}

std::string& rtrim(std::string& s) {
  size_t n = s.size();
  while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) --n;
  s.erase(n);
  return s;
}

std::string& trim(std::string& s) { return rtrim(ltrim(s)); }

std::string unquote(const std::string& s) {
  std::string out = s;
  // The two ends are looked at separately, so "'abc" also loses its quote. A text of one quote is
  // empty after this line, which is why the next one tests for empty again.
  if (!out.empty() && out.front() == '\'') out.erase(0, 1);
  if (!out.empty() && out.back() == '\'') out.pop_back();
  return out;
}

void splitStringInto(const std::string& text, char separator, std::vector<std::string>& out) {
  size_t start = 0;
  for (;;) {
    const size_t pos = text.find(separator, start);
    if (pos == std::string::npos) {
      out.push_back(text.substr(start));
      return;
    }
    out.push_back(text.substr(start, pos - start));
    // After a trailing separator start equals text.size(), which substr accepts, giving the final
    // empty piece: "a." splits into "a" and "".
    start = pos + 1;
  }
}

std::vector<std::string> splitString(const std::string& text, char separator) {
  std::vector<std::string> out;
  splitStringInto(text, separator, out);
  return out;
}

void splitDotted(const std::string& text, std::vector<std::string>& out) {
  splitStringInto(text, '.', out);
}

std::map<std::string, std::string> parseKeyValueLines(const std::string& text) {
  std::map<std::string, std::string> result;
  if (text.empty()) return result;
  for (const std::string& line : splitString(text, '\n')) {
    const size_t eq = line.find('=');
    // Skipping an empty value means a later "KEY=" does not wipe out an earlier "KEY=1".
    if (eq == std::string::npos || eq == 0 || eq + 1 == line.size()) continue;
    result[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return result;
}

void stripChar(char* s, char c) {
  if (!s) return;
  // dst never gets ahead of src, so the text can be packed within its own buffer; the NUL written
  // at the end shortens it.
  char* dst = s;
  for (const char* src = s; *src; ++src) {
    if (*src != c) *dst++ = *src;
  }
  *dst = '\0';
}

std::string printableExcerpt(std::string_view text, size_t limit) {
  static const char kHex[] = "0123456789abcdef";
  const std::string_view shown = text.substr(0, limit);
  std::string out;
  out.reserve(shown.size() + 16);
  for (const char c : shown) {
    // Without the unsigned type, bytes from 0x80 up could be negative and index kHex out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      // A newline, 0x0A, comes out as "\x0a": high half first, then low half.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  if (shown.size() < text.size()) out += "...";
  return out;
}

// ---- cJSON ownership and printing ----------------------------------------

CJSONPtr makeCJSONPtr(cJSON* tree) {
  // This is also where a failed parse from parseCJSONPtr turns into an empty object, so callers
  // need no null check; only running out of memory throws.
  if (!tree) tree = cJSON_CreateObject();
  if (!tree) throw std::bad_alloc();
  return CJSONPtr(tree);
}

CJSONPtr parseCJSONPtr(const std::string& text) {
  return makeCJSONPtr(cJSON_ParseWithLength(text.data(), text.size()));
}

std::string jsonToString(const cJSON* tree, bool formatted) {
  if (!tree) return std::string();
  if (!formatted) return zorvix::compactJson(tree);
  char* printed = cJSON_Print(tree);
  if (!printed) return std::string();
  std::string out(printed);
  // cJSON allocated the text, so it must be released with cJSON's own function, after the copy is
  // made.
  cJSON_free(printed);
  return out;
}

// ---- files ------------------------------------------------------------------

bool fileExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a missing target counts as absent, and a folder counts as
  // existing.
  return stat(zorvix::rootedPath(path).c_str(), &st) == 0;
}

void makeDir(const std::string& path) {
  const std::string host = zorvix::rootedPath(path);
  struct stat st;
  if (stat(host.c_str(), &st) == 0) return;
  // Creates one level only: a missing parent folder makes this fail and throw.
  if (mkdir(host.c_str(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), "mkdir" + path);
  }
}

std::string readTextFile(const std::string& path, bool keepNewlines) {
  std::ifstream in(zorvix::rootedPath(path));
  if (!in.is_open()) throw std::runtime_error("error while opening file: " + path);
  std::string text;
  std::string line;
  while (std::getline(in, line)) {
    text += line;
    // getline drops the newline and does not tell whether the last line had one, so "a\nb" comes
    // back as "a\nb\n".
    if (keepNewlines) text += '\n';
  }
  // Reaching the end of the file also stops the loop, but only a real read error sets the bad
  // state.
  if (in.bad()) throw std::runtime_error("error while reading file: " + path);
  return text;
}

void saveTextFile(const std::string& path, const std::string& text) {
  // The steady clock keeps the logged duration right when the system time is set meanwhile.
  const auto started = std::chrono::steady_clock::now();
  switch (zorvix::replaceFileAtomically(zorvix::rootedPath(path), text)) {
    case zorvix::FileWrite::kWritten:
      break;
    case zorvix::FileWrite::kOpenFailed:
      throw std::runtime_error("error while opening file: " + path);
    case zorvix::FileWrite::kWriteFailed:
      throw std::runtime_error("error while writing file: " + path);
  }
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  zorvix::zlog(LOG_INFO, "%s (%s - %zu bytes) took %lld ms\n", "saveTextFile", path.c_str(),
               text.size(), ms);
}

std::string readKeyFromFile(const std::string& path, const std::string& key, int passes,
                            std::chrono::milliseconds retryDelay) {
  for (int pass = 0; pass < passes; ++pass) {
    // The calling thread sleeps between passes, not after the last: with the defaults a missing
    // key costs nine waits of 500 ms, or 4.5 seconds.
    if (pass > 0) std::this_thread::sleep_for(retryDelay);
    // Opened anew on each pass, so a file replaced by rename since the last pass is picked up.
    std::ifstream in(zorvix::rootedPath(path));
    if (!in.is_open()) throw std::runtime_error("error while opening file: " + path);
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      // The whole key must match, not just its start. A key found with an empty value returns at
      // once, and the caller cannot tell that from a key that was not found.
      if (eq != std::string::npos && line.compare(0, eq, key) == 0 && eq == key.size()) {
        return line.substr(eq + 1);
      }
    }
    if (in.bad()) throw std::runtime_error("error while reading file: " + path);
  }
  return std::string();
}

// '/' would let a name lead into another folder, and a NUL would cut the path short once it is
// passed on as a C string.
bool isPlainPathComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string readActiveDatabase(const std::string& directory) {
  std::string name = readTextFile(directory + "activeDatabase.json", true);
  // Removes the newline that readTextFile adds; leading white space stays part of the name.
  rtrim(name);
  if (!isPlainPathComponent(name)) {
    // Printed as a JSON-safe excerpt: the text came from a file anyone may have written.
    std::string shown;
    for (char c : name.substr(0, 64)) shown += (c >= 32 && c < 127) ? c : '?';
    throw std::runtime_error("invalid database name: " + shown);
  }
  return name;
}

bool readActiveDatabase(const std::string& directory, std::string& name, std::string& error) {
  name.clear();
  // Read into a local first, so name stays empty unless the whole call succeeds.
  std::string read;
  try {
    read = readActiveDatabase(directory);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  name = std::move(read);
  return true;
}

std::vector<std::string> listFiles(const std::string& directory) {
  std::vector<std::string> names;
  const std::string host = zorvix::rootedPath(directory);
  DIR* dir = opendir(host.c_str());
  if (!dir) return names;
  while (const struct dirent* entry = readdir(dir)) {
    struct stat st;
    if (stat((host + "/" + entry->d_name).c_str(), &st) != 0) continue;
    // "." and ".." drop out here as well, and so do links to folders, because stat looks at the
    // target.
    if (S_ISDIR(st.st_mode)) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

// ---- controller identity ---------------------------------------------------

namespace {

std::mutex gMacMutex;
std::string gMacText;

}  // namespace

std::string getHostMacText() {
  static const char kAddressFile[] = "/sys/class/net/eth0/address";
  // Held during the file read too, so threads asking at the same time wait for one result rather
  // than each reading the file.
  std::lock_guard<std::mutex> lock(gMacMutex);
  if (!gMacText.empty()) return gMacText;

  std::optional<std::string> read = zorvix::readWholeFile(zorvix::rootedPath(kAddressFile));
  if (!read) {
    // Relies on errno as readWholeFile left it, so no other call may come between.
    if (errno == ENOMEM) {
      // A daemon keeps running without a MAC text rather than exiting.
      std::fputs("TolkInternalClient::primeHostID Memory error\n", stderr);
      return std::string();
    }
    zorvix::zlog(LOG_USER | LOG_WARNING,
                 "TolkInternalClient::primeHostID could not open saved file: %s. Empty mac address "
                 "used.\n",
                 kAddressFile);
    return std::string();
  }
  std::string text = std::move(*read);

  // Drops the line end that follows the address in this file.
  if (!text.empty() && text.back() != '\0') {
    zorvix::zlog(LOG_DEBUG, "%s terminated with'%c'.\n", kAddressFile, text.back());
    text.pop_back();
  }
  // Makes sure &text[0] points at a terminated text even when nothing was read.
  text.push_back('\0');
  stripChar(&text[0], ':');
  // stripChar moves the NUL forward but cannot change the string's size: "00:11:22:33:44:ff" has
  // 17 characters before and 12 after.
  text.resize(std::strlen(text.c_str()));
  // An empty text stored here does not count as cached, so the next call reads again.
  gMacText = text;
  return gMacText;
}

void clearHostMacTextCache() {
  std::lock_guard<std::mutex> lock(gMacMutex);
  gMacText.clear();
}
