#pragma once
// Where equaliser designs go: one buffer per port of a strip, in the
// layout the hardware's coefficient state machine takes them.
//
// Buffer words: 0 the input number (from 1), 1 the band (0..3), 2 the
// section count S (1 or 2), then per section s at 3 + 5s: a1, a2, b1, b2
// (27-bit two's complement, 24 fraction bits) and the gain g (20 fraction
// bits); the words after the last section are 0. A section is
// g / 2^20 x (1 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
#include <array>
#include <cstdint>
#include <memory>

namespace zorvix::mixer {

constexpr int kCoefficientBufferWords = 19;
using CoefficientBuffer = std::array<uint32_t, kCoefficientBufferWords>;

class CoefficientQueue {
 public:
  virtual ~CoefficientQueue() = default;
  // Appends at the back and wakes the writer. A null buffer stops it.
  virtual void push(std::unique_ptr<CoefficientBuffer> buffer) = 0;
};

}  // namespace zorvix::mixer
