/*
 * Initialises a link on first need, returning 0 at once when the context already marks it
 * initialised.
 */
#include "link/QSLIDaemon/LinkInit.h"

#include <cerrno>
#include <cstdio>

namespace qsliq {

int ensureLinkInitialized(qsliusr_context* ctx, int link) {
  if (!ctx || link < 0 || link >= kQsliLinks) return -ENODEV;
  if (ctx->linkInitialized[link]) return 0;
  const int rv = qlsiusr_link_initialize(ctx, link);
  if (rv == 0) return 0;
  printf("link INIT FAILED link[%d]  ERR=%d\n", link, rv);
  // Callers get one code for each failure; the driver's own goes only into the printed line.
  return -ENODEV;
}

}  // namespace qsliq
