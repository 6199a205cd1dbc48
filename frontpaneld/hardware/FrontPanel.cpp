/*
 * Turns panel operations into single-register I2C writes, and keypad bytes into button events. LCD
 * text and commands go through lcdWriteByte, which strobes each byte into the display; LED colours
 * go straight to channel registers. The keypad is read by draining its FIFO, with the last button
 * kept between calls so that repeats can be named. reinitPeripherals brings the devices up in turn
 * and must run again whenever they may have lost their state.
 */
#include "frontpaneld/hardware/FrontPanel.h"

#include <unistd.h>

#include <cstdio>

#include "frontpaneld/DisplayConfiguration.h"

namespace zorvix::frontpanel {
namespace {

constexpr uint8_t kLcdData = 2, kLcdControl = 3;
constexpr uint8_t kEnable = 0x20, kCharacter = 0x80;
constexpr uint8_t kNoEvent = 0x3F;
constexpr uint8_t kRepeatCode = 62;
// Keypad codes in the low 6 bits, by position: up, right, centre, down, left.
constexpr int kKeypadButtons[] = {kUp, kRight, kCentre, kDown, kLeft};

}  // namespace

const char* buttonName(int button) {
  switch (button) {
    case kDown: return "down";
    case kUp: return "up";
    case kLeft: return "left";
    case kRight: return "right";
    case kCentre: return "centre";
    default: return "";
  }
}

const char* buttonKindName(int kind) {
  switch (kind) {
    case kTick: return "tick";
    case kPress: return "press";
    case kRelease: return "release";
    case kRepeat: return "repeat";
    default: return "";
  }
}

// Data and register select must be in place before the strobe, as the display takes the byte when
// enable drops.
void FrontPanel::lcdWriteByte(uint8_t byte, uint8_t control) {
  write(kLcdAddress, kLcdData, byte);
  write(kLcdAddress, kLcdControl, control | kEnable);
  write(kLcdAddress, kLcdControl, control);
}

void FrontPanel::lcdInit() {
  write(kLcdAddress, 6, 0x00);
  write(kLcdAddress, 7, 0x10);
  lcdCommand(0x38);
  lcdCommand(0x38);
  lcdDisplayOn();
  lcdClear();
  // Makes the position advance after each character, which lcdWriteLine relies on to send 16 after
  // one position command.
  lcdCommand(0x06);
}

void FrontPanel::lcdClear() {
  lcdCommand(0x01);
  ::usleep(1500);  // the controller is deaf while it clears
}

void FrontPanel::lcdDisplayOn() { lcdCommand(0x0C); }

void FrontPanel::lcdWriteLine(int row, const std::string& text) {
  lcdCommand(row == 0 ? 0x80 : 0xC0);
  for (int i = 0; i < kColumns; ++i) {
    // Blanks overwrite what an earlier, longer text left, without the wait a clear needs.
    lcdWriteByte(i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : ' ', kCharacter);
  }
}

void FrontPanel::lcdPutChar(int row, int column, char c) {
  // Row 1 starts at position 64, so row 1, column 5 is 69 and the command 0xC5.
  lcdCommand(static_cast<uint8_t>(0x80 | ((row * 64 + column) & 0x7F)));
  lcdWriteByte(static_cast<uint8_t>(c), kCharacter);
}

void FrontPanel::initButtons() {
  write(kKeypadAddress, 3, 1);
  write(kKeypadAddress, 5, 0x80);
  readButtonEvents();
}

std::vector<ButtonEvent> FrontPanel::readButtonEvents() {
  std::vector<ButtonEvent> events;
  while (events.size() < kMaxEventsPerRead) {
    uint8_t byte = 0;
    if (bus_.readRegisters(kKeypadAddress, 0, 1, &byte, 1) != 0) break;
    if (byte == kNoEvent) break;
    // The low 6 bits are the code, 0x40 marks a release and 0x80 more events waiting: 0xC2 is
    // centre released with another to read, 0x01 a press of right and the last.
    const int code = byte & 0x3F;
    if (code == kRepeatCode) {
      // A repeat byte does not say which key, so the button of the last press or release is used,
      // even from an earlier call.
      events.push_back({kRepeat, lastButton_});
    } else {
      lastButton_ = code < 5 ? kKeypadButtons[code] : kNoButton;
      lastKind_ = (byte & 0x40) ? kRelease : kPress;
      events.push_back({lastKind_, lastButton_});
    }
    if (!(byte & 0x80)) break;
  }
  return events;
}

void FrontPanel::initLedDriver(uint8_t address, int channels) {
  write(address, 0x44, 0x00);
  for (int i = 0; i < channels; ++i) write(address, static_cast<uint8_t>(0x58 + i), 0);
  write(address, 0x41, 0xFF);
  write(address, 0x40, 0x10);
}

void FrontPanel::initLedDrivers() {
  // Five RGB LEDs need 15 channels, 8 on the first chip and 7 on the second; other frames use 6,
  // two groups of three.
  if (frameSize_ == kFrame5RU) {
    initLedDriver(kKeypadAddress, 8);
    initLedDriver(kSecondLedAddress, 7);
  } else {
    initLedDriver(kKeypadAddress, 6);
  }
}

void FrontPanel::setWaveLedIntensity(int intensity) {
  const uint8_t value = static_cast<uint8_t>(0xC0 | (intensity & 3));
  write(kKeypadAddress, 0x43, value);
  if (frameSize_ == kFrame5RU) write(kSecondLedAddress, 0x43, value);
}

void FrontPanel::setWaveLedColour(int selection, int32_t red, int32_t green, int32_t blue) {
  const uint8_t r = colourByte(red), g = colourByte(green), b = colourByte(blue);
  if (frameSize_ == kFrame5RU) {
    // Five RGB LEDs over the two chips; the third straddles them.
    const uint8_t first[] = {b, g, r, b, g, r, b, g};
    const uint8_t second[] = {r, b, g, r, b, g, r};
    for (int i = 0; i < 8; ++i) write(kKeypadAddress, static_cast<uint8_t>(0x50 + i), first[i]);
    for (int i = 0; i < 7; ++i) write(kSecondLedAddress, static_cast<uint8_t>(0x50 + i), second[i]);
    return;
  }
  auto group = [&](uint8_t firstReg) {
    write(kKeypadAddress, firstReg, b);
    write(kKeypadAddress, firstReg + 1, g);
    write(kKeypadAddress, firstReg + 2, r);
  };
  // kNoWaveLeds matches neither group and writes nothing, so turning the LEDs off takes black sent
  // to kAllWaveLeds.
  if (selection == kBothGroups || selection == kAllWaveLeds || selection == kGroupA) group(0x50);
  if (selection == kBothGroups || selection == kAllWaveLeds || selection == kGroupB) group(0x53);
}

int FrontPanel::initEthernetLeds() {
  static const uint8_t kSetup[][2] = {{0x00, 0x00}, {0x12, 0xFF}, {0x01, 0x1D}, {0x14, 0xAA}, {0x15, 0xAA}, {0x16, 0xAA}};
  for (const auto& step : kSetup) {
    if (write(kEthernetLedAddress, step[0], step[1]) != 0) {
      std::perror("setActivityLEDColour write failed");
      return -1;
    }
  }
  for (uint8_t reg = 0x02; reg <= 0x11; ++reg) {
    if (write(kEthernetLedAddress, reg, 0) != 0) {
      std::perror("setActivityLEDColour write failed");
      return -1;
    }
  }
  return 0;
}

void FrontPanel::setEthernetLedColour(int led, const RgbColour& colour) {
  if (led < 0 || led > 3) return;
  // LED 2 starts at register 8: green 8, red 9, blue 10, a different order from the wave LEDs.
  const uint8_t base = ethernetLedRegister(led);
  const uint8_t values[] = {colourByte(colour.green), colourByte(colour.red), colourByte(colour.blue)};
  for (int i = 0; i < 3; ++i) {
    if (write(kEthernetLedAddress, static_cast<uint8_t>(base + i), values[i]) != 0) std::perror("writeColour write failed");
  }
}

void FrontPanel::reinitPeripherals(const DisplayConfiguration& configuration) {
  lcdInit();
  initLedDrivers();
  initButtons();
  initEthernetLeds();
  setWaveLedIntensity(configuration.waveLedIntensity());
  if (configuration.waveLedSelect() == kNoWaveLeds) setWaveLedColour(kAllWaveLeds, 0, 0, 0);
  // Drops keys that came in during the set-up, so they do not reach the engine as fresh events.
  readButtonEvents();
}

}  // namespace zorvix::frontpanel
