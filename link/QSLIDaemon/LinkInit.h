#pragma once
// Initialises a link once per process: 0, or -19 when it cannot be (a link
// above 21, no context, or the module refused it).
#include "link/QSLIDaemon/qsliusr/qsliusr.h"

namespace qsliq {

int ensureLinkInitialized(qsliusr_context* ctx, int link);

}  // namespace qsliq
