/*
 * Holds the single control record that the other code reaches through an accessor, and can put it
 * back to its starting state.
 */
#include "multiviewer/tilecaster/Mvc.h"

#include "multiviewer/tilecaster/HeadBacklog.h"
#include "multiviewer/tilecaster/Tallies.h"

namespace tilecaster {

namespace {
mvc_record gMvc;
}  // namespace

mvc_record& mvc() { return gMvc; }

void mvc_reset() {
  // Compiled patterns own memory that the assignment below would lose, so they are freed first.
  for (int i = 0; i < kHubPatterns; ++i)
    if (gMvc.hub_pattern_ok[i]) ::regfree(&gMvc.hub_patterns[i]);
  if (gMvc.bus_head_pattern_ok) ::regfree(&gMvc.bus_head_pattern);
  gMvc = mvc_record{};
  forget_tally_records();
  for (int h = 0; h < kHeadCount; ++h) gMvc.first_layout[h] = h + 1;
  backlog_reset();
}

int applied_border_inset(const mv_globals& g) { return g.applied.border_overlap == 1 ? g.applied.border_width : 0; }

}  // namespace tilecaster
