/*
 * Turns numeric codes into names by lookup in constant maps, and turns a format name into its line
 * structure. The code tables number their formats differently, so a code has to go to the function
 * for its own source: 148 is "720p 23.98" as a detector code but "720p 24" as a reference code.
 * The names link the two steps, since a name returned for a format code can be passed to
 * getFormatGeometry, which matches it by exact spelling. The maps are local statics, built on the
 * first call of their function and const from then on.
 */
#include "zorvixrouter/deviceinfo/VideoFormatTables.h"

#include <map>

namespace zorvix::deviceinfo {

namespace {

// Both branches yield a C string from which the result is built, so the caller gets its own copy
// and `fallback` must not be null.
std::string lookup(const std::map<uint32_t, const char*>& table, uint32_t code, const char* fallback) {
  auto it = table.find(code);
  return it == table.end() ? fallback : it->second;
}

}  // namespace

std::string getVideoFormatName(uint32_t code) {
  // A fractional-rate code is its whole-rate partner plus 128: 25 is "1080i 60" and 153 is "1080i
  // 59.94". No key has bit 6 set, so 89 (25 + 64) would come out as "Indeterminate".
  static const std::map<uint32_t, const char*> names = {
      {0, "No Signal"},        {1, "480i 60"},         {129, "480i 59.94"},     {8, "576i 50"},
      {20, "720p 24"},         {148, "720p 23.98"},    {16, "720p 25"},         {17, "720p 30"},
      {145, "720p 29.97"},     {18, "720p 50"},        {19, "720p 60"},         {147, "720p 59.94"},
      {24, "1080i 50"},        {25, "1080i 60"},       {153, "1080i 59.94"},    {28, "1080pSF 24"},
      {156, "1080pSF 23.98"},  {40, "1080p 50-B"},     {41, "1080p 60-B"},      {169, "1080p 59.94-B"},
      {36, "1080p 24"},        {164, "1080p 23.98"},   {32, "1080p 25"},        {33, "1080p 30"},
      {161, "1080p 29.97"},    {34, "1080p 50"},       {35, "1080p 60"},        {163, "1080p 59.94"},
      {52, "2160p 24"},        {180, "2160p 23.98"},   {48, "2160p 25"},        {49, "2160p 30"},
      {177, "2160p 29.97"},    {50, "2160p 50"},       {51, "2160p 60"},        {179, "2160p 59.94"},
  };
  return lookup(names, code, "Indeterminate");
}

std::string getSignalFormatName(uint32_t code) {
  // Adding 0x10 selects the fractional rate, as in 0x0C03 "1080p 60" and 0x0C13 "1080p 59.94"; the
  // two 480i codes share one name.
  static const std::map<uint32_t, const char*> names = {
      {0x0000, "480i 59.94"},    {0x0010, "480i 59.94"},     {0x0100, "576i"},
      {0x0401, "1080i 60"},      {0x0411, "1080i 59.94"},    {0x0402, "1080p 60-B"},
      {0x0412, "1080p 59.94-B"}, {0x0501, "1080i 50"},       {0x0502, "1080p 50-B"},
      {0x0601, "1080p 24"},      {0x0611, "1080p 23.98"},    {0x0701, "720p 60"},
      {0x0711, "720p 59.94"},    {0x0801, "720p 50"},        {0x0901, "720p 30"},
      {0x0911, "720p 29.97"},    {0x0A01, "720p 25"},        {0x0B01, "720p 24"},
      {0x0B11, "720p 23.98"},    {0x0C01, "1080p 30"},       {0x0C11, "1080p 29.97"},
      {0x0C03, "1080p 60"},      {0x0C13, "1080p 59.94"},    {0x0D01, "1080p 25"},
      {0x0D03, "1080p 50"},      {0x0E01, "1080pSF 24"},     {0x0E11, "1080pSF 23.98"},
      {0x1005, "2160p 24"},      {0x1015, "2160p 23.98"},    {0x1105, "2160p 30"},
      {0x1115, "2160p 29.97"},   {0x1107, "2160p 60"},       {0x1117, "2160p 59.94"},
      {0x1205, "2160p 25"},      {0x1207, "2160p 50"},       {0xFFFF, "No Signal"},
  };
  return lookup(names, code, "Indeterminate");
}

std::string getReferenceFormatName(uint32_t code) {
  // Where both rates are listed, the fractional one lies 64 above the whole one (25 and 89), not
  // 128 as with the detector codes.
  static const std::map<uint32_t, const char*> names = {
      {0, "Unknown"},        {65, "480i 59.94"},   {8, "576i 50"},       {148, "720p 24"},
      {144, "720p 25"},      {145, "720p 30"},     {146, "720p 50"},     {147, "720p 60"},
      {24, "1080i 50"},      {25, "1080i 60"},     {28, "1080pSF 24"},   {164, "1080p 24"},
      {160, "1080p 25"},     {161, "1080p 30"},    {193, "480p 59.94"},  {136, "576p 50"},
      {212, "720p 23.98"},   {209, "720p 29.97"},  {211, "720p 59.94"},  {92, "1080pSF 23.98"},
      {89, "1080i 59.94"},   {228, "1080p 23.98"}, {225, "1080p 29.97"},
  };
  return lookup(names, code, "");
}

std::string getAudioSignalName(uint32_t code) {
  static const std::map<uint32_t, const char*> names = {
      {0, "PCM"}, {1, "Dolby"}, {2, "Dolby/PCM"}, {3, "OK"}, {0xFFFF, "No Signal"},
  };
  return lookup(names, code, "");
}

// A name from the code tables may have no geometry, "No Signal" for one, and then gives the
// default record.
VideoFormatInfo getFormatGeometry(const std::string& name) {
  struct Geometry {
    int32_t pixels;
    int32_t lines;
    bool interlace;
  };
  // The lambda runs once and returns the filled map, which lets `table` itself be const.
  static const std::map<std::string, Geometry> table = [] {
    std::map<std::string, Geometry> t;
    // Gives all the listed names one geometry; a name added twice would keep the later one.
    auto add = [&t](std::initializer_list<const char*> names, Geometry g) {
      for (const char* n : names) t[n] = g;
    };
    add({"480i 59.94"}, {858, 525, true});
    add({"480p 59.94"}, {858, 525, false});
    add({"576i 50", "576i"}, {864, 625, true});
    add({"576p 50"}, {864, 625, false});
    add({"720p 59.94", "720p 60"}, {1650, 750, false});
    add({"720p 50"}, {1980, 750, false});
    add({"1080i 59.94", "1080i 60"}, {2200, 1125, true});
    add({"1080i 50"}, {2640, 1125, true});
    // The counts include blanking: 1080p has 2200 samples by 1125 lines here, of which 1920 by
    // 1080 are picture. A fractional rate changes the clock, not the structure, so it shares the
    // entry.
    add({"1080p 59.94-B", "1080p 60-B", "1080p 59.94", "1080p 60", "1080p 30", "1080p 29.97"},
        {2200, 1125, false});
    add({"1080p 50-B", "1080p 50", "1080p 25"}, {2640, 1125, false});
    // A pSF format carries a progressive picture in two segments and is stored as not interlaced.
    add({"1080p 24", "1080p 23.98", "1080pSF 24", "1080pSF 23.98"}, {2750, 1125, false});
    // A 2160p format is carried as four 1080-line quadrants.
    add({"2160p 59.94", "2160p 60", "2160p 30", "2160p 29.97"}, {2200, 1125, false});
    add({"2160p 50", "2160p 25"}, {2640, 1125, false});
    add({"2160p 24", "2160p 23.98"}, {2750, 1125, false});
    return t;
  }();
  auto it = table.find(name);
  if (it == table.end()) return VideoFormatInfo();
  return VideoFormatInfo(name, it->second.pixels, it->second.lines, it->second.interlace);
}

}  // namespace zorvix::deviceinfo
