/*
 * Keeps a map from layout number to file name in step with a directory of JSON files, and reads
 * and writes single files there. The scan works in two passes: the first takes the number out of
 * each candidate file, and the second gives numbers to the files that had none, counting on from
 * the highest one known. Reading and writing share the same name check, and the scan uses both
 * functions for its own file access. A default layout can be built in memory and written through
 * the same path. The index belongs to the caller and is passed into each call.
 */
#include "multiviewer/tilecaster/LayoutDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/Scaler.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace tilecaster {

namespace {

constexpr size_t kPathBuffer = 1024;

// Null stands for the default directory here, so the functions below can hand their argument on
// unchecked.
std::string hostDir(const char* directory) { return zorvix::rootedPath(directory ? directory : kLayoutDir); }

// A positive layout number, or 0. A text holding a C integer literal counts
// as its number: the web application has written numbers both ways.
int layoutNumber(const cJSON* uuid) {
  // Stays 0 for an empty text or a JSON value of another type, so these end as "no number" in the
  // range check below.
  double value = 0;
  if (cJSON_IsNumber(uuid)) {
    value = uuid->valuedouble;
  } else if (cJSON_IsString(uuid) && uuid->valuestring[0] != '\0') {
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the radix from the prefix: "12" gives 12, "0x10" gives 16 and "010" gives 8.
    // Trailing characters, as in "12a", or a value too large for a long count as no number.
    const long n = std::strtol(uuid->valuestring, &end, 0);
    if (*end != '\0' || errno != 0) return 0;
    value = static_cast<double>(n);
  }
  // Written as a negated range so that NaN fails it too. The upper bound is the largest int, which
  // keeps the cast below defined; a fraction is cut, so 7.9 becomes 7 and 0.5 is refused.
  if (!(value >= 1 && value <= 2147483647.0)) return 0;
  return static_cast<int>(value);
}

bool regularOrUnknown(const std::string& dir, const dirent* entry) {
  if (entry->d_type == DT_REG) return true;
  // Some file systems do not report an entry's type in the directory listing; only then is the
  // extra lstat made. lstat does not follow links, so a symbolic link is not taken for a regular
  // file.
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::lstat((dir + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Sets a file that is not JSON aside, never over another file.
void setAside(const std::string& dir, const std::string& name) {
  const std::string from = dir + "/" + name;
  const std::string to = dir + "/" + layout_bad_name(name);
  // With RENAME_NOREPLACE the call fails when the target already exists. The file then keeps its
  // name, and the next scan meets it again.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    log_msg(4, "cannot rename %s to %s: %m\n", log_text(name).c_str(), log_text(layout_bad_name(name)).c_str());
  }
}

// The file's number from its JSON: positive, 0 without one, -1 not JSON,
// -3 unreadable.
int scanFile(const char* directory, const std::string& dir, const std::string& name) {
  std::string text, error;
  if (!layout_read(name, &text, &error, directory)) {
    std::printf("Error in loading layout file: %s\n", log_text(error).c_str());
    return -3;
  }
  CJSONPtr root(cJSON_ParseWithLength(text.data(), text.size()));
  if (!root) {
    setAside(dir, name);
    return -1;
  }
  // Valid JSON that is not an object, such as an array, has no "uuid" either and gives 0;
  // numberFile turns it away later.
  const cJSON* uuid = cJSON_GetObjectItemCaseSensitive(root.get(), "uuid");
  if (!uuid) {
    log_msg(6, "no uuid\n");
    return 0;
  }
  const int number = layoutNumber(uuid);
  if (number == 0) log_msg(6, "null string?\n");
  return number;
}

// Gives one file the next number and rewrites it. `next` holds the last number handed out and
// moves on only once the file has parsed as an object, so a file that fails here uses up no
// number.
void numberFile(layout_index& index, const char* directory, const std::string& name, int* next) {
  std::string text, error;
  CJSONPtr root;
  if (layout_read(name, &text, &error, directory, true)) {
    root.reset(cJSON_ParseWithLength(text.data(), text.size()));
    if (!root) error = "not JSON: " + name;
  }
  // Covers a failed read and a failed parse, where root is null, as well as JSON that is not an
  // object. In that last case `error` is empty, so the name is printed instead.
  if (!cJSON_IsObject(root.get())) {
    std::printf("Error reading layout file: %s\n", log_text(error.empty() ? name : error).c_str());
    return;
  }
  const int number = ++*next;
  // A "uuid" can be present and still unusable, for example "" or 0. It is replaced rather than
  // added, because adding would leave two members with the same key.
  if (cJSON_GetObjectItemCaseSensitive(root.get(), "uuid")) {
    cJSON_ReplaceItemInObjectCaseSensitive(root.get(), "uuid", cJSON_CreateNumber(number));
  } else {
    cJSON_AddNumberToObject(root.get(), "uuid", number);
  }
  if (cJSON_GetObjectItemCaseSensitive(root.get(), "version"))
    cJSON_ReplaceItemInObjectCaseSensitive(root.get(), "version", cJSON_CreateNumber(200));
  layout_write_file(directory, name, jsonToString(root.get()));
  index[number] = name;
}

}  // namespace

// A name without a dot is kept whole, because find then gives npos: "abc" becomes "abc.bad", while
// "a.b.lay" becomes "a.bad".
std::string layout_bad_name(const std::string& name) { return name.substr(0, name.find('.')) + ".bad"; }

// The index is not cleared first: entries already there stay unless a file with the same number
// replaces them, and they count towards the highest number. A directory that cannot be listed
// leaves the index as it was.
int layout_dir_scan(layout_index& index, const char* directory) {
  const std::string dir = hostDir(directory);
  dirent** entries = nullptr;
  // The sorted order decides ties: if a.lay and b.lay both carry 5, the later b.lay ends up in the
  // index. It also fixes the order in which unnumbered files get their numbers. scandir allocates
  // every entry and the array, so both are freed below.
  const int n = ::scandir(dir.c_str(), &entries, nullptr, alphasort);
  if (n < 0) {
    log_msg(3, "scandir: %m\n");
    return static_cast<int>(index.size());
  }
  std::printf("n: %i\n", n);
  std::vector<std::string> unnumbered;
  for (int i = 0; i < n; ++i) {
    const std::string name = entries[i]->d_name;
    // The text may stand anywhere in the name. A file renamed to Name.bad no longer contains it
    // and is passed over by later scans.
    const bool candidate = regularOrUnknown(dir, entries[i]) && name.find(".lay") != std::string::npos;
    std::free(entries[i]);
    if (!candidate) continue;
    const int number = scanFile(directory, dir, name);
    std::printf("uuid value: %d\n", number);
    if (number > 0) index[number] = name;
    // Numbering waits until all files have been read; a number given out now could belong to a
    // file further down the list. Negative results are in neither group and drop out.
    if (number == 0) unnumbered.push_back(name);
  }
  std::free(entries);
  // The map is ascending, so its last key is the highest. With 3 and 7 in the index, the first
  // unnumbered file gets 8 and the next one 9.
  int next = index.empty() ? 0 : index.rbegin()->first;
  for (const std::string& name : unnumbered) numberFile(index, directory, name, &next);
  return static_cast<int>(index.size());
}

void layout_index_print(const layout_index& index) {
  std::printf("%s:%d - layout_head:\n", "LayoutDir.cpp", __LINE__);
  std::printf("\tuuid\tname\n");
  for (const auto& [number, name] : index) std::printf("\t%d\t%s\n", number, log_text(name).c_str());
}

// The caller owns the returned array and must delete it or hand it to another cJSON tree.
cJSON* layout_index_to_json(const layout_index& index) {
  cJSON* list = cJSON_CreateArray();
  for (const auto& [number, name] : index) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddStringToObject(entry, "name", name.c_str());
    cJSON_AddNumberToObject(entry, "uuid", number);
    cJSON_AddItemToArray(list, entry);
  }
  return list;
}

void layout_index_set(layout_index& index, int number, const std::string& name) { index[number] = name; }

// The pointer leads into the map itself, so it must not be kept past the removal of that entry or
// the end of the index.
const std::string* layout_file_name(const layout_index& index, int number) {
  const auto it = index.find(number);
  return it == index.end() ? nullptr : &it->second;
}

bool layout_read(const std::string& name, std::string* text, std::string* error, const char* directory,
                 bool keep_line_ends) {
  const std::string path = hostDir(directory) + "/" + name;
  if (!isPlainPathComponent(name)) {
    *error = "error while opening file: " + path;
    return false;
  }
  // O_NOFOLLOW makes the open fail when the name is a symbolic link. The type is then checked on
  // the open descriptor, so the check and the reads concern the same file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    *error = "error while opening file: " + path;
    return false;
  }
  text->clear();
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      *error = "error while reading file: " + path;
      return false;
    }
    if (got == 0) break;
    // Only '\n' is dropped; a '\r' before it stays in the text.
    for (ssize_t i = 0; i < got; ++i)
      if (keep_line_ends || chunk[i] != '\n') text->push_back(chunk[i]);
  }
  ::close(fd);
  return true;
}

