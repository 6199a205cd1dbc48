/*
 * Takes JSON messages from the bus and applies them to the heads, labels, tallies, meters, clocks
 * and border settings in the shared record, often passing the result on to the hub as a text line.
 * Dispatch lets ordinary messages through only once the link has reached state 3; the
 * "systemReady" message is what raises it from 2. The message is then matched against known member
 * names in a fixed order, and the first that fits decides the handler. Caption subscriptions are
 * registered after the handler returns, because it may have replaced layouts. Most handlers find
 * their head from a lane and a device number and leave out entries they cannot use.
 */
#include "multiviewer/tilecaster/RouterMessages.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <regex.h>
#include <syslog.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/EthIdentity.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/CaptionBoxes.h"
#include "multiviewer/tilecaster/HubLines.h"
#include "multiviewer/tilecaster/LayoutActivation.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/OutgoingMessages.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace tilecaster {

namespace {

constexpr size_t kLabelTextBytes = 256;
constexpr size_t kFollowDestChars = 252;
constexpr int kMaxBorderWidth = 540;
constexpr int kDefaultBorderWidth = 8;
constexpr const char* kCardInfo = "/tmp/card.info";

// A missing object or key gives null, and the cJSON_Is... tests answer false for null, so the
// look-ups here can be chained without checks in between.
const cJSON* member(const cJSON* object, const char* name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

// A JSON number as an integer, when it is one of a sane size.
bool integer(const cJSON* item, long long* out) {
  // The bound of 1e15 keeps the cast within long long and within what a double holds exactly. A
  // fraction is cut, so 2.9 gives 2. On failure `out` is left untouched, and callers rely on their
  // starting values.
  if (!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble) || std::fabs(item->valuedouble) > 1e15) return false;
  *out = static_cast<long long>(item->valuedouble);
  return true;
}

bool intMember(const cJSON* object, const char* name, long long* out) { return integer(member(object, name), out); }

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int clampInt(long long v) {
  return static_cast<int>(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, v)));
}

// The even head of (lane, zero-based device); -1 outside 0..53.
int evenHead(long long lane, long long device) {
  // Three devices to a lane and two heads to a device: lane 1, device 0 is head 0, lane 2, device
  // 1 is (3 + 1) * 2 = 8, and lane 9, device 2 is 52. Messages that count devices from 1 must
  // subtract 1 before calling.
  const long long head = ((lane - 1) * 3 + device) * 2;
  return head >= 0 && head < kHeadCount ? static_cast<int>(head) : -1;
}

// Null for head -1 and for a head without an active layout. There is no upper check, so the number
// must come from evenHead. The pointer belongs to the head and ends with its layout.
mvrender::mv_layout* shownLayout(int head) { return head >= 0 ? mvc().mvl[head].active.get() : nullptr; }

// Turns the number shown to the user into an index in L.pips, or -1; the two need not be equal.
int pipByDisplayNumber(const mvrender::mv_layout& L, long long number) {
  for (size_t k = 0; k < L.pips.size(); ++k)
    if (L.pips[k].display_num == number) return static_cast<int>(k);
  return -1;
}

bool isSourceNameLabel(const mvrender::mv_label& label) { return label.type == 3 || label.type == 4; }

std::string textOf(const cJSON* item) { return cJSON_IsString(item) ? item->valuestring : ""; }

// Builds one line of "id,name" fields with a tab after each, such as "pip-src-list=1,Cam
// A\t2,Unknown\t". Entries without a numeric id are left out. The prefix also stands before
// "Unknown". An empty list sends nothing.
void sendList(const char* key, const char* prefix, const cJSON* list) {
  if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) == 0) return;
  std::string line = key;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    long long id = 0;
    if (!intMember(item, "id", &id)) continue;
    const cJSON* name = member(item, "name");
    line += fmt::format("{},{}{}\t", clampInt(id), prefix, cJSON_IsString(name) ? hub_safe_text(name->valuestring) : "Unknown");
  }
  hub_send((line + "\n").c_str());
}

// Marks the head as failed and ends any work in progress on it; the layout it is showing is not
// touched.
void verifyFailed(mvl_head& h) {
  h.invalid = 1;
  h.processing = 0;
  h.activate = 0;
}

