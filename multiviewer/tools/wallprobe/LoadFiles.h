#pragma once
// Loads described by files: register writes and DDR loads from a JSON array
// of {"slot", "dev", "blk", "addr", "data"} objects, register writes replayed
// from a dump file of "lane dev blk 0xADDR 0xVALUE" lines, and the converter
// of a list of 20-bit words into such a JSON load file.
//
// An element or line that does not hold what a write needs (a field missing
// or of the wrong type, a device, block or register outside what the link can
// name, an empty data list) is refused before anything is sent: it counts as
// a failure and writes nothing.
#include <cstdio>
#include <string>

enum class LoadMode { kRegister, kDdr };

struct LoadCounts {
  int success = 0;
  int failure = 0;
  int refused = 0;  // of the failures, elements or lines refused unsent
};

// A JSON load file (`laneOverride` >= 0 replaces every element's "slot").
// The exit status: 1 when the file cannot be read, else 0.
int json_load_file(const char* path, LoadMode mode, int laneOverride, LoadCounts* counts = nullptr);
// The same for the file's text.
int json_load_text(const std::string& text, LoadMode mode, int laneOverride, LoadCounts* counts = nullptr);
// A register dump file; the exit status (1 when it cannot be opened).
int dump_replay(const char* path, LoadCounts* counts = nullptr);
int dump_replay_stream(FILE* in, LoadCounts* counts = nullptr);
// 20-bit words (hexadecimal lines) packed three to two 32-bit words into a
// JSON load file; the exit status.
int b20to32(const char* inPath, const char* outPath);
