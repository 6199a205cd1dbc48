#pragma once
// Colour arithmetic of the head controller: 8-bit ARGB colours and images
// into the 10-bit Y'CbCr word formats a head's FPGA reads, and back.
//
// 10-bit components: Y (64 black .. 940 white), Cb and Cr (512 neutral), K
// (key: 64 transparent .. 940 opaque). Colours are 0xAARRGGBB unless said.
// Everything is integer arithmetic and pure, except the one process-wide
// matrix switch that the inverse conversions read.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace mvrender {

struct YCbCr {
  int y, cb, cr;
};
struct Argb {
  int a, r, g, b;
};

// BT.709 (the start setting) or BT.601 for the inverse conversions.
void set_inverse_bt709(bool on);

Argb argb_split(uint32_t colour);
// Alpha ignored.
YCbCr argb_to_ycbcr(uint32_t colour);
int alpha_to_key(int alpha);
// 255 above 939, 0 at 64 and below, else rounded (k - 64) * 256 / 880.
int key_to_alpha(int key);

// a | b << 10 | c << 20, each taken to 10 bits.
uint32_t pack3(int a, int b, int c);
void unpack3(uint32_t word, int* a, int* b, int* c);

// Palette pixel pair: Cb | Y0 << 10 | K0 << 20, Cr | Y1 << 10 | K1 << 20
// with the pair's chroma averaged.
void pair_to_words(uint32_t p0, uint32_t p1, uint32_t out[2]);
// The last pixel of an odd row: its own chroma, second pixel black, key 0.
void single_to_words(uint32_t p, uint32_t out[2]);
// Rows of ARGB pixels into pair words (width rounded up to even, two words
// per pair).
std::vector<uint32_t> argb_to_pairs(const uint32_t* pixels, int width, int rows);
// The inverse; alpha from the key.
std::vector<uint32_t> pairs_to_argb(const uint32_t* words, int width, int rows);

// v210: six pixels into four words; a shorter last group of a row gives two
// (1-2 pixels), three (3-4) or four (5) words. The key is dropped.
std::vector<uint32_t> argb_to_v210(const uint32_t* pixels, int width, int rows);
// Number of v210 words of one row of `width` pixels.
int v210_row_words(int width);
std::vector<uint32_t> v210_to_argb(const uint32_t* words, int width, int rows);

uint32_t chroma_word(int r, int g, int b);        // Cb | Cr << 10
uint32_t colour_word(uint32_t argb);              // Cb | Y << 10 | Cr << 20
YCbCr ycbcr_from_words(uint32_t word);            // from a colour word
Argb ycbcr_to_rgb(int y, int cb, int cr);         // alpha 255, clamped

// Planar samples: luma (Y - 64) and chroma (C - 512, Cb and Cr alternating
// per sample as in 4:2:2), kPlanarLine samples per line.
constexpr int kPlanarLine = 1930;
constexpr int kPlanarMaxLines = 1086;
struct Planar {
  std::vector<int16_t> luma, chroma;  // lines * kPlanarLine each
  int samples = 0;                    // used samples per line
  int lines = 0;
};
Planar v210_to_planar(const uint32_t* words, int width, int rows);
std::vector<uint32_t> planar_to_v210(const Planar& planar);
std::vector<uint32_t> planar_to_rgb(const Planar& planar);
// Sample text: "%03x %03x" per sample, " # SOL %04d" on each line's first,
// lines padded to multiples of 24 samples with "fff fff # PAD".
void planar_dump(FILE* file, const Planar& planar);
// 0 on success with `planar` filled (samples of the first line, lines read).
int planar_load(Planar* planar, FILE* file);
// Cuts `text` at its first '#'; the remaining length.
int strip_comment(char* text);

}  // namespace mvrender