// false at the first malformed element.
bool handleHeadLayout(const cJSON* list) {
  // Returning false lets the caller try the message's other members. Elements before the malformed
  // one have already been applied by then.
  if (!cJSON_IsArray(list)) return false;
  mvc_record& m = mvc();
  // Compiled on first use and kept in the shared record; mvc_reset frees it.
  if (!m.bus_head_pattern_ok)
    m.bus_head_pattern_ok = ::regcomp(&m.bus_head_pattern, "slot([0-9]+).head([0-9]+)", REG_EXTENDED) == 0;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    const cJSON* text = member(item, "head");
    regmatch_t match[3];
    if (!cJSON_IsString(text) || !m.bus_head_pattern_ok ||
        ::regexec(&m.bus_head_pattern, text->valuestring, 3, match, 0) != 0)
      return false;
    auto number = [&](const regmatch_t& g) {
      const std::string digits(text->valuestring + g.rm_so, static_cast<size_t>(g.rm_eo - g.rm_so));
      // More than nine digits become a fixed large number instead of being converted, so a long
      // digit string cannot overflow.
      return digits.size() > 9 ? 1000000000LL : std::atoll(digits.c_str());
    };
    const long long S = number(match[1]), H = number(match[2]);
    if (S < 1 || H < 1) return false;
    // Outside frame type 3 the slots count the other way from the lanes: with 8 slots, slot 1 is
    // lane 8 and slot 8 is lane 1.
    const long long s = m.frame_type == 3 ? S : m.slots - S + 1;
    const int head = evenHead(s, H - 1);
    if (head < 0) continue;
    mvl_head& h = m.mvl[head];
    // Set before the layout id is looked at, so an element without one still marks the head for
    // activation.
    h.activate = 1;
    long long id = 0;
    if (!intMember(item, "layout_id", &id)) continue;
    // The empty name makes this a look-up by number. A result below 1 is a failure; 2 is handed on
    // to the loader as a flag.
    const int result = verify_layout_state("", clampInt(id));
    if (result < 1) {
      verifyFailed(h);
      continue;
    }
    h.invalid = 0;
    h.retry_on_apply = false;
    h.pending.reset();
    if (load_pending_layout(head, "", clampInt(id), result == 2)) testAndActivateLayout(head, 1);
  }
  return true;
}

// Reloads the named file on the heads that are showing it, then enters its number in the index.
// The heads are loaded by name with -1 as the number, so they do not depend on the index being
// updated first.
void handleNewLayout(const cJSON* info) {
  const cJSON* file = member(info, "file");
  if (!cJSON_IsString(file)) return;
  const std::string name = file->valuestring;
  for (int head = 0; head < kHeadCount; head += 2) {
    // A head is left alone while it is being processed, is marked invalid, or has been asked for a
    // layout other than the one it shows; a reload would interfere with that request.
    mvl_head& h = mvc().mvl[head];
    if (h.activated_layout_name != name || !mvl_head_usable(h) || h.processing || h.invalid ||
        h.requested_layout != h.activated_layout_name)
      continue;
    h.processing = 1;
    const int result = verify_layout_state(name, -1);
    if (result < 1) {
      verifyFailed(h);
      continue;
    }
    h.invalid = 0;
    h.retry_on_apply = false;
    h.pending.reset();
    // `processing` was set above and has to be cleared on each early exit: verifyFailed does it
    // for a failed check, and this branch for a failed load.
    if (!load_pending_layout(head, name, -1, result == 2)) {
      h.processing = 0;
      continue;
    }
    h.activate = 1;
    activate_head_layout(head, 1);
  }
  long long uuid = 0;
  if (intMember(info, "uuid", &uuid)) {
    log_msg(6, "*DEBUG* %s - %s Line %d: updating layout list, uuid=%d, filename=%s\n", "RouterMessages.cpp",
            "mv_ctrl_recv_message", __LINE__, clampInt(uuid), log_text(name).c_str());
    layout_index_set(mvc().layouts, clampInt(uuid), name);
  }
}

