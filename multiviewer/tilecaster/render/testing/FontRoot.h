#pragma once
// A scratch root whose font folder holds the Bitstream Vera fonts, as the
// frame has them; render_init() is run against it.
#include <unistd.h>

#include <string>

#include "multiviewer/tilecaster/render/TextRender.h"
#include "platform/testing/ScratchRoot.h"

namespace mvrender::testing {

inline constexpr const char* kHostVeraDir = "/usr/share/fonts/truetype/ttf-bitstream-vera";

class FontRoot {
 public:
  explicit FontRoot(bool withFonts = true) {
    if (withFonts) {
      zorvix::testkit::makeDirs(root_.path("/usr/share/fonts"));
      ok_ = ::symlink(kHostVeraDir, root_.path(kFontDir).c_str()) == 0 &&
            ::access((std::string(kHostVeraDir) + "/Vera.ttf").c_str(), R_OK) == 0;
    }
    render_init();
  }
  ~FontRoot() { render_init(); }
  // False when the host lacks the fonts (scripts/install-deps installs them).
  bool ok() const { return ok_; }
  const zorvix::testkit::ScratchRoot& root() const { return root_; }

 private:
  zorvix::testkit::ScratchRoot root_;
  bool ok_ = false;
};

}  // namespace mvrender::testing
