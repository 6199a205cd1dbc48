#pragma once
// The virtual AUX bus of slot 0. A source routed to virt-out[n] becomes the
// source of virt-in[n]; every physical output routed from virt-in[n] follows
// whatever virt-out[n] gets, now and after later changes, until a physical
// take onto it (or a link to another virtual input) ends the following.
//
// No hardware carries these ports: the SDI takes of the router device come
// here first (handleSDIPortSwitch) and only physical pairs reach the frame,
// through `apply` (the frame's take, then the multiviewer's). The frame keeps
// the virtual-output sources and the follower tables; this object keeps its
// own copy of the sources for vpauxout.txt and writes both files on every
// change (VpauxFiles.h). Everything runs on the bus queue thread or in the
// manager's constructor: there is no lock here.
//
// Results are nonzero when the pair counts as applied. A pair is refused,
// changing no table and no file, when both ports are virtual, when a
// virtual port is not one of the frame's (slot 0, index 1-64, a frame with a
// "flex" slot; a virt-out routed as an input or a virt-in as an output), when
// a text could not be kept in the files, or when the take onto a physical
// output failed.
#include <functional>
#include <map>
#include <string>

#include "zorvixrouter/boards/PortAddress.h"
#include "zorvixrouter/frame/ZorvixFrame.h"

namespace zorvix::router {

class VirtualAuxPorts {
 public:
  using PortAddress = boards::PortAddress;
  // An SDI crosspoint onto a physical output; nonzero when applied.
  using SdiApply = std::function<int(const PortAddress& output, const PortAddress& input)>;

  VirtualAuxPorts(frame::ZorvixFrame& frame, SdiApply apply);

  // The manager's own connection point: a virtual input whose virtual output
  // never had a source routes "<name>.slot0.disconnect.sdi.ch1".
  void setOwnPointName(const std::string& name);

  int handleSDIPortSwitch(const PortAddress& output, const PortAddress& input);
  int handleVPAUXOutSwitch(const PortAddress& virtualOutput, const PortAddress& input);
  int handleVPAUXInSwitch(const PortAddress& output, const PortAddress& virtualInput);
  int updateVPAUXInPorts(const std::string& virtualInput, const PortAddress& source);
  // 1 with `resolved` the source of the paired virtual output when `input` is
  // virtual, else 0 with `resolved` a copy of `input`.
  int getVPAUXInput(const PortAddress& input, PortAddress& resolved);

  // Start-up, vpauxout.txt first: missing files leave the tables empty.
  void readVpauxOut();
  void readVpauxIn();
  // A file that cannot be replaced is logged and the old one stays.
  void writeVpauxOut();
  void writeVpauxIn();

  const std::map<std::string, std::string>& persistedSources() const { return persisted_; }

 private:
  bool isFrameVirtualPort(const PortAddress& port, const char* type) const;
  // The paired port's text: virt-in in the device form (with `device`),
  // virt-out in the output form.
  std::string pairedText(const PortAddress& port, const char* type, const char* device) const;
  int applySdi(const PortAddress& output, const PortAddress& input);

  frame::ZorvixFrame& frame_;
  SdiApply apply_;
  std::string disconnectSource_;
  std::map<std::string, std::string> persisted_;
};

}  // namespace zorvix::router
