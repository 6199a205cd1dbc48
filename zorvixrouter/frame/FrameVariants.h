#pragma once
// One frame class per frame size. Each takes its sizes, port maps and slot
// and lane numbering from the frame variant of its frame id; FR5 adds the
// second crosspoint (XPT2), and FR5 and FR12 send their crosspoints through
// the MicroBlaze mailbox when the processor is awake and mute the cable
// drivers of their boards.
#include <memory>

#include "zorvixrouter/frame/ZorvixFrame.h"
#include "common/mailbox/MicroBlazeMailbox.h"
#include "zorvixrouter/hardware/SdiXptPath.h"
#include "zorvixrouter/hardware/Xpt2Crosspoint.h"

namespace zorvix::frame {

// FR1 and NS1, chosen by the frame id.
class ZorvixFR1 : public ZorvixFrame {
 public:
  using ZorvixFrame::ZorvixFrame;
  bool init() override;
};

// FR2 and NS2, chosen by the frame id.
class ZorvixFR2 : public ZorvixFrame {
 public:
  using ZorvixFrame::ZorvixFrame;
  bool init() override;
};

// FR5 and FR12: the MicroBlaze path, board references, cable drivers.
class ZorvixLargeFrame : public ZorvixFrame {
 public:
  ZorvixLargeFrame(FrameParts parts, FrameSettings settings, mailbox::MailboxPageOpener opener);
  bool writeSDIXpts(uint32_t& mask, RegisterLook* look = nullptr) override;
  // The audio table and then this frame's own SDI path, one after the other.
  bool writeTables(uint32_t& mask, RegisterLook* look) override {
    if (look) look->read = false;
    mask = 0;
    return flushAudioXpt(true) && writeSDIXpts(mask, look);
  }
  void applyBoardReferences() override;
  void setCableDriverMute(const HeadOutputs& headOutputs, int input, int output, uint32_t cableDriverWord,
                          bool isMultiviewerOutput, const boards::PortAddress& outPort) override;

 protected:
  // FR5's input table for the processor; none on FR12.
  virtual std::vector<uint8_t> microBlazeTable() { return {}; }
  virtual bool loadsMicroBlazeTable() const { return false; }

  mailbox::MicroBlazeMailbox mailbox_;
  std::unique_ptr<router::SdiXptPath> path_;
};

class ZorvixFR5 : public ZorvixLargeFrame {
 public:
  explicit ZorvixFR5(FrameParts parts, FrameSettings settings = {},
                     mailbox::MailboxPageOpener opener = mailbox::openDevMemMailboxPage);
  bool init() override;
  int initXpt2Hardware() override;
  int isXpt2BoardPresent() override;
  void loadXpt2FromSRAM() override;
  void addXpt2SRAMBlock() override;
  void resetXpt2() override;
  void setXpt2(bool isFlexInput, int output, int input) override;
  uint32_t updateXpt2() override;
  void dumpXpt2Status(std::string& text) override;
  const router::Xpt2Crosspoint* xpt2() const { return xpt2_.get(); }

 protected:
  std::vector<uint8_t> microBlazeTable() override;
  bool loadsMicroBlazeTable() const override { return true; }
  void saveXpt2ToSRAM() override;

 private:
  std::unique_ptr<router::Xpt2Crosspoint> xpt2_;
  bool xpt2Held_ = false;  // a held take changed an entry
};

class ZorvixFR12 : public ZorvixLargeFrame {
 public:
  explicit ZorvixFR12(FrameParts parts, FrameSettings settings = {},
                      mailbox::MailboxPageOpener opener = mailbox::openDevMemMailboxPage);
  bool init() override;
};

// The frame class of a frame size (1, 2, 5, 12); null for another size,
// with "ZorvixManager(): Invalid frame size: %u" printed.
std::unique_ptr<ZorvixFrame> makeFrame(int frameSize, FrameParts parts, FrameSettings settings = {},
                                       mailbox::MailboxPageOpener opener = mailbox::openDevMemMailboxPage);

}  // namespace zorvix::frame
