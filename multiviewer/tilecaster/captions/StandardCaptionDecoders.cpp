/*
 * Builds the CEA-608 and CEA-708 decoders around one consumer and moves both into it with a single
 * setDecoders call, so their ownership passes to that consumer.
 */
#include "multiviewer/tilecaster/captions/StandardCaptionDecoders.h"

#include <memory>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/Cea608.h"
#include "multiviewer/tilecaster/captions/Cea708.h"

namespace multiview {

void installStandardDecoders(CaptionConsumer& consumer) {
  std::unique_ptr<Cea608Decoder> cea608 = std::make_unique<Cea608>(consumer);
  std::unique_ptr<Cea708Decoder> cea708 = makeCea708Decoder(consumer);
  consumer.setDecoders(std::move(cea608), std::move(cea708));
}

}  // namespace multiview
