/*
 * Measures bit errors and eye openings on the receivers of the UNDI, FCL and C2C links, as three
 * state machines that the step functions advance by one state per call. A run sets the link modes,
 * positions the eye monitors, clears the counters, waits a number of calls and then reports. The
 * walkers build a Receiver for a selected link and pass it to a visitor; hardware setup, measuring
 * and text output all go through them. Progress between calls lives in h->tests_state and the eye
 * records. The UNDI test also programs the crosspoint and repeats its measurement for a range of
 * offsets.
 */
#include "multiviewer/linkengine/LinkTests.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/linkengine/LinkParams.h"
#include "multiviewer/linkengine/LinkTables.h"
#include "multiviewer/linkengine/XcvrCommands.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

constexpr uint32_t kFileMode = 2;  // the mode word that writes result files
// Written to an output that gets no input. Both values lie above the port numbers of their chip,
// 0..159 and 0..47, so they cannot select a real input.
constexpr uint32_t kNoSource160 = 255, kNoSource48 = 63;

// A parameter that does not exist reads as 0: a missing mode leaves the test idle, and a missing
// step_sec makes it report without waiting.
int testValue(const hwm* h, link_test_kind kind, const char* suffix) {
  const core_param* p = h->tests[kind].get(suffix);
  return p ? p->value : 0;
}
// Uses param_set_int, so hub clients see the test move its own offset and put its mode back to 0.
void setTestValue(hwm* h, link_test_kind kind, const char* suffix, int value) {
  param_set_int(h->tests[kind].get(suffix), value);
}
uint32_t modeWord(const hwm* h, link_test_kind kind) { return static_cast<uint32_t>(testValue(h, kind, "mode")); }

// One receiver under test: where its eye monitor is, its record, and the
// counters it is measured by.
struct Receiver {
  // 0 is the frame controller; board slot s is lane s + 1.
  int lane;
  int family;
  const xcvr_addr* addr;  // none when the board type has no address table
  eye_record* record;
  const link_params* params;  // the receiving link end's parameters
  const counter_tracker* prbs;
  // Copied when the walk builds the Receiver, unlike prbs, which points at the live counters. The
  // Receiver itself lives only for the duration of the visit, so a visitor must not keep its
  // address.
  uint32_t eye_errors;
  std::string name;   // the result line's name; empty: no result line
  std::string label;  // the eye file's label
};
using ReceiverVisit = std::function<void(Receiver&)>;

// Passes a missing table entry on as null, which eyeEnable and eyePosition skip.
const xcvr_addr* receiverOf(const link_end_addrs* a) { return a ? &a->rx : nullptr; }

// Visits the egress receivers only: those on the selected boards, then the frame controller's own.
// The selector's ingress and egress flags play no part. Records are laid out 18 per board slot, so
// slot 2, link 5 uses record 41, with the frame controller's from kEyeUndiFcBase on.
void undiReceivers(hwm* h, const link_selector& sel, const ReceiverVisit& visit) {
  for (int s = 0; s < kHwmBoards; ++s) {
    if (!sel.board(s) || !hwm_board_present(h, s)) continue;
    const hwm_board& b = h->frame.boards[s];
    for (int l = 0; l < std::min(b.count(IO_UNDI), kHwmUndiLinks); ++l) {
      if (!sel.link(l)) continue;
      const undi_counters& c = h->links[s].undi_egr_counters[l];
      Receiver r{s + 1, b.xcvr, receiverOf(board_link_addrs(ADDR_UNDI, b.board_type, l)), &h->eye_undi[18 * s + l],
                 &h->links[s].undi_egr[l], &c.prbs, c.eye_errors, "", str_format("lane %2d undi egr rx %02d:", s + 1, l)};
      // Lane 9's links past the 48-port chip's 16 are not in the crosspoint test.
      if (!(s == 8 && l > 15)) r.name = str_format("iobnc[%d].undi_egr[%d]", s, l);
      visit(r);
    }
  }
  if (!sel.fc) return;
  for (int i = 0; i < std::min(h->frame.fc_undi_links, kHwmFcUndiLinks); ++i) {
    if (!sel.link(i)) continue;
    const undi_counters& c = h->fc_undi_egr_counters[i];
    Receiver r{0, h->frame.fc_xcvr, receiverOf(fc_undi_link_addrs(h->frame.frame_type, i)),
               &h->eye_undi[kEyeUndiFcBase + i], &h->fc_undi_egr[i], &c.prbs, c.eye_errors, str_format("fc.undi_egr[%d]", i),
               str_format("lane %2d undi egr rx %02d:", 0, i)};
    visit(r);
  }
}

