#pragma once
// 32-bit registers reached by word index: the seam between register-level
// drivers (the MicroBlaze mailbox, the front panel's I2C master) and the
// memory they sit in. The real forms are mapped windows; simulators stand in
// for them in tests and simulated runs.
#include <cstddef>
#include <cstdint>

namespace zorvix {

class WordRegisters {
 public:
  virtual ~WordRegisters() = default;
  virtual uint32_t readWord(uint32_t index) = 0;
  virtual void writeWord(uint32_t index, uint32_t value) = 0;
};

// Words of mapped memory from `firstWord` on. Indices beyond `wordCount`
// read 0 and ignore writes, so a short window can never be overrun.
class MappedWordRegisters : public WordRegisters {
 public:
  MappedWordRegisters(volatile uint32_t* base, size_t wordCount) : base_(base), count_(wordCount) {}
  uint32_t readWord(uint32_t index) override { return index < count_ ? base_[index] : 0; }
  void writeWord(uint32_t index, uint32_t value) override {
    if (index < count_) base_[index] = value;
  }

 private:
  volatile uint32_t* base_;
  size_t count_;
};

}  // namespace zorvix
