#pragma once
// The layout directory: layout files (*.lay, written by the web control
// application) and the index from layout number ("uuid") to file name that
// zorvixrouter assigns layouts by. The scan numbers files that have no
// number, sets aside files that are not JSON (Name.lay -> Name.bad) and
// builds the index; the built-in layout "_NoLayoutSelected_" can be written
// for a head whose layout does not exist.
//
// A layout name is a file name in the directory: names that are not one
// plain path component are refused before any file is opened, and no
// symbolic link is followed.
#include <cjson/cJSON.h>

#include <map>
#include <string>

namespace tilecaster {

inline constexpr const char* kLayoutDir = "/zelk/app/tolka/node/userdata/layout/layouts";
inline constexpr const char* kNoLayoutSelected = "_NoLayoutSelected_";

using layout_index = std::map<int, std::string>;  // number -> file name, ascending

// Builds or refreshes `index` from `directory` (a frame path); the number of
// entries.
int layout_dir_scan(layout_index& index, const char* directory = kLayoutDir);
void layout_index_print(const layout_index& index);
// [{"name", "uuid"}, ...] in ascending order of number.
cJSON* layout_index_to_json(const layout_index& index);
void layout_index_set(layout_index& index, int number, const std::string& name);
// The file name of a number; null when none.
const std::string* layout_file_name(const layout_index& index, int number);

// The file's text (its lines concatenated without their line ends unless
// `keep_line_ends`). False with `error` when the name is refused or the file
// cannot be opened or read.
bool layout_read(const std::string& name, std::string* text, std::string* error, const char* directory = kLayoutDir,
                 bool keep_line_ends = false);
// Writes the file `name` in `directory` (null: the layout directory): the
// bytes written, or -1 (a refused name, a path of 1024 characters or more,
// a file that cannot be written).
int layout_write_file(const char* directory, const std::string& name, const std::string& text);
// The built-in layout under `name` in the layout directory, its scalers the
// texts of the given size settings: the bytes written or -1.
int layout_write_default(const std::string& name, int scaler_a, int scaler_b, const char* directory = kLayoutDir);
// The built-in layout's text.
std::string layout_default_text(int scaler_a, int scaler_b);

// The name a file that is not JSON is renamed to: the file name up to its
// first "." and ".bad".
std::string layout_bad_name(const std::string& name);

}  // namespace tilecaster