// An FCL link has a receiver at both ends. The ingress one sits on the frame controller, so it
// takes lane 0 and the controller's family and address, although its label shows the board's lane;
// the egress one sits on the board.
void fclReceivers(hwm* h, const link_selector& sel, const ReceiverVisit& visit) {
  for (int s = 0; s < kHwmBoards; ++s) {
    if (!sel.board(s) || !hwm_board_present(h, s)) continue;
    const hwm_board& b = h->frame.boards[s];
    for (int l = 0; l < std::min(b.count(IO_FCL), kHwmFclLinks); ++l) {
      if (!sel.link(l) || !hwm_fcl_monitored(h, l)) continue;
      // Two records per link, ingress first: slot 2, link 3 gives pair 15 and so records 30 and
      // 31.
      const int pair = 6 * s + l;
      if (sel.ingress) {
        const fcl_counters& c = h->links[s].fcl_igr_counters[l];
        Receiver r{0, h->frame.fc_xcvr, receiverOf(fc_fcl_link_addrs(h->frame.frame_type, s, l)), &h->eye_fcl[2 * pair],
                   &h->links[s].fcl_igr[l], &c.prbs, c.eye_errors, str_format("iobnc[%d].fcl_igr[%d]", s, l),
                   str_format("lane %2d fcl igr rx %02d:", s + 1, l)};
        visit(r);
      }
      if (sel.egress) {
        const fcl_counters& c = h->links[s].fcl_egr_counters[l];
        Receiver r{s + 1, b.xcvr, receiverOf(board_link_addrs(ADDR_FCL, b.board_type, l)), &h->eye_fcl[2 * pair + 1],
                   &h->links[s].fcl_egr[l], &c.prbs, c.eye_errors, str_format("iobnc[%d].fcl_egr[%d]", s, l),
                   str_format("lane %2d fcl egr rx %02d:", s + 1, l)};
        visit(r);
      }
    }
  }
}

// Takes every C2C link of a selected board without asking sel.link(), whose mask covers 30 links
// while board type 4 has 54.
void c2cReceivers(hwm* h, const link_selector& sel, const ReceiverVisit& visit) {
  for (int s = 0; s < kHwmBoards; ++s) {
    if (!sel.board(s) || !hwm_board_present(h, s)) continue;
    const hwm_board& b = h->frame.boards[s];
    for (int i = 0; i < std::min(b.count(IO_C2C), kHwmC2cLinks); ++i) {
      const undi_counters& c = h->links[s].c2c_counters[i];
      Receiver r{s + 1, b.xcvr, receiverOf(board_link_addrs(ADDR_C2C, b.board_type, i)), &h->eye_c2c[54 * s + i],
                 &h->links[s].c2c[i], &c.prbs,
                 c.eye_errors, str_format("iobnc[%d].c2c[%d]", s, i), str_format("lane %2d c2c rx %02d:", s + 1, i)};
      visit(r);
    }
  }
}

// Does nothing for a receiver without an address or of a family other than these two.
void eyeEnable(const Receiver& r, int e) {
  if (!r.addr) return;
  if (r.family == kXcvrStratixV) xcvr_s5_eye_enable("eye", r.lane, kXcvrBaseBlock, r.addr, e);
  if (r.family == kXcvrArria10) xcvr_a10_eye_enable("eye", r.lane, kXcvrBaseBlock, r.addr, e);
}

// Sends the position held in the record, so configureRecords must have set it before the first
// call of a run.
void eyePosition(const Receiver& r) {
  if (!r.addr) return;
  const eye_record& e = *r.record;
  if (r.family == kXcvrStratixV) xcvr_s5_eye_position("eye", r.lane, kXcvrBaseBlock, r.addr, e.h, e.v, e.v_sign);
  if (r.family == kXcvrArria10) xcvr_a10_eye_position("eye", r.lane, kXcvrBaseBlock, r.addr, e.h, e.v, e.v_sign);
}

