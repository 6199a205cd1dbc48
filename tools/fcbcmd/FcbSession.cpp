#include "tools/fcbcmd/FcbSession.h"

#include <cstring>

namespace zorvix::fcb {

FcbSession::FcbSession(FcbRecord stored) : stored_(std::move(stored)) {
  // The network settings carry over from the file; the board restates the rest.
  received_[kIpAddress] = stored_[kIpAddress];
  received_[kNetmask] = stored_[kNetmask];
  received_[kGateway] = stored_[kGateway];
}

void FcbSession::resetRound() {
  changed_ = false;
  runScript_ = false;
  versionSeen_ = false;
  vlanSeen_ = false;
}

std::optional<FcbSession::Apply> FcbSession::handle(std::string_view line) {
  if (line.substr(0, 5) == "APPLY") {
    // A version or VLAN mode the board no longer reports has gone: that too
    // is a change the network has to follow.
    for (const auto& [seen, field] : {std::pair{vlanSeen_, kVlanMode}, std::pair{versionSeen_, kVersion}}) {
      if (!seen && !stored_[field].empty()) {
        changed_ = true;
        runScript_ = true;
      }
    }
    Apply apply;
    // The marker follows the control mode stored before this batch.
    apply.hvkiMarker = stored_[kControlMode] == "HVKI";
    if (!changed_) return apply;
    stored_ = received_;
    apply.write = true;
    apply.details = formatDetails(stored_);
    apply.runScript = runScript_;
    received_[kVersion].clear();
    received_[kVlanMode].clear();
    received_[kControlMode].clear();
    resetRound();
    return apply;
  }
  for (int f = 0; f < kFieldCount; ++f) {
    const char* key = kFieldKeys[f].line;
    const size_t length = std::strlen(key);
    if (line.substr(0, length) != key) continue;
    received_[f] = valueAfter(line, length);
    if (received_[f] != stored_[f]) {
      changed_ = true;
      if (f == kVersion || f == kVlanMode) runScript_ = true;
    }
    if (f == kVersion) versionSeen_ = true;
    if (f == kVlanMode) vlanSeen_ = true;
    break;
  }
  return std::nullopt;
}

}  // namespace zorvix::fcb
