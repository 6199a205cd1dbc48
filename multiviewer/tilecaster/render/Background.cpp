#include "multiviewer/tilecaster/render/Background.h"

#include <Imlib2.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/PixelFormat.h"
#include "multiviewer/tilecaster/render/TextRender.h"
#include "platform/Paths.h"

namespace mvrender {

namespace {

using Pixels = std::shared_ptr<const std::vector<uint32_t>>;

// What a raster's pixels were made from: the picture file's bytes (a file
// rewritten in place is seen however coarse its time stamps) or the plain
// colour.
struct PixelSource {
  std::string path;
  std::string bytes;
  uint32_t colour = 0;
  int width = 0, height = 0;

  bool operator==(const PixelSource& o) const {
    return width == o.width && height == o.height && colour == o.colour && path == o.path && bytes == o.bytes;
  }
};

bool readAll(int fd, std::string* bytes) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return ::lseek(fd, 0, SEEK_SET) == 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes->append(chunk, static_cast<size_t>(n));
  }
}

struct CachedPixels {
  PixelSource source;
  int picture_width = 0, picture_height = 0;  // before scaling; 0 for the plain colour
  Pixels pixels;
};

// Layouts alternate on a head, mostly over the same few backgrounds: loading
// and scaling a picture costs far more than the rest of a layout's build,
// so the last few rasters are kept.
constexpr size_t kCachedRasters = 2;
std::mutex gCacheLock;
std::vector<CachedPixels> gCache;  // most recent first

void logScaled(int w, int h, int W, int H) {
  log_msg(LOG_ERR, "%s %s line %i: incorrect size(%d,%d). Resizing to (%d,%d)\n", "mv_bkgd_engine",
          "retrieve_bkgd_info", __LINE__, w, h, W, H);
}

// The picture named `graphic` opened for reading, or -1 (the plain colour
// then) when the name is no plain file name or the file is missing, a link
// or no regular file.
int openPicture(const std::string& graphic, const char* directory, std::string* path, struct stat* st) {
  if (graphic.empty() || graphic == "none" || !isPlainPathComponent(graphic)) return -1;
  *path = zorvix::rootedPath(std::string(directory) + graphic);
  const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loads (taking `fd`, -1 for the plain colour) and scales the raster.
CachedPixels makePixels(const mv_layout& layout, int fd, const std::string& path) {
  const int W = layout.width, H = layout.height;
  CachedPixels made;
  imlib_context_set_anti_alias(0);
  imlib_context_set_blend(0);
  // Imlib2 takes the descriptor and closes it; an unloadable file gives the
  // plain colour.
  Image picture = fd >= 0 ? Image(imlib_load_image_fd(fd, path.c_str())) : nullptr;
  if (picture) {
    const int w = image_width(picture), h = image_height(picture);
    made.picture_width = w;
    made.picture_height = h;
    if (w != W || h != H) {
      logScaled(w, h, W, H);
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
  auto pixels = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(std::max(W, 0)) *
                                                        static_cast<size_t>(std::max(H, 0)));
  if (data && !pixels->empty()) std::copy(data, data + pixels->size(), pixels->begin());
  for (uint32_t& p : *pixels) p |= 0xFF000000u;
  made.pixels = std::move(pixels);
  return made;
}

Pixels rasterPixels(const mv_layout& layout, const char* directory) {
  PixelSource source;
  source.width = layout.width;
  source.height = layout.height;
  struct stat st {};
  int fd = openPicture(layout.graphic, directory, &source.path, &st);
  // An unreadable picture gives the plain colour, as an unloadable one does.
  if (fd >= 0 && !readAll(fd, &source.bytes)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    source.path.clear();
    source.bytes.clear();
  }
  // The colour matters for the plain raster only, and for a picture that
  // fails to load.
  source.colour = static_cast<uint32_t>(layout.bg_red & 0xFF) << 24 | static_cast<uint32_t>(layout.bg_green & 0xFF) << 16 |
                  static_cast<uint32_t>(layout.bg_blue & 0xFF) << 8 | static_cast<uint32_t>(layout.bg_alpha & 0xFF);
  std::lock_guard<std::mutex> lock(gCacheLock);
  for (size_t i = 0; i < gCache.size(); ++i) {
    if (!(gCache[i].source == source)) continue;
    if (fd >= 0) ::close(fd);
    std::rotate(gCache.begin(), gCache.begin() + static_cast<ptrdiff_t>(i), gCache.begin() + static_cast<ptrdiff_t>(i) + 1);
    const CachedPixels& hit = gCache.front();
    if (hit.picture_width > 0 && (hit.picture_width != source.width || hit.picture_height != source.height))
      logScaled(hit.picture_width, hit.picture_height, source.width, source.height);
    return hit.pixels;
  }
  CachedPixels made = makePixels(layout, fd, source.path);
  made.source = std::move(source);
  gCache.insert(gCache.begin(), std::move(made));
  if (gCache.size() > kCachedRasters) gCache.resize(kCachedRasters);
  return gCache.front().pixels;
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
  return *rasterPixels(layout, directory);
}

int retrieve_bkgd_info(mv_layout* layout, int inset, const char* directory) {
  Pixels pixels;
  try {
    pixels = rasterPixels(*layout, directory);
  } catch (const std::exception& e) {
    log_msg(LOG_ERR, "Error loading background image: %s\n", log_text(e.what()).c_str());
    return 1;
  }
  layout->pip_map = getRLEBitmap(build_pip_map(*layout, inset), kRunMaxLabels);
  const std::vector<uint32_t> under = rle_extract(*pixels, layout->pip_map, kBackgroundIndex);
  layout->bkgd_stream = argb_to_v210(under.data(), static_cast<int>(under.size()), 1);
  layout->bkgd_stream.resize((layout->bkgd_stream.size() + 1023) / 1024 * 1024, 0);
  return 0;
}

int multiple_of_48(int n) { return n % 24 == 0 && (n / 24) % 2 == 0 ? 0 : -1; }

}  // namespace mvrender
