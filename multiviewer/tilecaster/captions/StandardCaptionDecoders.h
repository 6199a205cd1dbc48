#pragma once
// The caption decoders of the running head controller, as one
// CaptionDecoderFactory: CaptionRuntimeEngine installs them in every
// consumer it makes unless given another factory.
#include "multiviewer/tilecaster/captions/CaptionDecoders.h"

namespace multiview {

void installStandardDecoders(CaptionConsumer& consumer);

}  // namespace multiview
