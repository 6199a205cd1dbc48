#pragma once
// The devices on the front panel's I2C bus and their register sequences:
//
//   0x24  port expander driving the 2x16 LCD (register 2 the data bus,
//         register 3 bit 5 the enable strobe and bit 7 register select)
//   0x38  keypad event FIFO (register 0) and the wave LED channels
//   0x3A  more wave LED channels (5 RU frames only)
//   0x2A  the Ethernet port LEDs
//
// Every register write is its own transfer; failed writes are left to the
// next re-initialisation. Only one thread drives the panel at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "common/alarm/RgbColour.h"
#include "frontpaneld/hardware/PanelBus.h"

namespace zorvix::frontpanel {

class DisplayConfiguration;

// Frame size codes, as the "system" parameter "frameType" has them.
enum FrameSize : int { kFrame1RU = 1, kFrame2RU = 2, kFrame5RU = 3, kFrameUnknown = 11 };

enum ButtonKind : int { kTick = 0, kPress = 1, kRelease = 2, kRepeat = 3 };
enum Button : int { kNoButton = 0, kDown = 1, kUp = 2, kLeft = 3, kRight = 4, kCentre = 5 };

struct ButtonEvent {
  int kind = kTick;
  int button = kNoButton;
  bool operator==(const ButtonEvent& o) const { return kind == o.kind && button == o.button; }
};

// "down", "up", "left", "right", "centre"; "" for another code.
const char* buttonName(int button);
// "tick", "press", "release", "repeat"; "" for another kind.
const char* buttonKindName(int kind);

// Which wave LEDs a colour goes to on 1 RU and 2 RU frames: 1 or 4 both
// groups, 2 group A, 3 group B, 0 none. 5 RU frames light all five.
enum WaveLedSelection : int { kNoWaveLeds = 0, kBothGroups = 1, kGroupA = 2, kGroupB = 3, kAllWaveLeds = 4 };

// The two LCD lines as the screens and editors draw on them.
class LcdOutput {
 public:
  virtual ~LcdOutput() = default;
  // Row 0 or 1: exactly 16 characters, the text's then blanks.
  virtual void lcdWriteLine(int row, const std::string& text) = 0;
  virtual void lcdPutChar(int row, int column, char c) = 0;
};

class FrontPanel : public LcdOutput {
 public:
  static constexpr uint8_t kLcdAddress = 0x24;
  static constexpr uint8_t kKeypadAddress = 0x38;
  static constexpr uint8_t kSecondLedAddress = 0x3A;
  static constexpr uint8_t kEthernetLedAddress = 0x2A;
  static constexpr int kColumns = 16;
  static constexpr size_t kMaxEventsPerRead = 1000;

  FrontPanel(PanelBus& bus, int frameSize) : bus_(bus), frameSize_(frameSize) {}

  int frameSize() const { return frameSize_; }
  PanelBus& bus() { return bus_; }

  // LCD.
  void lcdInit();
  void lcdClear();
  void lcdDisplayOn();
  void lcdWriteLine(int row, const std::string& text) override;
  void lcdPutChar(int row, int column, char c) override;
  void lcdCommand(uint8_t command) { lcdWriteByte(command, 0); }

  // Keypad.
  void initButtons();
  // The pending events, at most 1000; a failed read or the "empty" byte ends them.
  std::vector<ButtonEvent> readButtonEvents();

  // Wave LEDs.
  void initLedDriver(uint8_t address, int channels);
  void initLedDrivers();
  void setWaveLedIntensity(int intensity);
  // Components beyond a byte are limited to 0-255.
  void setWaveLedColour(int selection, int32_t red, int32_t green, int32_t blue);
  void setWaveLedColour(int selection, const RgbColour& c) { setWaveLedColour(selection, c.red, c.green, c.blue); }

  // Ethernet LEDs 0-3. -1 when the driver does not take its set-up.
  int initEthernetLeds();
  static uint8_t ethernetLedRegister(int led) { return static_cast<uint8_t>(3 * led + 2); }
  void setEthernetLedColour(int led, const RgbColour& colour);

  // Everything the panel needs after power-up or a controller reset.
  void reinitPeripherals(const DisplayConfiguration& configuration);

 private:
  void lcdWriteByte(uint8_t byte, uint8_t control);
  int write(uint8_t address, uint8_t reg, uint8_t value) { return bus_.writeByte(address, reg, value); }

  PanelBus& bus_;
  int frameSize_;
  int lastKind_ = kTick;
  int lastButton_ = kNoButton;
};

}  // namespace zorvix::frontpanel
