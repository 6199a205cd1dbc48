#pragma once
// What a head shows behind its PiPs: the PiP map (a raster-sized run stream
// in which each PiP's rectangle carries its display number and the rest the
// background index 126) and the background stream (the pixels of the
// picture, or of the plain colour, under the background runs, as v210).
//
// The picture is the layout's "graphic" in the backgrounds folder. A name
// that is not one plain path component, a missing file and a symbolic link
// all give the plain colour; no link is followed.
#include <cstdint>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/render/Layout.h"
#include "multiviewer/tilecaster/render/RleBitmap.h"

namespace mvrender {

inline constexpr const char* kBackgroundDir = "/zelk/img/layout_backgrounds/";
constexpr uint32_t kBackgroundIndex = 126;

// The index map: 126, each PiP's rectangle (shrunk by `inset` on every side)
// its display number.
mv_index_map build_pip_map(const mv_layout& layout, int inset);
// The raster's ARGB pixels: the picture (scaled to the raster when its size
// differs, logged) or the plain background colour. Throws
// std::runtime_error with the reason when no picture can be made.
std::vector<uint32_t> background_pixels(const mv_layout& layout, const char* directory = kBackgroundDir);
// Fills the layout's PiP map and background streams: 0, or 1 (logged) when
// no picture could be made. `inset` is the applied border width when the
// applied overlap is 1, else 0.
int retrieve_bkgd_info(mv_layout* layout, int inset, const char* directory = kBackgroundDir);
// 0 when n is a multiple of 48, else -1.
int multiple_of_48(int n);

}  // namespace mvrender
