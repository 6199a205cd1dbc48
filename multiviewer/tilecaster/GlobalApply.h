#pragma once
// The global display settings that reach the heads only through an apply
// (scaler sizes, borders, SD aspect, audio meter standard): the apply
// tells the router which heads it concerns, waits, blanks them,
// re-programs the ingress scalers and shows their layouts again; the
// cancel takes the pending values back.
#include <vector>

namespace tilecaster {

// The heads an apply concerns: even, present, showing a layout that uses
// scaler A or B, or scaler C when `scaler_c_too` (borders, SD aspect or
// audio meter standard changed).
std::vector<int> global_apply_heads(bool scaler_c_too);
// "cfg.def_glob_cfg_apply": the heads concerned, or none when nothing
// reached them.
std::vector<int> global_apply();
// "cfg.def_glob_cfg_cancel".
void global_cancel();

}  // namespace tilecaster