// The result text goes to its file (mode 2) or to standard output.
void emit(const std::string& path, bool toFile, const std::string& text) {
  if (!toFile) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return;
  }
  zorvix::FileWriteOptions options;
  options.sync = false;
  if (zorvix::writeWholeFile(zorvix::rootedPath(path), text, options) != zorvix::FileWrite::kWritten)
    log_msg(3, "%s: cannot write the link test results: %s\n", path.c_str(), std::strerror(errno));
}

// How one kind's test runs.
struct TestKind {
  link_test_kind kind;
  void (*walk)(hwm*, const link_selector&, const ReceiverVisit&);
  // Configured and stepped as a whole, including the records of links that are not present.
  std::vector<eye_record>* records;
  uint32_t bistBit;
  bool usesOwnModeForArria;  // the Arria 10 exception looks at this test's mode, not the UNDI test's
};

// Runs again for each eye position, so changed range parameters take effect during a scan. Only a
// first pass moves the position back to the start; doing so each time would keep the scan from
// advancing.
void configureRecords(hwm* h, const TestKind& t, uint32_t M, bool first) {
  for (eye_record& r : *t.records) {
    r.mode = static_cast<int>(M >> 4 & 15);
    r.h_lo = testValue(h, t.kind, "eyeq_h_lo");
    r.h_hi = testValue(h, t.kind, "eyeq_h_hi");
    r.h_step = testValue(h, t.kind, "eyeq_h_step");
    r.v_step = testValue(h, t.kind, "eyeq_v_step");
    r.v_steps = testValue(h, t.kind, "eyeq_v_steps");
    if (first) {
      r.h = r.h_lo;
      r.v = 0;
      r.v_sign = 1;
    }
  }
  // Needs at least one record in the list.
  eye_print_params(&t.records->front());
}

// Stores every receiver's measurement and writes its result line; the count
// of failures.
int measureAndReport(hwm* h, const TestKind& t, std::string& text, const std::function<void(Receiver&)>& onFail) {
  const bool eyeScan = link_eye_scan_requested(h);
  // The UNDI and FCL tests both look at the UNDI mode word here; only C2C looks at its own.
  const uint32_t ownMode = modeWord(h, t.usesOwnModeForArria ? t.kind : TEST_UNDI);
  int failures = 0;
  t.walk(h, link_selector_decode(kSelAll, kSelAll), [&](Receiver& r) {
    uint32_t errors = r.prbs->acc[0], locked = r.prbs->acc[1];
    // An Arria 10 receiver's eye scan counts errors on the transceiver itself.
    if (r.family == kXcvrArria10 && eyeScan && ownMode != kFileMode) {
      errors = r.eye_errors;
      locked = 1;
    }
    // Stored before the name check, so a receiver without a result line still gets its eye data,
    // but never counts as a failure.
    eye_store(r.record, errors, locked);
    if (r.name.empty()) return;
    if (ber_result_line(text, r.name.c_str(), locked, errors)) {
      ++failures;
      onFail(r);
    }
  });
  return failures;
}

int stepRecords(std::vector<eye_record>& records) {
  int complete = 0;
  // The results are OR-ed rather than tested with a short circuit, because every record has to be
  // stepped even after one has reported completion.
  for (eye_record& r : records) complete |= eye_step(&r);
  return complete;
}

std::string eyeText(hwm* h, const TestKind& t) {
  std::string text;
  t.walk(h, link_selector_decode(kSelAll, kSelAll), [&](Receiver& r) { text += eye_write(r.label.c_str(), r.record); });
  return text;
}

// --------------------------------------------------------- test patterns

struct CollectedPorts {
  std::vector<uint32_t> in, out;
};

// Both lists are cut to the same count, so entry j of each belongs together and patternTable can
// index one by the other's size.
CollectedPorts collect(const hwm* h) {
  CollectedPorts c;
  c.in.resize(kXptCollectMax);
  c.out.resize(kXptCollectMax);
  const int n = xpt_collect_ports(h, c.in.data(), c.out.data());
  c.in.resize(static_cast<size_t>(n));
  c.out.resize(static_cast<size_t>(n));
  return c;
}

// The second modulo keeps negative offsets in range: with n = 48, j = 0 and offset -1 give -1,
// then 47, while j = 47 and offset 1 give 0. n must not be 0; the caller's loop does not run for
// empty lists.
size_t wrapIndex(int64_t j, int64_t offset, size_t n) {
  const int64_t m = static_cast<int64_t>(n);
  return static_cast<size_t>(((j + offset) % m + m) % m);
}

