#pragma once
// The card's hardware model over a simulated frame's register window and the
// device access's recording bottom: a frame of a kind with boards on its
// lanes, the link parameters registered, hub lines handed to the store.
#include <gtest/gtest.h>
#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/linkengine/Hwm.h"
#include "multiviewer/linkengine/LinkParams.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"

namespace linkenginetest {

using zorvix::cardtest::RecordingLink;
using zorvix::cardtest::Transfer;
using zorvix::sim::FrameKind;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

constexpr uint32_t kHdBnc = 0x10B1, kIpBoard = 0x60A7, kNsIo = 0x10B3, kOverlay = 0xA174;

class CardModel : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("hwmtest", 0, LOG_LOCAL6, 7);
    param_set_current_slot(kLinkParamSlot);
  }
  void TearDown() override {
    uio_close();
    param_store_reset();
  }

  // A frame of `kind` with boards of the given ids on lanes 1, 2, ...
  // (0: none on that lane).
  void frame(FrameKind kind, std::vector<uint32_t> ids = {}) {
    uio_close();
    zorvix::sim::FrameLayoutOptions options;
    options.frame = kind;
    zorvix::sim::layOutFrame(root.dir(), options);
    ASSERT_EQ(uio_open(), 0);
    uint32_t present = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == 0) continue;
      const int lane = static_cast<int>(i) + 1;
      present |= 1u << lane;
      link.regs[{lane, 0, 0, 0}] = ids[i] << 16 | 1;
    }
    uio_write_reg(56, present);
    model = std::make_unique<hwm>();
    hwm_init_frame(model.get(), 0);
    param_set_current_slot(kLinkParamSlot);
  }
  void registered() { register_link_params(model.get()); }

  static int value(const std::string& name) {
    core_param* p = param_find(name.c_str());
    EXPECT_NE(p, nullptr) << name;
    return p ? p->value : -999;
  }
  static bool exists(const std::string& name) { return param_find(name.c_str()) != nullptr; }
  static void hub(const std::string& line) {
    std::string text = line;
    parse_cb(nullptr, text.data(), static_cast<int>(text.size()));
  }
  std::vector<uint32_t> writesTo(int blk, int addr) const {
    std::vector<uint32_t> out;
    for (const Transfer& t : link.writes())
      if (t.blk == blk && t.addr == addr) out.insert(out.end(), t.words.begin(), t.words.end());
    return out;
  }

  // A status register of an FPGA's status block, as four equal samples.
  void status(int lane, int dev, int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) link.regs[{lane, dev, 4, offset + i}] = value;
  }
  // Command lists written to the reconfiguration engines of `lane`.
  std::vector<Transfer> engineLists(int lane) const {
    std::vector<Transfer> out;
    for (const Transfer& t : link.writes())
      if (t.link == lane && t.blk >= 10 && t.blk <= 21 && t.addr == 0) out.push_back(t);
    return out;
  }

  ScratchRoot root;
  LogCapture log;
  RecordingLink link;
  std::unique_ptr<hwm> model;
};

}  // namespace linkenginetest