std::string cardInfoAddress() {
  const std::string path = zorvix::rootedPath(kCardInfo);
  const std::optional<std::string> text = zorvix::readWholeFile(path);
  if (!text) {
    log_msg(6, "Error loading HVKI address from %s : %s\n", kCardInfo,
            (std::string("error while opening file: ") + kCardInfo).c_str());
    return "";
  }
  std::istringstream lines(*text);
  std::string line, found;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    // Skips lines without "=" and lines with nothing before or after it, so an empty "HVKI_IP="
    // does not undo an address found earlier. Where several lines give one, the last counts.
    if (eq == std::string::npos || eq == 0 || eq + 1 == line.size()) continue;
    if (line.compare(0, eq, "HVKI_IP") == 0) found = line.substr(eq + 1);
  }
  in_addr address{};
  // Only a dotted IPv4 address is accepted; a host name gives the empty string.
  if (found.empty() || ::inet_pton(AF_INET, found.c_str(), &address) != 1) return "";
  log_msg(6, "Valid HVKI IP Address found: %s\n", found.c_str());
  return found;
}

void handleMeters(const cJSON* list) {
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    long long lane = 0, device = 0, ignored = 0;
    const cJSON* pips = member(item, "pips");
    // "head" has to be a number but its value is not used; lane and device choose the head.
    if (!intMember(item, "lane", &lane) || !intMember(item, "device", &device) || !intMember(item, "head", &ignored) ||
        !cJSON_IsArray(pips) || cJSON_GetArraySize(pips) == 0)
      continue;
    // Devices count from 1 in this message.
    const int head = evenHead(lane, device - 1);
    mvrender::mv_layout* L = shownLayout(head);
    if (!L) continue;
    const cJSON* pip = nullptr;
    cJSON_ArrayForEach(pip, pips) {
      const cJSON* out = member(pip, "out");
      const cJSON* in = member(pip, "in");
      // The two arrays are read in step, so they must have the same length: out [0, 1] with in [5,
      // 6] gives bar 0 selector 5 and bar 1 selector 6.
      if (!member(pip, "id") || !cJSON_IsArray(out) || !cJSON_IsArray(in) || cJSON_GetArraySize(out) == 0 ||
          cJSON_GetArraySize(out) != cJSON_GetArraySize(in))
        continue;
      for (const cJSON *o = out->child, *i = in->child; o && i; o = o->next, i = i->next) {
        long long bar = 0, selector = 0;
        if (!integer(o, &bar) || !integer(i, &selector)) continue;
        for (mvrender::mv_audio_meter& meter : L->meters)
          for (mvrender::mv_meter_channel& channel : meter.slots)
            if (channel.channel == bar) channel.selector = clampInt(selector);
      }
    }
    // The hub gets the selectors of the whole layout in meter and slot order, changed or not, for
    // example "head4.audio_level_xpt=5\t6\t". The position in the line tells which bar is meant.
    std::string line = fmt::format("head{}.audio_level_xpt=", head);
    for (const mvrender::mv_audio_meter& meter : L->meters)
      for (const mvrender::mv_meter_channel& channel : meter.slots) line += fmt::format("{}\t", channel.selector);
    hub_send((line + "\n").c_str());
  }
}

// A tally id given as text or number; -1 for none.
int tallyIdOf(const cJSON* item) {
  long long id = -1;
  if (cJSON_IsString(item)) {
    char* end = nullptr;
    // The whole text must be a number: "12" gives 12, while "", "12a" and "-3" give -1. Digits
    // beyond the range of long long saturate and fail the INT32_MAX test. 0 is a valid id.
    const long long v = std::strtoll(item->valuestring, &end, 10);
    if (end != item->valuestring && *end == '\0' && v >= 0 && v <= INT32_MAX) id = v;
  } else if (integer(item, &id)) {
    id = id >= 0 && id <= INT32_MAX ? id : -1;
  }
  return static_cast<int>(id);
}

// The label of a PiP source status entry: its text, and whether to draw it.
void setSourceLabelText(int head, int index, const cJSON* entry, bool allTallyStatus) {
  // The head must have an active layout and the index must be valid; the caller has looked up
  // both.
  mvrender::mv_label& label = shownLayout(head)->labels[static_cast<size_t>(index)];
  const std::string src = textOf(member(entry, "srcName"));
  const cJSON* dest = member(entry, "followDestName");
  std::string text;
  if (dest) {
    label.follow = 1;
    const std::string d = textOf(dest);
    // A destination name longer than kFollowDestChars is not joined, and the text stays empty.
    if (d.size() <= kFollowDestChars) text = d + ":" + src;
  } else {
    label.follow = 0;
    text = src;
    // A PiP with no source routed to it shows what its layout says of one
    // ("No source"), as it did before any status came.
    long long number = 0;
    if (src.empty() && intMember(entry, "src", &number) && number < 0) text = label.file_text;
  }
  label.text = text.substr(0, kLabelTextBytes - 1);
  const mv_globals& g = mvc().mvg;
  const int selection = label.follow ? g.tally_dest_txt : g.tally_src_txt;
  // The new text is stored either way, but drawing is left out when the label has a tally, the
  // status entries so far carried tally data and the setting for this kind of label is 0. Labels
  // that follow a destination are judged by tally_dest_txt, the others by tally_src_txt.
  if (label.tally && allTallyStatus && selection == 0) {
    log_msg(6, "%s:%d - Tally will override this label. skipping.\n", "handle_pip_src_status", __LINE__);
    return;
  }
  redraw_label(head, index, "Error processing label change");
}