bool among(const std::vector<uint32_t>& ports, int port) {
  return port >= 0 && std::find(ports.begin(), ports.end(), static_cast<uint32_t>(port)) != ports.end();
}

// Fills a table of `size` outputs from the collected ports; logs each line.
std::vector<uint32_t> patternTable(const CollectedPorts& c, size_t size, uint32_t none, bool diagonal, int x,
                                   int source, int frame_type) {
  std::vector<uint32_t> table(size, none);
  // Takes a list position, not a port number: position j is translated to its output port, and the
  // table is indexed by that port. Positions or ports out of range are ignored.
  auto set = [&](size_t j, uint32_t src) {
    if (j < c.out.size() && c.out[j] < size) table[c.out[j]] = src;
  };
  // A source that is not a collected input, such as one on an absent board, turns into no source
  // for all outputs.
  const uint32_t oneSource = among(c.in, source) ? static_cast<uint32_t>(source) : none;
  for (size_t j = 0; j < c.out.size(); ++j) set(j, diagonal ? c.in[wrapIndex(int64_t(j), x, c.in.size())] : oneSource);
  if (frame_type == 5) {
    // The further frame-controller links loop with four board links
    // whatever the pattern.
    static const size_t kLoops[4][2] = {{80, 109}, {81, 112}, {82, 115}, {83, 118}};
    // Runs after the general fill so that it overrides it. Each pair is crossed: output entry 80
    // takes input entry 109, and output entry 109 takes input entry 80.
    for (const auto& loop : kLoops) {
      if (loop[0] >= c.in.size() || loop[1] >= c.in.size()) continue;
      set(loop[0], c.in[loop[1]]);
      set(loop[1], c.in[loop[0]]);
    }
    if (diagonal)
      for (const size_t j : {108, 110, 111, 113, 114, 116, 117, 119}) set(j, kNoSource160);
  }
  for (size_t j = 0; j < c.out.size(); ++j) {
    const uint32_t m = c.out[j] < size ? table[c.out[j]] : none;
    log_msg(7, "%3d: o=%3d; i=%3d; x=%3d; m=%3d;\n", static_cast<int>(j), static_cast<int>(c.out[j]),
            static_cast<int>(c.in[j]), x, static_cast<int>(m));
  }
  return table;
}

void writeTable(int block, const std::vector<uint32_t>& table) {
  if (table.empty()) return;
  const qsli_dev d{0, 0, block};
  dev_write_block(&d, 0, table.data(), static_cast<int>(table.size()));
}

// x is an offset into the port list for the diagonal pattern and a source index otherwise. A
// nonzero second writes the other table block of the main chip and leaves the 48-port chip alone.
void xptPattern(hwm* h, bool diagonal, int x, int second) {
  const hwm_frame& f = h->frame;
  const CollectedPorts c = collect(h);
  const uint32_t none = f.xpt_kind == 0 ? kNoSource48 : kNoSource160;
  const int source = diagonal ? -1 : xpt_test_source(h, x);
  writeTable(second ? kXptSecondBlock : kXptMainBlock,
             patternTable(c, static_cast<size_t>(std::max(f.xpt_ports, 0)), none, diagonal, x, source, f.frame_type));
  // The 5-RU frame's signals cross both chips, so the 48-port chip needs a matching pattern. Its
  // list holds inter-chip ports at 0..15, the frame controller's at 16..27 and lane 9's from 28;
  // diagonal offset 16 thus feeds inter-chip output 0 from the frame controller's first input.
  if (f.frame_type == 3 && !second) {
    CollectedPorts c48;
    auto add = [&](const uint8_t* in, const uint8_t* out, int n) {
      c48.in.insert(c48.in.end(), in, in + n);
      c48.out.insert(c48.out.end(), out, out + n);
    };
    add(kXpt48Ports.inter_in, kXpt48Ports.inter_out, 16);
    add(kXpt48Ports.fc_in, kXpt48Ports.fc_out, 12);
    if (hwm_board_present(h, 8)) add(kXpt48Ports.lane9_in, kXpt48Ports.lane9_out, 16);
    writeTable(kXpt48Block,
               patternTable(c48, 48, kNoSource48, diagonal, x, diagonal ? -1 : xpt48_source_of(x), f.frame_type));
  }
  // Must follow the table writes, so that both chips' tables are complete when the register is
  // written.
  const qsli_dev trigger{0, 0, kVideoTriggerBlock};
  dev_write_reg(&trigger, 0, 1);
}

