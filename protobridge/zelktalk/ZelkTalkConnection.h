#pragma once
// The protocol half of a ZelkTalk link: a controller sends short ASCII
// commands, each ended by CR LF, and is never answered.
//
//   XPT D:<dest> S:<source> I:<user id> [L:<levels>]   one take on "route"
//   GPI <salvo>                                        one salvo on "route"
//   TIMER <clock>:RUN|STOP|PAUSE|END                   SET "mv" "mvClock"
//
// XPT numbers are C integers (decimal, 0x hexadecimal, leading 0 octal),
// 1-based on the wire; L is a comma-separated list of levels and ranges
// "a-b" (all 64 levels when absent). GPI and TIMER numbers are decimal
// digits. A line holds at most 49 characters; a longer one is dropped up to
// its CR LF and the link goes on, so garbage and endless lines cost nothing
// but their bytes. Lines are cut the same however the bytes are split into
// chunks.
//
// The controller is never answered, so a take or salvo the route controller
// refuses, or that can get no answer, is only logged (see RouteAnswers).
//
// Everything here runs on the connection's receive thread; route-status
// changes are ignored.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protoframework/ThirdPartyConnectionPoint.h"

class ZelkTalkConnection : public ThirdPartyConnectionPoint {
 public:
  static constexpr const char* kType = "ZelkTalk";
  static constexpr size_t kBufferSize = 100;
  static constexpr size_t kMaxLine = 49;
  // Bounds of the bus numbers; the wire numbers are these plus 1.
  static constexpr long kMinDestination = 0, kMaxDestination = 16383;
  static constexpr long kMinLevel = 0, kMaxLevel = 63;
  static constexpr long kMinID = 0, kMaxID = 65535;
  // The route controller lets this user past every protect and lock; an
  // unauthenticated controller may not claim it.
  static constexpr long kUnrestrictedUserID = 65535;

  ZelkTalkConnection(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);

  // A ZelkTalk link has no device model.
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails&) override { return nullptr; }
  int getMaxLevels() override { return 0; }
  int getMaxDestinations() override { return 0; }
  // Logs the bytes, cuts them into lines and runs every complete one.
  void receive(const uint8_t* bytes, size_t length) override;
  // The protocol is one-way: controllers ask for nothing back.
  void statusChanged(const std::vector<RouteOperation>&) override {}

  void zelktalk_process_byte(const uint8_t* bytes, size_t length);
  // `line` is zero-terminated; `length` counts the terminator.
  void zelktalk_process_command(const char* line, size_t length);
  void handleXpt(const char* line);
  void handle_gpi_req(int salvo);
  // `state`: 1 run, 2 stop, 3 pause, 4 end.
  void handle_timer_req(int clock, int state);
  // A take of `source` to `destination` (both 1-based) on the 1-based
  // levels; nothing is sent for an empty list.
  void sendXpt(long destination, long source, const std::vector<long>& levels, long userID);

 private:
  // Ends the line whose CR LF has just arrived.
  void endLine();

  char line_[kBufferSize];
  size_t stored_ = 0;      // bytes of the current line kept in line_
  size_t lineLength_ = 0;  // bytes of the current line, kept or not
  bool lastWasCR_ = false;
  bool skipLF_ = false;    // LFs right after a CR LF belong to no line
};
