/*
 * Holds the settings of four filter bands and turns each into hardware coefficient buffers.
 * Settings arrive from JSON, a SET or setBand, and storing them designs nothing: coefficients
 * change when designBand or designBandUnlessFlat is called afterwards. A design runs
 * IIRFilterDesigner once per band and copies its sections into one buffer per port, which the
 * queue then owns.
 */
#include "zorvixrouter/mixer/Equalizer.h"

#include <cmath>

#include "common/util/Utilities.h"
#include "zorvixrouter/mixer/IIRFilterDesigner.h"
#include "zorvixrouter/mixer/MixerJson.h"

namespace zorvix::mixer {

namespace {

struct BandDefault {
  const char* name;
  double frequency;
  double qvalue;
};
// The shelves carry a Q of 0 because the designer reads Q for band filters alone.
constexpr BandDefault kDefaults[Equalizer::kBands] = {
    {"Low Shelf", 75, 0}, {"Mid Shelf 1", 500, 1.4}, {"Mid Shelf 2", 1500, 1.4}, {"High Shelf", 7500, 0}};
constexpr double kMidQ = 1.4;

// Looks up by the stored name, not by band index, and a load can replace that name. Any name but
// the first three gets 7500.
double defaultFrequency(const std::string& name) {
  if (name == "Low Shelf") return 75;
  if (name == "Mid Shelf 1") return 500;
  if (name == "Mid Shelf 2") return 1500;
  return 7500;
}

IIRFilterDesigner::Mode modeOfBand(int band) {
  if (band == 0) return IIRFilterDesigner::kLowShelf;
  if (band == 3) return IIRFilterDesigner::kHighShelf;
  return IIRFilterDesigner::kBand;
}

}  // namespace

Equalizer::Equalizer(router::ZorvixQSLIDirect* link, int channel) : Processor(link, channel) {
  for (int i = 0; i < kBands; ++i) {
    bands_[i].name = kDefaults[i].name;
    bands_[i].frequency = kDefaults[i].frequency;
    bands_[i].qvalue = kDefaults[i].qvalue;
  }
}

void Equalizer::setBand(int i, double gain, double frequency, double qvalue) {
  bands_[i].gain = gain;
  bands_[i].frequency = frequency;
  bands_[i].qvalue = qvalue;
}

// Elements match bands by position; an "id" is not consulted. Elements past the fourth are
// ignored, and bands without an element keep their settings. "enable" is read first, so it may
// have changed even when missing "bands" makes this return false.
bool Equalizer::loadFromJSON(const cJSON* object) {
  if (!cJSON_IsObject(object)) return false;
  loadFlag(object, "enable");
  const cJSON* bands = json::member(object, "bands");
  if (!bands) return false;
  int i = 0;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, bands) {
    if (i == kBands) break;
    Band& b = bands_[i++];
    b.name.clear();
    json::readString(element, "name", b.name);
    // Fields absent from the element end up as 0, not as the band's defaults.
    b.gain = b.frequency = b.qvalue = 0;
    json::readDouble(element, "gain", b.gain);
    json::readDouble(element, "frequency", b.frequency);
    json::readDouble(element, "qvalue", b.qvalue);
  }
  return true;
}

cJSON* Equalizer::toJSON(int mode) const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "enable", enabled());
  cJSON* bands = cJSON_AddArrayToObject(object, "bands");
  for (int i = 0; i < kBands; ++i) {
    const Band& b = bands_[i];
    cJSON* band = cJSON_CreateObject();
    cJSON_AddNumberToObject(band, "id", i + 1);
    cJSON_AddStringToObject(band, "name", b.name.c_str());
    cJSON_AddNumberToObject(band, "gain", b.gain);
    cJSON_AddNumberToObject(band, "frequency", b.frequency);
    cJSON_AddNumberToObject(band, "qvalue", b.qvalue);
    if (mode == 0) cJSON_AddNumberToObject(band, "clip", b.clip.load());
    cJSON_AddItemToArray(bands, band);
  }
  return object;
}

