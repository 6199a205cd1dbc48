/*
 * Each mode sets up the one part of the panel it exercises and then drives it directly, with no
 * engine or alarm list in between. The LCD and button modes loop for as long as keepGoing()
 * returns true, testing it before each round, so a false first answer leaves the hardware
 * initialised and nothing else done. The two LED modes walk the shared colour table a fixed number
 * of times and end by themselves with the LEDs off.
 */
#include "frontpaneld/TestModes.h"

#include <string>

#include "frontpaneld/UiTimer.h"

namespace zorvix::frontpanel {

const std::array<RgbColour, 9> kTestColours = {{{255, 0, 0},
                                                {255, 128, 0},
                                                {255, 255, 0},
                                                {0, 255, 0},
                                                {0, 255, 128},
                                                {0, 255, 255},
                                                {0, 0, 255},
                                                {128, 0, 255},
                                                {255, 0, 255}}};

void runLcdTest(FrontPanel& panel, const KeepGoing& keepGoing) {
  panel.lcdInit();
  for (unsigned n = 0; keepGoing(); ++n) {
    char text[32];
    // Even the largest 32-bit counter needs only 16 bytes here: five for the prefix, ten digits
    // and the terminator.
    std::snprintf(text, sizeof text, "test %05u", n);
    panel.lcdWriteLine(n % 2 == 0 ? 1 : 0, text);
  }
}

void runButtonTest(FrontPanel& panel, std::FILE* out, const Pause& pause, const KeepGoing& keepGoing) {
  std::fputs("Button test mode...\n", out);
  panel.initButtons();
  while (keepGoing()) {
    for (const ButtonEvent& e : panel.readButtonEvents()) {
      if (e.kind == kTick) {
        std::fputs("tick\n", out);
      } else {
        std::fprintf(out, "%s %s\n", buttonKindName(e.kind), buttonName(e.button));
      }
    }
    // Flushed every round, so a reader on a pipe sees a key at once and not when the buffer fills.
    std::fflush(out);
    pause(kStepMs);
  }
}

void runWaveLedTest(FrontPanel& panel, const Pause& pause) {
  std::printf("WaveLED test mode...\n");
  panel.initLedDrivers();
  for (const RgbColour& colour : kTestColours) {
    panel.setWaveLedColour(kAllWaveLeds, colour);
    pause(500);
  }
  panel.setWaveLedColour(kAllWaveLeds, 0, 0, 0);
}

void runEthernetLedTest(FrontPanel& panel, const Pause& pause) {
  std::printf("Ethernet LED test mode...\n");
  panel.initEthernetLeds();
  const RgbColour off{0, 0, 0};
  for (int row = 0; row < 2; ++row) {
    std::printf("Testing Row: %d\n", row);
    for (const RgbColour& colour : kTestColours) {
      // Row 0 is LEDs 0 and 1, row 1 is LEDs 2 and 3.
      panel.setEthernetLedColour(2 * row, colour);
      panel.setEthernetLedColour(2 * row + 1, colour);
      pause(100);
    }
    panel.setEthernetLedColour(2 * row, off);
    panel.setEthernetLedColour(2 * row + 1, off);
  }
}

}  // namespace zorvix::frontpanel
