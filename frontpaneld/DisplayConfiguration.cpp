/*
 * Reads, writes and presets the panel's LED settings as JSON. Loading goes key by key: the helpers
 * change a member only when its value is acceptable, so one bad entry does not spoil the others.
 * The wave period takes a longer path, first forced into 32 unsigned bits and then rounded by
 * roundWavePeriod(). toJSON() writes the same keys that loadFromJSON() reads, so a renamed key has
 * to change in both.
 */
#include "frontpaneld/DisplayConfiguration.h"

#include <cmath>

namespace zorvix::frontpanel {
namespace {

// A whole number in [0, limit), or false.
bool smallCount(const cJSON* json, const char* key, int limit, int& out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, key);
  if (!cJSON_IsNumber(item)) return false;
  const double v = item->valuedouble;
  // The negated comparison also turns away NaN, which fails every comparison. With a limit of 4, 3
  // is taken while 4, -1 and 2.5 leave `out` as it was.
  if (!(v >= 0) || v >= limit || v != std::floor(v)) return false;
  out = static_cast<int>(v);
  return true;
}

void readColour(const cJSON* json, const char* key, RgbColour& out) {
  colourFromJSON(cJSON_GetObjectItemCaseSensitive(json, key), out);
}

}  // namespace

DisplayConfiguration::DisplayConfiguration(const std::string& directory)
    : AbstractJSONTopLevelContainer("displayConfiguration", directory) {}

uint32_t DisplayConfiguration::roundWavePeriod(uint32_t period) {
  // 1000 itself is not divided and ends as 60, while 45000 becomes 45 and then 30.
  if (period > 1000) period /= 1000;
  if (period >= 60) return 60;
  if (period <= 6) return period;
  // The steps must stay in falling order, because the first one that fits is returned. 14 gives
  // 12, and 7 to 9 fall through to 6.
  for (uint32_t step : {30u, 20u, 15u, 12u, 10u}) {
    if (period >= step) return step;
  }
  return 6;
}

int DisplayConfiguration::loadFromJSON(const cJSON* json) {
  // The only failure reported; a missing or refused key still ends in 0.
  if (!cJSON_IsObject(json)) return -1;
  readColour(json, "activeEthernetColor", activeEthernetColour_);
  readColour(json, "standbyEthernetColor", standbyEthernetColour_);
  readColour(json, "waveColor", waveColour_);
  readColour(json, "waveBreakerColor", waveBreakerColour_);
  readColour(json, "startingUpColor", startingUpColour_);
  const cJSON* period = cJSON_GetObjectItemCaseSensitive(json, "wavePeriod");
  if (cJSON_IsNumber(period) && !std::isnan(period->valuedouble)) {
    // Taken as unsigned, as the file's writers meant it: a negative number
    // wraps to a huge one and ends as 60.
    const double v = period->valuedouble;
    // Converting a double outside the target type's range is undefined, so both ends are clamped
    // first. -5 goes through int32_t to 4294967291, which rounds to 60.
    const uint32_t p = v >= 4294967295.0 ? 0xFFFFFFFFu
                       : v >= 0         ? static_cast<uint32_t>(v)
                                        : static_cast<uint32_t>(static_cast<int32_t>(std::max(v, -2147483648.0)));
    wavePeriod_ = roundWavePeriod(p);
  }
  smallCount(json, "waveLedIntensity", 4, waveLedIntensity_);
  smallCount(json, "waveLedSelect", 5, waveLedSelect_);
  return 0;
}

cJSON* DisplayConfiguration::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  // Null when cJSON cannot allocate. Otherwise the items added below belong to this object and are
  // freed with it.
  if (!json) return nullptr;
  cJSON_AddItemToObject(json, "activeEthernetColor", colourToJSON(activeEthernetColour_));
  cJSON_AddItemToObject(json, "standbyEthernetColor", colourToJSON(standbyEthernetColour_));
  cJSON_AddItemToObject(json, "waveColor", colourToJSON(waveColour_));
  cJSON_AddItemToObject(json, "waveBreakerColor", colourToJSON(waveBreakerColour_));
  cJSON_AddNumberToObject(json, "wavePeriod", wavePeriod_);
  cJSON_AddNumberToObject(json, "waveLedIntensity", waveLedIntensity_);
  cJSON_AddNumberToObject(json, "waveLedSelect", waveLedSelect_);
  cJSON_AddItemToObject(json, "startingUpColor", colourToJSON(startingUpColour_));
  return json;
}

void DisplayConfiguration::setDefaults() {
  // Differs from the member initialisers in the wave colour, the breaker colour and the period, 12
  // here against 10 there.
  activeEthernetColour_ = {0, 255, 255};
  standbyEthernetColour_ = {0, 4, 4};
  waveColour_ = {0, 200, 255};
  waveBreakerColour_ = {255, 255, 255};
  wavePeriod_ = 12;
  waveLedSelect_ = 1;
  startingUpColour_ = {200, 200, 0};
}

}  // namespace zorvix::frontpanel
