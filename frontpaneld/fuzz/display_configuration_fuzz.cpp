// Display configuration files of any content: loading never fails to leave
// every value within what the panel accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/util/Utilities.h"
#include "frontpaneld/DisplayConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CJSONPtr json = parseCJSONPtr(std::string(reinterpret_cast<const char*>(data), size));
  zorvix::frontpanel::DisplayConfiguration configuration;
  // One configuration takes both loads, the wrapped object first and then the whole document, so
  // the checks below see values left by either.
  configuration.loadFromJSON(cJSON_GetObjectItem(json.get(), "displayConfiguration"));
  configuration.loadFromJSON(json.get());
  const uint32_t period = configuration.wavePeriod();
  // Besides 0, the accepted periods are the divisors of 60: 5 and 12 pass, 7 and 45 abort.
  const bool periodOk = period <= 6 || period == 10 || period == 12 || period == 15 || period == 20 ||
                        period == 30 || period == 60;
  if (!periodOk || configuration.waveLedIntensity() < 0 || configuration.waveLedIntensity() > 3 ||
      configuration.waveLedSelect() < 0 || configuration.waveLedSelect() > 4) {
    std::abort();
  }
  // Whatever was loaded must also still convert back to JSON.
  CJSONPtr saved(configuration.toJSON());
  if (!saved) std::abort();
  return 0;
}