// The same offset parameter serves both orientations: a shift for the diagonal, the source index
// for one-to-all.
void programPattern(hwm* h, int offset) {
  if (testValue(h, TEST_UNDI, "xpt_orientation") != 0)
    xpt_pattern_one_to_all(h, offset, 0);
  else
    xpt_pattern_diagonal(h, offset, 0);
}

TestKind undiKind(hwm* h) { return {TEST_UNDI, undiReceivers, &h->eye_undi, kBistUndiPending, false}; }
TestKind fclKind(hwm* h) { return {TEST_FCL, fclReceivers, &h->eye_fcl, kBistFclPending, false}; }
TestKind c2cKind(hwm* h) { return {TEST_C2C, c2cReceivers, &h->eye_c2c, kBistC2cPending, true}; }

// The passes common to every kind before the report: false once the pass
// has done its work, true when the report is due.
bool beforeReport(hwm* h, const TestKind& t, uint32_t M, const std::function<void()>& setUp,
                  const std::function<void()>& position, const std::function<void()>& clear, bool secondClear) {
  // States 0 to 2 take one call each; from 3 on, s doubles as the wait counter. Reports send s
  // back to 1 for another measurement, which skips setUp, or to 0 at the end.
  link_test_state& st = h->tests_state[t.kind];
  switch (st.s) {
    case 0:
      setUp();
      st.first = 1;
      st.s = 1;
      return false;
    case 1:
      configureRecords(h, t, M, st.first != 0);
      if (M > 15) position();
      // Only when a new offset starts; further eye positions at the same offset keep the routing.
      // The counters are cleared on the next call, so errors caused by the switch are not counted.
      if (t.kind == TEST_UNDI && st.first) programPattern(h, testValue(h, TEST_UNDI, "xpt_offset"));
      st.first = 0;
      st.s = 2;
      return false;
    case 2:
      clear();
      st.s = 3;
      return false;
    default:
      // Counts calls, not time. With step_sec 1, s runs from 3 to 60, which is 58 waiting calls,
      // and the report comes at 61. With 0 it comes at once, without the second clear.
      if (st.s <= 60 * int64_t(testValue(h, t.kind, "step_sec"))) {
        if (st.s == 3 && secondClear) clear();
        ++st.s;
        return false;
      }
      return true;
  }
}