void subscribeBoxes(int head, const mvrender::mv_pip& pip, const cJSON* entry) {
  mvrender::mv_layout* L = shownLayout(head);
  long long channel = 0;
  const bool hasChannel = member(entry, "ancChannel") != nullptr;
  int value = 0;
  // Three cases reach the subscription: no "ancChannel" gives a null pointer, one that is not a
  // usable number gives -1, and otherwise the channel is passed.
  if (hasChannel) value = intMember(entry, "ancChannel", &channel) ? clampInt(channel) : -1;
  for (mvrender::mv_text_box& box : L->captions)
    if (box.group == pip.uid) caption_box_subscribe(head, box, false, hasChannel ? &value : nullptr);
  for (mvrender::mv_text_box& box : L->vexlors)
    if (box.group == pip.uid) caption_box_subscribe(head, box, true, hasChannel ? &value : nullptr);
}

// Accepts one record or an array of them. A null or malformed element is skipped and the rest are
// still applied.
void handleTallyRecords(const cJSON* tally) {
  auto one = [](const cJSON* item) {
    if (cJSON_IsNull(item)) {
      log_msg(6, "null display_info\n");
      return;
    }
    mv_tally_record record;
    if (parse_tally_record(item, &record)) apply_tally_record(record);
  };
  if (cJSON_IsArray(tally)) {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, tally) one(item);
  } else if (cJSON_IsObject(tally)) {
    one(tally);
  }
}

void sendGlobal(const char* key, int value) { hub_send(fmt::format("{}={}\n", key, value).c_str()); }

// False only when the member is not a text. A text without a number counts as 0 and still returns
// true, so "abc" gives 0 and "12px" gives 12.
bool decimalText(const cJSON* item, unsigned long* out) {
  if (!cJSON_IsString(item)) return false;
  errno = 0;
  char* end = nullptr;
  *out = std::strtoul(item->valuestring, &end, 10);
  if (errno != 0 || end == item->valuestring) {
    log_msg(6, "strtoul\n");
    log_msg(6, "EXIT_FAILURE\n");
    *out = 0;
  }
  return true;
}

void handleBorderInfo(const cJSON* info) {
  char* text = cJSON_PrintUnformatted(info);
  log_msg(6, "pip_border_info: %s\n", log_text(text ? text : "").c_str());
  cJSON_free(text);
  unsigned long border = 0, tally = 0;
  // Both widths must come as texts and autoFit as a number. If one is missing or of the wrong
  // type, the message is dropped before any setting changes.
  long long fit = 0;
  if (!decimalText(member(info, "pipBorder"), &border) || !decimalText(member(info, "tallyBorder"), &tally) ||
      !intMember(info, "autoFit", &fit))
    return;
  // 540 is kept and 541 becomes 8. strtoul turns a text such as "-1" into a very large value,
  // which ends here as well.
  if (border > kMaxBorderWidth) {
    log_msg(4, "%s - line %d:  Received invalid border width: %ld. Resetting to default value of %u.\n",
            "RouterMessages.cpp", __LINE__, static_cast<long>(border), kDefaultBorderWidth);
    border = kDefaultBorderWidth;
  }
  // These values go straight into the applied settings, not the pending ones.
  mv_apply_settings& a = mvc().mvg.applied;
  a.border_width = static_cast<uint16_t>(border);
  // Limited to what the 16-bit field holds; a plain cast would turn 65536 into 0.
  a.tally_border_width = static_cast<uint16_t>(std::min<unsigned long>(tally, 0xFFFF));
  // Limited to 0..255 for the 8-bit field. applied_border_inset uses the border width only when
  // this is exactly 1.
  a.border_overlap = static_cast<uint8_t>(std::max<long long>(0, std::min<long long>(fit, 0xFF)));
  sendGlobal("cfg.def_glob_border_width", a.border_width);
  sendGlobal("cfg.def_glob_tally_border_width", a.tally_border_width);
  sendGlobal("cfg.def_glob_border_overlap", a.border_overlap);
  // This setting and the two after it are not in the message; their current values are sent along
  // with the new widths.
  sendGlobal("cfg.def_glob_sd_aspect", a.sd_aspect);
  sendGlobal("cfg.def_glob_tally_both_mode", mvc().mvg.tally_both_mode);
  sendGlobal("cfg.def_glob_aud_meter_std", a.aud_meter_std);
}

}  // namespace