bool Equalizer::handleSet(const cJSON* item, const std::vector<std::string>& oidParts, const std::string& parameter) {
  const std::vector<std::string> pieces = splitString(parameter, '.');
  if (pieces.size() < 2) return false;
  const std::string& key = pieces[1];
  if (key == "enable") {
    bool on = false;
    // The flag is looked up under the full parameter ("eq.enable"), whereas the band fields below
    // use the bare key ("gain").
    return json::asBool(json::valueOf(item, parameter), on) && setBoolParam("enable", on);
  }
  if (key != "gain" && key != "frequency" && key != "qvalue") return false;
  const cJSON* value = json::valueOf(item, key);
  if (!cJSON_IsNumber(value)) return false;
  // The band comes from the oid: without one in 0..3 there is nothing to set.
  if (oidParts.size() < 8) return false;
  int band = -1;
  if (!parseLong(oidParts[7], band) || band < 0 || band >= kBands) return false;
  Band& b = bands_[band];
  // The reference lets one compare-and-store serve all three fields. The value is kept as given,
  // without a range check.
  double& field = key == "gain" ? b.gain : key == "frequency" ? b.frequency : b.qvalue;
  if (field == value->valuedouble) return false;
  field = value->valuedouble;
  return true;
}

bool Equalizer::designBand(int band, const std::vector<int>& ports, CoefficientQueue& queue) const {
  if (band < 0 || band >= kBands) return false;
  const Band& b = bands_[band];
  // One workspace per design: designs run on the bus thread and on the
  // full-write thread at the same time.
  IIRFilterDesigner designer(modeOfBand(band));
  // Decibels become an amplitude ratio: 6 dB gives 10^(6/20), about 1.995, and 0 dB gives 1.
  designer.design(std::pow(10.0f, float(b.gain) / 20.0f), float(b.frequency), float(b.qvalue));
  const int sections = designer.sections();
  for (int port : ports) {
    auto buffer = std::make_unique<CoefficientBuffer>();
    buffer->fill(0);
    (*buffer)[0] = uint32_t(port);
    (*buffer)[1] = uint32_t(band);
    (*buffer)[2] = uint32_t(sections);
    for (int s = 0; s < sections; ++s) {
      const IIRFilterDesigner::Section& section = designer.section(s);
      // Section 0 fills words 3 to 7 and section 1 words 8 to 12, well inside the 19-word buffer.
      // The leading coefficients aq[0] and bq[0] are 1 by construction and are not sent.
      uint32_t* words = buffer->data() + 3 + 5 * s;
      // The mask keeps 27 bits of two's complement, a range of -4 up to just under 4. For example
      // -1.5 is -25165824, sent as 0x6800000.
      words[0] = uint32_t(section.aq[1]) & 0x7FFFFFF;
      words[1] = uint32_t(section.aq[2]) & 0x7FFFFFF;
      words[2] = uint32_t(section.bq[1]) & 0x7FFFFFF;
      words[3] = uint32_t(section.bq[2]) & 0x7FFFFFF;
      words[4] = section.g;
    }
    // The buffer must not be null, as a null one would stop the writer; make_unique throws rather
    // than return null.
    queue.push(std::move(buffer));
  }
  return true;
}

bool Equalizer::designBandUnlessFlat(int band, const std::vector<int>& ports, CoefficientQueue& queue) {
  if (band < 0 || band >= kBands) return false;
  Band& b = bands_[band];
  // With gain 0 the designer's zeros coincide with its poles, so the filter has no effect on the
  // sound. A mid band with Q 2 is still designed, while one with Q 1.4 is skipped.
  if (b.gain == 0) {
    const bool midBand = b.name == "Mid Shelf 1" || b.name == "Mid Shelf 2";
    if (!midBand || b.qvalue == kMidQ) {
      // Changes the stored frequency, which is why this method is not const; a later toJSON
      // reports the default.
      b.frequency = defaultFrequency(b.name);
      return false;
    }
  }
  return designBand(band, ports, queue);
}

}  // namespace zorvix::mixer