void stepFclOrC2c(hwm* h, const TestKind& t) {
  const uint32_t M = modeWord(h, t.kind);
  link_test_state& st = h->tests_state[t.kind];
  // Rewinding s makes the next nonzero mode start with the full setup.
  if ((M & 15) == 0) {
    st.s = 0;
    return;
  }
  // The low four bits are the link mode, the rest the eye mode: 0x12 gives S = 2 and E = 1. As it
  // differs from kFileMode, its error results go to standard output, while the eye text still goes
  // to a file.
  const int S = static_cast<int>(M & 15), E = static_cast<int>(M >> 4);
  const bool fcl = t.kind == TEST_FCL;
  const uint32_t all = kSelAll;
  auto setMode = [&](int mode) {
    if (fcl) {
      fcl_set_mode(h, all, all, mode);
    } else {
      log_msg(6, "do_c2c_set_mode\n");
      c2c_set_mode(h, all, all, mode);
    }
  };
  auto enable = [&](int e) {
    if (fcl) {
      eye_enable_fcl(h, all, all, e);
    } else {
      log_msg(6, "do_c2c_set_eyeq\n");
      eye_enable_c2c(h, all, all, e);
    }
  };
  const bool report = beforeReport(
      h, t, M,
      [&] {
        setMode(S);
        enable(E);
      },
      [&] {
        log_msg(6, fcl ? "do_fcl_set_eyeq_phase\n" : "do_c2c_set_eyeq_phase\n");
        if (fcl)
          eye_position_fcl(h, all, all);
        else
          eye_position_c2c(h, all, all);
      },
      [&] {
        if (fcl)
          fcl_err_reset(h, all, all);
        else
          c2c_err_reset(h, all, all);
      },
      false);
  if (!report) return;

  std::string text;
  const int failures = measureAndReport(h, t, text, [](Receiver&) {});
  const bool toFile = M == kFileMode;
  // Any set BIST bit selects the BIST file name; the message and the clearing below depend on this
  // kind's own bit.
  const char* resultPath = fcl ? (h->bist ? "/tmp/fcl_bist.txt" : "/tmp/fcl_ber_test.txt")
                               : (h->bist ? "/tmp/c2c_bist.txt" : "/tmp/c2c_ber_test.txt");
  emit(resultPath, toFile, text);
  if (h->bist & t.bistBit) {
    if (fcl)
      log_msg(6, failures ? "Init FCL BIST done. FAIL.\n" : "Init FCL BIST done. PASS\n");
    else
      log_msg(6, failures ? "Init C2C BIST done. FAIL.\n" : "Init C2C BIST done. PASS\n");
    // Cleared after the first report whether it passed or failed, unlike the UNDI test, which
    // stays pending after a failure.
    h->bist &= ~t.bistBit;
  }
  // Plain file mode takes a single measurement, so it ends here whatever the records say.
  const int next = stepRecords(*t.records) | (M == kFileMode);
  if (next && M > 15) emit(fcl ? "/tmp/fcl_eye.txt" : "/tmp/c2c_eye.txt", true, eyeText(h, t));
  st.first = next;
  // More eye positions remain: state 1 moves the monitors and measures again, leaving link modes
  // as they are.
  if (!next) {
    st.s = 1;
    return;
  }
  setTestValue(h, t.kind, "mode", 0);
  setMode(0);
  enable(0);
  st.s = 0;
}

}  // namespace

bool link_eye_scan_requested(const hwm* h) {
  return (modeWord(h, TEST_UNDI) >> 4) != 0 || (modeWord(h, TEST_FCL) >> 4) != 0;
}

// Bit 0 of locked decides first: without lock the error count is not looked at, and the line shows
// the whole locked word. Returns 1 for a failure, so callers can count.
int ber_result_line(std::string& out, const char* name, uint32_t locked, uint32_t errors) {
  if (!(locked & 1u)) {
    out += str_format("%s.rx.prbs_locked = %d : FAIL \n", name, static_cast<int>(locked));
    return 1;
  }
  if (errors != 0) {
    out += str_format("%s.rx.prbs_error = %d : FAIL \n", name, static_cast<int>(errors));
    return 1;
  }
  out += str_format("%s.rx.prbs_error = %d : PASS \n", name, 0);
  return 0;
}

// Turns a source index into an input port of the main chip; -1, for an index outside the frame's
// range or the port map, ends up as no source on every output.
int xpt_test_source(const hwm* h, int x) {
  const hwm_frame& f = h->frame;
  static const int kLastSource[6] = {-1, 175, 319, 171, 191, 479};
  if (f.frame_type < 1 || f.frame_type > 5 || x < 0 || x > kLastSource[f.frame_type]) return -1;
  // On the 5-RU frame the controller's sources 160..171 reach the main chip over inter-chip ports,
  // so 160 maps to entry 144, as does lane 9's source 144. The 48-port chip's own pattern decides
  // which of the two is carried.
  const int entry = f.frame_type == 3 && x >= 160 ? x - 16 : x;
  if (!f.port_map_in || entry >= f.port_map_size) return -1;
  return static_cast<int>(f.port_map_in[entry]);
}

void xpt_pattern_diagonal(hwm* h, int offset, int second) { xptPattern(h, true, offset, second); }
void xpt_pattern_one_to_all(hwm* h, int source, int second) { xptPattern(h, false, source, second); }