// Hub lines end at a line feed and separate fields by tabs, so these characters inside a name
// would split it. Each becomes one space, which keeps the length.
std::string hub_safe_text(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return out;
}

void mv_ctrl_dispatch(bus_link& link, bus_msg_header* header) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(header->body, "param");
  if (!cJSON_IsObject(param)) return;
  if (const cJSON* ready = cJSON_GetObjectItemCaseSensitive(param, "systemReady")) {
    if (!cJSON_IsTrue(ready)) return;
    link.system_ready = true;
    // Only state 2 moves on; in a lower state the message is remembered in system_ready alone. The
    // layout list sent below needs state 2 or more, so the state is raised first.
    if (link.state == 2) link.state = 3;
    log_msg(4, "Received system ready.\n");
    mv_ctrl_send_all_layouts();
    return;
  }
  // Everything other than "systemReady" is dropped until the link has reached state 3.
  if (link.state < 3) return;
  mv_ctrl_router_message(link, header);
}

void mv_ctrl_router_message(bus_link& link, bus_msg_header* header) {
  handle_router_param(link, header);
  // Layouts replaced by an assignment, a new file or a head map take their
  // caption boxes' subscriptions with them.
  captions_register_changed();
}

// The order of the tests matters when a message has several known members, because a handled one
// ends the function. A member of the wrong type usually does not count as found, and the search
// goes on.
void handle_router_param(bus_link& link, bus_msg_header* header) {
  const cJSON* param = member(header->body, "param");
  if (!cJSON_IsObject(param)) return;
  const int verb = decode_command_type(header->verb);
  const bool listVerb = verb == kVerbRsp || verb == kVerbSet || verb == kVerbNot;
  const std::string path = header->path;
  if (const cJSON* sources = member(param, "sdiSources"); sources && listVerb) {
    sendList("pip-src-list=", "", sources);
    // Only a response counts as the answer to the request for this list; a set or a notification
    // updates the hub and leaves the wait as it is.
    if (verb == kVerbRsp) bus_answered(link, mvc().ev_comm, kAwaitSources);
    return;
  }
  if (const cJSON* dests = member(param, "sdiDestinations"); dests && listVerb) {
    sendList("pip-dest-follow-list=", "Follow ", dests);
    if (verb == kVerbRsp) bus_answered(link, mvc().ev_comm, kAwaitDestinations);
    return;
  }
  // The web application's layout notifications carry nothing used here.
  if (path == "layout") return;
  if (const cJSON* list = member(param, "head_layout"); list && handleHeadLayout(list)) return;
  if (const cJSON* info = member(param, "new_layout"); cJSON_IsObject(info)) {
    handleNewLayout(info);
    return;
  }
  if (const cJSON* map = member(param, "mvHeadMap"); path == "device" && cJSON_IsObject(map)) {
    if (const cJSON* heads = member(map, "heads"); cJSON_IsArray(heads)) {
      bus_answered(link, mvc().ev_comm, kAwaitHeadMap);
      handle_head_assignment(heads);
      // Built after the assignment, because the line lists the names and the usable heads that the
      // assignment has just set.
      const std::string line = qlconnect_line();
      hub_send(line.c_str());
      const std::string stars(60, '*');
      std::printf("%s\nCONNECT STRING IS: \n%s\n%s\n", stars.c_str(), line.c_str(), stars.c_str());
      return;
    }
  }
  if (const cJSON* meters = member(param, "meters"); cJSON_IsArray(meters)) {
    handleMeters(meters);
    return;
  }
  if (const cJSON* status = member(param, "pipSrcStatus"); cJSON_IsArray(status)) {
    handle_pip_src_status(status);
    return;
  }
  if (const cJSON* status = member(param, "pipLabelStatus"); cJSON_IsArray(status)) {
    handle_pip_label_status(status);
    return;
  }
  // rfind with position 0 tests for a prefix, so "tally" and "tally/1" both pass. Notifications
  // are not applied.
  if (const cJSON* tally = member(param, "tally"); tally && path.rfind("tally", 0) == 0 && verb != kVerbNot) {
    handleTallyRecords(tally);
    return;
  }
  if (const cJSON* info = member(param, "pipBorderInfo"); cJSON_IsObject(info)) {
    handleBorderInfo(info);
    return;
  }
  if (const cJSON* clocks = member(param, "systemClockInfo"); cJSON_IsArray(clocks)) {
    clocks_system_info(mvc().clocks, clocks);
    return;
  }
  if (const cJSON* commands = member(param, "mvClock"); cJSON_IsArray(commands) && verb == kVerbSet) {
    const std::string line = clocks_mv_clock(mvc().clocks, commands);
    if (!line.empty()) hub_send(line.c_str());
  }
}

