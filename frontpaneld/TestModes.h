#pragma once
// The panel's hardware test modes, run from the command line instead of the
// daemon. Each pause goes through `pause` (milliseconds), so that a caller
// can scale the time and look at the panel between steps; `keepGoing`
// ends the modes that otherwise run until the process is killed.
#include <array>
#include <cstdio>
#include <functional>

#include "common/alarm/RgbColour.h"
#include "frontpaneld/hardware/FrontPanel.h"

namespace zorvix::frontpanel {

using Pause = std::function<void(int ms)>;
using KeepGoing = std::function<bool()>;

// Red, orange, yellow, green, spring green, cyan, blue, violet, magenta.
extern const std::array<RgbColour, 9> kTestColours;

// -t: "test %05d" of a counter without pause, line 2 for even counts and
// line 1 for odd ones.
void runLcdTest(FrontPanel& panel, const KeepGoing& keepGoing);
// -b: one line on `out` for every key event ("press down", "tick"), read
// every 20 ms.
void runButtonTest(FrontPanel& panel, std::FILE* out, const Pause& pause, const KeepGoing& keepGoing);
// -w: every test colour on all wave LEDs for 500 ms, then off.
void runWaveLedTest(FrontPanel& panel, const Pause& pause);
// -e: per row (Ethernet LEDs 2 row and 2 row + 1) every test colour for
// 100 ms, then both off.
void runEthernetLedTest(FrontPanel& panel, const Pause& pause);

}  // namespace zorvix::frontpanel