int layout_write_file(const char* directory, const std::string& name, const std::string& text) {
  const std::string dir = directory ? directory : kLayoutDir;
  if (!isPlainPathComponent(name)) {
    log_msg(3, "refused layout name: %s\n", log_text(name).c_str());
    return -1;
  }
  // Counts the slash and a closing null byte, so a joined path of 1023 characters passes and one
  // of 1024 does not. The length is that of the path before rooting. errno is set by hand so that
  // %m has something to print.
  if (dir.size() + 1 + name.size() + 1 > kPathBuffer) {
    errno = ENAMETOOLONG;
    log_msg(3, "not enough space: %m\n");
    return -1;
  }
  const std::string path = zorvix::rootedPath(dir) + "/" + name;
  if (zorvix::replaceFileAtomically(path, text) != zorvix::FileWrite::kWritten) {
    log_msg(3, "cannot write %s: %m\n", log_text(path).c_str());
    return -1;
  }
  return static_cast<int>(text.size());
}

// All nodes hang below `root`, so the single delete at the end frees the whole tree.
std::string layout_default_text(int scaler_a, int scaler_b) {
  cJSON* root = cJSON_CreateObject();
  cJSON_AddNumberToObject(root, "version", 200);
  cJSON_AddStringToObject(root, "layout_uid", "layout200");
  cJSON_AddNumberToObject(root, "uuid", 400);
  cJSON_AddNumberToObject(root, "width", 1920);
  cJSON_AddNumberToObject(root, "height", 1080);
  cJSON_AddStringToObject(root, "graphic", "none");
  cJSON_AddStringToObject(cJSON_AddObjectToObject(root, "background"), "color", "rgb(22, 22, 22)");
  cJSON_AddStringToObject(root, "scalerA", mvrender::scaler_size_text(scaler_a));
  cJSON_AddStringToObject(root, "scalerB", mvrender::scaler_size_text(scaler_b));
  for (const char* list : {"audio_meter_settings", "pip", "audio_meter", "tally_dot", "clock"})
    cJSON_AddArrayToObject(root, list);
  cJSON_AddFalseToObject(root, "scalerAUsed");
  cJSON_AddFalseToObject(root, "scalerBUsed");
  // "label" is a list like every layout's: the one label showing the
  // head's name.
  cJSON* label = cJSON_CreateObject();
  cJSON_AddItemToArray(cJSON_AddArrayToObject(root, "label"), label);
  cJSON_AddStringToObject(label, "uid", "label1");
  cJSON_AddStringToObject(label, "group", "");
  cJSON_AddStringToObject(label, "type", "Multiviewer Head Name");
  cJSON_AddNumberToObject(label, "x_pos", 50);
  cJSON_AddNumberToObject(label, "y_pos", 50);
  cJSON_AddNumberToObject(label, "width", 500);
  cJSON_AddNumberToObject(label, "height", 75);
  cJSON_AddStringToObject(label, "font", "Arial");
  cJSON_AddNumberToObject(label, "font_size", 44);
  cJSON_AddStringToObject(label, "color", "rgba(255,255,255,1)");
  cJSON_AddStringToObject(label, "text", "Unknown");
  // cJSON_Print returns null when it cannot allocate; the result is then an empty string. The
  // printed buffer is separate from the tree and needs its own free.
  char* printed = cJSON_Print(root);
  std::string text = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

int layout_write_default(const std::string& name, int scaler_a, int scaler_b, const char* directory) {
  const std::string text = layout_default_text(scaler_a, scaler_b);
  log_msg(6, "%s:%d %s:\n%s\n", "LayoutDir.cpp", __LINE__, log_text(name).c_str(), text.c_str());
  return layout_write_file(directory, name, text);
}

}  // namespace tilecaster