void initializeHeadOutput(int head, int output) {
  // `output` is the number as received, before the 1 is added for storage. Outputs 5 and 8 select
  // 1; all others, including -1 for none, select 0.
  const uint32_t select = output == 5 || output == 8 ? 1 : 0;
  const qsli_dev d = head_device(head, 49);
  dev_write_block(&d, 14, &select, 1);
  log_msg(6, "%s - line %d: %s - head_id %d, bnc %d, egr_scale_sel = %d\n", "RouterMessages.cpp", __LINE__,
          "initializeHeadOutput", head, output, select);
}

// Names the heads in the router's list, sets their outputs, and reloads the layout each was last
// asked for. Entries with a bad lane or device are skipped without affecting the others.
void handle_head_assignment(const cJSON* heads) {
  mvc_record& m = mvc();
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, heads) {
    long long lane = 0, device = 0;
    if (!intMember(item, "lane", &lane) || !intMember(item, "device", &device) || device < 1 || device > 3) continue;
    const int head = evenHead(lane, device - 1);
    if (head < 0) {
      log_msg(6, "%s - line %d: %s - head_id %lld, head_id >= mvc.mvl.size()\n", "RouterMessages.cpp", __LINE__,
              "handle_head_assignment", ((lane - 1) * 3 + device - 1) * 2);
      continue;
    }
    long long out = -1;
    if (!intMember(item, "deviceOut", &out)) out = -1;
    // Stops one short of INT32_MAX because 1 is added below. A missing "deviceOut" is -1 and so is
    // stored as output 0.
    const int output = clampInt(std::max<long long>(-1, std::min<long long>(out, INT32_MAX - 1)));
    const bool source = cJSON_IsTrue(member(item, "usedAsSource"));
    mvl_head& h = m.mvl[head];
    h.head_id = head;
    if (const cJSON* id = member(item, "id"); cJSON_IsString(id)) {
      // Cut to what id_text holds with its closing null, so that the name and the id stay equal.
      const std::string name = hub_safe_text(id->valuestring).substr(0, sizeof h.id_text - 1);
      h.name = name;
      std::snprintf(h.id_text, sizeof h.id_text, "%s", name.c_str());
    } else {
      // The reverse of the mapping in handleHeadLayout: with 8 slots, lane 8, device 2 is named
      // "Slot1Head2" with the id "slot1.head2".
      const long long s = m.frame_type == 3 ? lane : m.slots - lane + 1;
      h.name = fmt::format("Slot{}Head{}", s, device);
      std::snprintf(h.id_text, sizeof h.id_text, "slot%lld.head%lld", s, device);
    }
    // Compared before the loop below overwrites the old output, so the device is written only when
    // the output changes.
    if (output + 1 != h.output) initializeHeadOutput(head, output);
    // Both heads of the device share the output. evenHead gives at most 52, so head + 1 is still
    // within the array.
    for (mvl_head* each : {&h, &m.mvl[head + 1]}) {
      each->output = output + 1;
      each->used_as_source = source;
    }
    // Remembered before any loading, so that the end of the loop can tell whether the head still
    // has the same layout.
    const mvrender::mv_layout* shown = h.active.get();
    if (!h.requested_layout.empty()) {
      const int result = verify_layout_state(h.requested_layout, -1);
      if (result < 1) {
        verifyFailed(h);
      } else {
        h.activate = 1;
        h.processing = 1;
        h.invalid = 0;
        h.pending.reset();
        if (!load_pending_layout(head, h.requested_layout, -1, result == 2) || testAndActivateLayout(head, 0) == -1) {
          h.processing = 0;
          h.activate = 0;
        }
      }
    } else {
      // Without a requested layout there is nothing to load, so the hub is asked for this head's
      // layout, as in "head4.layout".
      hub_send(fmt::format("head{}.layout\n", head).c_str());
      h.activate = mvl_head_usable(h) ? 1 : 0;
    }
    // The router announces its heads when it starts. A head that goes on
    // showing its layout tells it again which one: a router that has just
    // started knows no head's PiPs and could route onto none of them. A
    // router that knows the layout finds the report unchanged and skips it.
    if (shown && h.active.get() == shown && mvl_head_usable(h)) mv_ctrl_send_layout_change(head, 0);
  }
}

