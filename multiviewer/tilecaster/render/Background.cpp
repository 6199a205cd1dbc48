#include "multiviewer/tilecaster/render/Background.h"

#include <Imlib2.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/PixelFormat.h"
#include "multiviewer/tilecaster/render/TextRender.h"
#include "platform/Paths.h"

namespace mvrender {

namespace {

// The picture named `graphic`, or none (the plain colour then) when the
// name is no plain file name or the file is missing, a link or unloadable.
Image loadPicture(const std::string& graphic, const char* directory) {
  if (graphic.empty() || graphic == "none" || !isPlainPathComponent(graphic)) return nullptr;
  const std::string path = zorvix::rootedPath(std::string(directory) + graphic);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Imlib2 takes the descriptor and closes it.
  return Image(imlib_load_image_fd(fd, path.c_str()));
}

}  // namespace

mv_index_map build_pip_map(const mv_layout& layout, int inset) {
  mv_index_map map;
  index_map_init(&map, layout.width, layout.height, kBackgroundIndex);
  for (const mv_pip& p : layout.pips)
    fill_rect(&map, p.x + inset, p.y + inset, p.width - 2 * inset, p.height - 2 * inset,
              static_cast<uint32_t>(p.display_num) & 0x3FF);
  return map;
}

std::vector<uint32_t> background_pixels(const mv_layout& layout, const char* directory) {
  const int W = layout.width, H = layout.height;
  imlib_context_set_anti_alias(0);
  imlib_context_set_blend(0);
  Image picture = loadPicture(layout.graphic, directory);
  if (picture) {
    const int w = image_width(picture), h = image_height(picture);
    if (w != W || h != H) {
      log_msg(LOG_ERR, "%s %s line %i: incorrect size(%d,%d). Resizing to (%d,%d)\n", "mv_bkgd_engine",
              "retrieve_bkgd_info", __LINE__, w, h, W, H);
      imlib_context_set_image(picture.get());
      Image scaled(imlib_create_cropped_scaled_image(0, 0, w, h, W, H));
      if (!scaled) throw std::runtime_error("Unsupported or unknown image format");
      picture = std::move(scaled);
    }
  } else {
    picture = Image(imlib_create_image(std::max(W, 1), std::max(H, 1)));
    if (!picture) throw std::runtime_error("Imlib returned NULL");
    imlib_context_set_image(picture.get());
    imlib_context_set_color(layout.bg_red, layout.bg_green, layout.bg_blue, layout.bg_alpha);
    imlib_image_fill_rectangle(0, 0, std::max(W, 1), std::max(H, 1));
  }
  imlib_context_set_image(picture.get());
  imlib_image_set_has_alpha(0);
  const uint32_t* data = imlib_image_get_data_for_reading_only();
  std::vector<uint32_t> pixels(static_cast<size_t>(std::max(W, 0)) * static_cast<size_t>(std::max(H, 0)));
  if (data && !pixels.empty()) std::copy(data, data + pixels.size(), pixels.begin());
  for (uint32_t& p : pixels) p |= 0xFF000000u;
  return pixels;
}

int retrieve_bkgd_info(mv_layout* layout, int inset, const char* directory) {
  std::vector<uint32_t> pixels;
  try {
    pixels = background_pixels(*layout, directory);
  } catch (const std::exception& e) {
    log_msg(LOG_ERR, "Error loading background image: %s", e.what());
    return 1;
  }
  layout->pip_map = getRLEBitmap(build_pip_map(*layout, inset), kRunMaxLabels);
  const std::vector<uint32_t> under = rle_extract(pixels, layout->pip_map, kBackgroundIndex);
  layout->bkgd_stream = argb_to_v210(under.data(), static_cast<int>(under.size()), 1);
  layout->bkgd_stream.resize((layout->bkgd_stream.size() + 1023) / 1024 * 1024, 0);
  return 0;
}

int multiple_of_48(int n) { return n % 24 == 0 && (n / 24) % 2 == 0 ? 0 : -1; }

}  // namespace mvrender
