#pragma once
// The two files that keep the virtual AUX bookkeeping across restarts, in
// /zelk/app/tolka/node/userdata/:
//
//   vpauxout.txt  "<virtual output>":"<input>"\n           one line per source
//   vpauxin.txt   "<virtual input>":"<output>","<output>",\n  a line per
//                 virtual input that has followers, more when its list
//                 would pass kMaxFollowerList characters
//
// Texts are at most kMaxText characters and hold no quote, comma or line
// break (storableText): a text that does not is never written, so that no
// text can end a line or an entry early and plant one of its own. A line of
// another form, or with a longer text, is skipped by the readers; reading goes
// on with the next line.
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zorvix::router::vpaux {

inline constexpr const char* kVpauxOutPath = "/zelk/app/tolka/node/userdata/vpauxout.txt";
inline constexpr const char* kVpauxInPath = "/zelk/app/tolka/node/userdata/vpauxin.txt";
inline constexpr std::size_t kMaxText = 1023;
// What a reader takes of the text after the colon of a vpauxin.txt line.
inline constexpr std::size_t kMaxFollowerList = 4096;

// Not empty, at most kMaxText characters, no '"', ',', '\r' or '\n'.
bool storableText(std::string_view text);

// The files' contents from the tables; entries with a text that is not
// storable are left out.
std::string formatVpauxOut(const std::map<std::string, std::string>& sources);
std::string formatVpauxIn(const std::map<std::string, std::set<std::string>>& followers);

// Calls `entry` (virtual output, input) for every well-formed line.
void parseVpauxOut(std::string_view text,
                   const std::function<void(const std::string& output, const std::string& input)>& entry);

// Calls `line` (virtual input, the text after its colon) for every line of
// the form, then `follower` (virtual input, output) for each quoted entry of
// that text before its last comma (none without a comma).
void parseVpauxIn(std::string_view text,
                  const std::function<void(const std::string& input, const std::string& rest)>& line,
                  const std::function<void(const std::string& input, const std::string& output)>& follower);

}  // namespace zorvix::router::vpaux