std::string qlconnect_line() {
  mv_endpoints& peers = mvc().peers;
  // The address is kept once found. While the look-up gives an empty string, each call tries
  // again.
  if (peers.card_address.empty())
    peers.card_address = peers.shared_address ? cardInfoAddress() : eth_ipv4_address(0);
  std::string line = "qlconnect=http://" + peers.card_address + ":" + (peers.shared_address ? "58080" : "8080") +
                     "/connect/mv_qlconnect.xml?head=";
  for (int head = 0; head < kHeadCount; head += 2) {
    const mvl_head& h = mvc().mvl[head];
    // Entries run together as head number, "name" and the name, for example
    // "0nameSlot1Head1,2nameSlot1Head2,", with a comma after the last one too.
    if (mvl_head_usable(h)) line += fmt::format("{}name{},", h.head_id, hub_safe_text(h.name));
  }
  return line + "\n";
}

void handle_pip_src_status(const cJSON* status) {
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, status) {
    long long lane = 0, device = 0;
    const cJSON* entries = member(element, "status");
    // Devices count from 0 here, unlike in the head map and the meters message.
    if (!intMember(element, "lane", &lane) || !intMember(element, "device", &device) || device < 0 || device > 2 ||
        !cJSON_IsArray(entries))
      continue;
    const int head = evenHead(lane, device);
    mvrender::mv_layout* L = shownLayout(head);
    if (!L) continue;
    // Turns false at the first usable entry without "srcTallyStatus" and stays false for this
    // head. Labels of earlier entries were handled while it was still true, so the order of the
    // entries matters.
    bool allTallyStatus = true;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, entries) {
      long long number = 0, src = 0;
      const cJSON* id = member(entry, "srcTallyId");
      if (!intMember(entry, "pip", &number) || !intMember(entry, "src", &src) || !member(entry, "srcName") || !id)
        continue;
      const cJSON* tallyStatus = member(entry, "srcTallyStatus");
      allTallyStatus = allTallyStatus && tallyStatus;
      const int k = pipByDisplayNumber(*L, number);
      if (k < 0) continue;
      const mvrender::mv_pip& pip = L->pips[static_cast<size_t>(k)];
      const int tallyId = tallyIdOf(id);
      // Without a valid id the calls below get -1 and false, which covers the PiP, its labels and
      // its tally dots alike.
      const bool bound = tallyId >= 0;
      set_pip_tally(head, tallyId, k, bound);
      for (size_t i = 0; i < L->labels.size(); ++i) {
        if (L->labels[i].group != pip.uid) continue;
        set_label_tally(head, tallyId, static_cast<int>(i), bound);
        if (isSourceNameLabel(L->labels[i])) setSourceLabelText(head, static_cast<int>(i), entry, allTallyStatus);
      }
      for (size_t d = 0; d < L->tally_dots.size(); ++d)
        if (L->tally_dots[d].group == pip.uid) set_dot_tally(head, tallyId, static_cast<int>(d), bound);
      // The record is applied after the bindings above, when this PiP's tally id is already set.
      if (tallyStatus) {
        mv_tally_record record;
        if (parse_tally_record(tallyStatus, &record)) apply_tally_record(record);
      }
      subscribeBoxes(head, pip, entry);
    }
  }
  // Runs once after all heads, so the subscriptions changed in the loops are registered together.
  captions_register_changed();
}

