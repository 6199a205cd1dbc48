#pragma once
// The listener's side of the board's report: lines of a key, "=" and a value,
// each batch closed by APPLY. Values received since the last APPLY are held
// beside the stored ones; APPLY commits them when anything differs and says
// what the caller has to do to the files and the network. No I/O here.
#include <optional>
#include <string>
#include <string_view>

#include "tools/fcbcmd/FcbDetails.h"

namespace zorvix::fcb {

class FcbSession {
 public:
  // What an APPLY asks for.
  struct Apply {
    bool hvkiMarker = false;  // the control-mode marker file should exist
    bool write = false;       // the details file becomes `details`
    std::string details;
    bool runScript = false;   // the version or VLAN mode changed
  };

  // `stored`: the details file's values (empty when there is none).
  explicit FcbSession(FcbRecord stored);

  // One line from the board (at most kMaxLine bytes; the newline optional):
  // an APPLY's actions, nothing for any other line.
  std::optional<Apply> handle(std::string_view line);

  const FcbRecord& stored() const { return stored_; }

 private:
  void resetRound();

  FcbRecord stored_;
  FcbRecord received_;
  bool changed_ = false;
  bool runScript_ = false;
  bool versionSeen_ = false;
  bool vlanSeen_ = false;
};

}  // namespace zorvix::fcb