void eye_enable_undi(hwm* h, uint32_t flags, uint32_t mask, int e) {
  undiReceivers(h, link_selector_decode(flags, mask), [e](Receiver& r) { eyeEnable(r, e); });
}
void eye_enable_fcl(hwm* h, uint32_t flags, uint32_t mask, int e) {
  fclReceivers(h, link_selector_decode(flags, mask), [e](Receiver& r) { eyeEnable(r, e); });
}
void eye_enable_c2c(hwm* h, uint32_t flags, uint32_t mask, int e) {
  c2cReceivers(h, link_selector_decode(flags, mask), [e](Receiver& r) { eyeEnable(r, e); });
}
void eye_position_undi(hwm* h, uint32_t flags, uint32_t mask) {
  undiReceivers(h, link_selector_decode(flags, mask), [](Receiver& r) { eyePosition(r); });
}
void eye_position_fcl(hwm* h, uint32_t flags, uint32_t mask) {
  fclReceivers(h, link_selector_decode(flags, mask), [](Receiver& r) { eyePosition(r); });
}
void eye_position_c2c(hwm* h, uint32_t flags, uint32_t mask) {
  c2cReceivers(h, link_selector_decode(flags, mask), [](Receiver& r) { eyePosition(r); });
}

void link_test_undi_step(hwm* h) {
  const TestKind t = undiKind(h);
  const uint32_t M = modeWord(h, TEST_UNDI);
  link_test_state& st = h->tests_state[TEST_UNDI];
  if ((M & 15) == 0) {
    st.s = 0;
    return;
  }
  const int S = static_cast<int>(M & 15), E = static_cast<int>(M >> 4);
  const uint32_t all = kSelAll;
  const bool report = beforeReport(
      h, t, M,
      [&] {
        undi_set_mode(h, all, all, S);
        eye_enable_undi(h, all, all, E);
        setTestValue(h, TEST_UNDI, "xpt_offset", testValue(h, TEST_UNDI, "xpt_offset_lo"));
      },
      [&] { eye_position_undi(h, all, all); }, [&] { undi_err_reset(h, all, all); }, true);
  if (!report) return;

  const int offset = testValue(h, TEST_UNDI, "xpt_offset");
  const bool oneToAll = testValue(h, TEST_UNDI, "xpt_orientation") != 0;
  // Read once before reporting, because the code below changes h->bist.
  const bool bist = h->bist & kBistUndiPending;
  const std::string resultPath =
      bist ? "/tmp/undi_bist.txt"
           : str_format(oneToAll ? "/tmp/undi_one2all_ber_test_%03d.txt" : "/tmp/undi_diagonal_ber_test_%03d.txt",
                        offset);
  std::string text;
  const int failures = measureAndReport(h, t, text, [&](Receiver& r) {
    // A failing board link is held in reset; the next pass releases them all.
    if (bist && r.lane > 0) param_set_int(r.params->get("rx.reset"), 1);
  });
  emit(resultPath, M == kFileMode, text);
  if (bist) {
    // After a failure the pending bit stays set, so the next report is handled as BIST again; only
    // a report without failures clears it here.
    if (failures) {
      log_msg(6, "Init UNDI BIST done. FAIL, reseting\n");
      h->bist |= kBistUndiFailed;
    } else {
      log_msg(6, "Init UNDI BIST done. PASS\n");
      h->bist &= ~kBistUndiPending;
    }
  }
  st.s = 1;
  // Zero while eye positions remain, which keeps the offset and, through st.first, the routing and
  // scan position.
  const int next = stepRecords(h->eye_undi) | (M == kFileMode);
  if (next && M > 15)
    emit(str_format(oneToAll ? "/tmp/undi_one2all_%03d.txt" : "/tmp/undi_diagonal_%03d.txt", offset), true,
         eyeText(h, t));
  // Widened to 64 bits so that stepping past an offset of 2147483647 still compares as greater
  // than the upper limit instead of overflowing.
  int64_t advanced = int64_t(offset) + next;
  // In file mode with limits 0 and 2, offsets 0, 1 and 2 are measured and 3 ends the run. A lower
  // limit above the upper one still gives one measurement.
  if (advanced > testValue(h, TEST_UNDI, "xpt_offset_hi")) {
    advanced = testValue(h, TEST_UNDI, "xpt_offset_lo");
    setTestValue(h, TEST_UNDI, "mode", 0);
    undi_set_mode(h, all, all, 0);
    eye_enable_undi(h, all, all, 0);
    st.s = 0;
  }
  setTestValue(h, TEST_UNDI, "xpt_offset", static_cast<int>(std::clamp<int64_t>(advanced, INT32_MIN, INT32_MAX)));
  st.first = next;
}

void link_test_fcl_step(hwm* h) { stepFclOrC2c(h, fclKind(h)); }
void link_test_c2c_step(hwm* h) { stepFclOrC2c(h, c2cKind(h)); }