// Changes only the text of source name labels; tally bindings and caption boxes are left alone. An
// element that cannot be matched to a head with a layout is logged and skipped, and the next one
// is tried.
void handle_pip_label_status(const cJSON* status) {
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, status) {
    long long lane = 0, dev = 0;
    const cJSON* entries = member(element, "status");
    // The route controller names the head as text ("slot1.head1"); lane and
    // dev say which head it is, so "headID" is only required to be there.
    if (member(element, "headID") == nullptr) {
      log_msg(4, "pipLabelStatus headID missing. Skipping\n");
      continue;
    }
    if (!intMember(element, "lane", &lane)) {
      log_msg(4, "pipLabelStatus lane missing. Skipping\n");
      continue;
    }
    if (!intMember(element, "dev", &dev)) {
      log_msg(4, "pipLabelStatus dev missing. Skipping\n");
      continue;
    }
    if (!cJSON_IsArray(entries)) {
      log_msg(4, "pipLabelStatus status missing. Skipping\n");
      continue;
    }
    const int head = dev >= 0 && dev <= 2 ? evenHead(lane, dev) : -1;
    if (head < 0) {
      log_msg(4, "head id not found: %lld. Skipping\n", ((lane - 1) * 3 + dev) * 2);
      continue;
    }
    mvrender::mv_layout* L = shownLayout(head);
    if (!L) {
      log_msg(4, "attempting to update labels on inactive layout. Skipping\n");
      continue;
    }
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, entries) {
      long long number = 0;
      const cJSON* src = member(entry, "srcName");
      if (!intMember(entry, "pip", &number) || !cJSON_IsString(src)) continue;
      const int k = pipByDisplayNumber(*L, number);
      if (k < 0) continue;
      std::string text = src->valuestring;
      if (cJSON_IsTrue(member(entry, "destFollow"))) {
        // Destination "Mon 1" and source "Cam A" give "Mon 1:Cam A". When the joined text is too
        // long, the source name is shown alone.
        const std::string joined = fmt::format("{}:{}", textOf(member(entry, "destName")), text);
        if (joined.size() <= kLabelTextBytes) text = joined;
      }
      text = text.substr(0, kLabelTextBytes - 1);
      const std::string& uid = L->pips[static_cast<size_t>(k)].uid;
      for (size_t i = 0; i < L->labels.size(); ++i) {
        mvrender::mv_label& label = L->labels[i];
        // Labels with a tally are passed over, and an unchanged text is not redrawn, so repeated
        // reports cost no drawing.
        if (label.group != uid || !isSourceNameLabel(label) || label.tally || label.text == text) continue;
        label.text = text;
        redraw_label(head, static_cast<int>(i), "Error processing label change");
      }
    }
  }
}

// Fills `record` as it goes, so its contents count only when the result is true.
bool parse_tally_record(const cJSON* item, mv_tally_record* record) {
  long long version = 0, display = 0;
  if (!intMember(item, "version", &version)) {
    log_msg(6, "version null\n");
    return false;
  }
  if (!intMember(item, "displayID", &display)) return false;
  record->version = clampInt(version);
  record->display_id = clampInt(display);
  // Versions 3, 4 and 5 need 4, 6 and 3 values, and any other version 4. A shorter array fails;
  // values beyond the count are ignored.
  const int count = record->version == 3 ? 4 : record->version == 4 ? 6 : record->version == 5 ? 3 : 4;
  const cJSON* values = member(item, record->version == 3 ? "logicTally" : "colorTally");
  if (!cJSON_IsArray(values) || cJSON_GetArraySize(values) < count) return false;
  for (int i = 0; i < count; ++i) {
    long long v = 0;
    if (!integer(cJSON_GetArrayItem(values, i), &v)) return false;
    record->values[i] = clampInt(v);
  }
  const cJSON* text = member(item, "text");
  const cJSON* brightness = member(item, "brightness");
  const cJSON* encoding = member(item, "encoding");
  if (!cJSON_IsString(text) || !brightness || !cJSON_IsString(encoding)) return false;
  record->text = std::string(text->valuestring).substr(0, 255);
  // Brightness may be a text or a number. A number is written with six decimals, so 3 becomes
  // "3.000000".
  record->brightness = cJSON_IsString(brightness) ? brightness->valuestring : std::to_string(brightness->valuedouble);
  record->encoding = std::string(encoding->valuestring).substr(0, 256);
  return true;
}

}  // namespace tilecaster
