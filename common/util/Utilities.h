#pragma once
// Small free functions shared by every daemon: console time stamps, checked
// number parsing, string trimming and splitting, owners and printers of cJSON
// trees, whole-file text helpers and the controller's MAC text.
//
// File functions take frame paths ("/zelk/etc/x") and open them under the
// path root (zorvix::rootedPath). Host paths (a file named on a command line,
// a test's scratch file) go to platform/Files.h instead.
#include <cjson/cJSON.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---- console time stamps -------------------------------------------------

// "HH:MM:SS.mmm\t" (local time) on stdout, ahead of a console diagnostic.
void printTimestamp();
// "sss.uuuuuu\t": seconds modulo 1000 and microseconds.
void printMicroTimestamp();

// ---- checked number parsing ----------------------------------------------
// Trailing characters after the number are accepted. `out` receives the value
// in every case (clamped to the type's limit on overflow); the result says
// whether it is a number that fits.

bool parseLong(const std::string& text, int& out, int base = 10);
bool parseULong(const std::string& text, unsigned& out, int base = 10);
bool parseFloat(const std::string& text, float& out);

// ---- strings --------------------------------------------------------------

// Erase leading / trailing / both kinds of white space (isspace), in place.
std::string& ltrim(std::string& s);
std::string& rtrim(std::string& s);
std::string& trim(std::string& s);

// Drops one leading and one trailing single quote (') when present.
std::string unquote(const std::string& s);

// The pieces between separators, empty ones included; always at least one.
std::vector<std::string> splitString(const std::string& text, char separator);
// Appends the pieces to `out`.
void splitStringInto(const std::string& text, char separator, std::vector<std::string>& out);
// Appends the pieces between '.' characters to `out` (a bus path's parts).
void splitDotted(const std::string& text, std::vector<std::string>& out);

// KEY=value lines: the first '=' splits a line; lines without '=', with '='
// first or with an empty value are skipped; a later key replaces an earlier one.
std::map<std::string, std::string> parseKeyValueLines(const std::string& text);

// Removes every occurrence of `c` from the C string, in place.
void stripChar(char* s, char c);

// Text from outside (a file, a datagram, a client) made fit for a log or
// error line: printable ASCII as it is, a backslash as "\\", every other
// byte as "\xhh" (lower-case hex), and at most `limit` bytes of the input
// shown; a longer text is cut and "..." added. The line it goes into stays
// one line and holds no raw input.
std::string printableExcerpt(std::string_view text, size_t limit = 64);

// ---- cJSON ownership and printing ----------------------------------------

struct CJSONDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using CJSONPtr = std::unique_ptr<cJSON, CJSONDeleter>;

// Owns `tree`; a null tree gives a new empty JSON object.
CJSONPtr makeCJSONPtr(cJSON* tree = nullptr);
// Owns the parse of `text`; text that is not JSON gives an empty object, never null.
CJSONPtr parseCJSONPtr(const std::string& text);
// cJSON_Print (formatted) or cJSON_PrintUnformatted; empty for a null tree or
// a failed print.
std::string jsonToString(const cJSON* tree, bool formatted = false);
inline std::string jsonToString(const CJSONPtr& tree, bool formatted = false) {
  return jsonToString(tree.get(), formatted);
}

// ---- files ------------------------------------------------------------------

bool fileExists(const std::string& path);
// Creates the folder (mode 0700) when it does not exist; throws
// std::system_error("mkdir" + path) when that fails.
void makeDir(const std::string& path);
// The file's lines joined, each followed by '\n' when keepNewlines is set.
// Throws std::runtime_error "error while opening file: <path>" or
// "error while reading file: <path>".
std::string readTextFile(const std::string& path, bool keepNewlines = true);
// Replaces the file with the text in one step (a temporary file beside it,
// synced and renamed over it; mode 0644), so a reader never sees a part. Throws
// std::runtime_error "error while opening file: <path>" or
// "error while writing file: <path>".
void saveTextFile(const std::string& path, const std::string& text);
// The value of the first KEY=value line whose key matches. The file may still
// be being written by another program, so a missing key is looked for again
// after retryDelay, up to `passes` reads in all; then the empty text.
// Throws as readTextFile when the file cannot be opened or read.
std::string readKeyFromFile(const std::string& path, const std::string& key, int passes = 10,
                            std::chrono::milliseconds retryDelay = std::chrono::milliseconds(500));
// The name of the active database: "<directory>activeDatabase.json" (the
// directory ends with '/'), right-trimmed. Throws as readTextFile. The name is
// glued into paths, so it must be one plain path component: an empty name,
// "." or "..", or one holding '/' or a NUL, throws std::runtime_error
// "invalid database name: <name>".
std::string readActiveDatabase(const std::string& directory);
// True when `name` is one plain path component: not empty, not "." or "..",
// without '/' and without NUL.
bool isPlainPathComponent(const std::string& name);
// The active database's name as above, without throwing: false, with the
// reason in `error`, when the file cannot be read or the name is refused
// (`name` is then empty).
bool readActiveDatabase(const std::string& directory, std::string& name, std::string& error);
// Names of the entries of `directory` that are not folders, in directory
// order; entries that cannot be stat'ed are skipped. Empty when the folder
// cannot be opened.
std::vector<std::string> listFiles(const std::string& directory);

// ---- controller identity ---------------------------------------------------

// The eth0 MAC address without colons ("0011223344ff"), read from
// /sys/class/net/eth0/address and cached after the first success; empty (and
// tried again on the next call) while the file cannot be read.
std::string getHostMacText();
// Forgets the cached MAC text (tests, or after the interface changed).
void clearHostMacTextCache();
