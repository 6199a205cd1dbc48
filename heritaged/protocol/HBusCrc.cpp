#include "heritaged/protocol/HBusCrc.h"

namespace {

// The table is built once; every register starts as a copy of this one.
const zorvix::Crc16& modbus() {
  static const zorvix::Crc16 prototype(zorvix::Crc16::MODBUS);
  return prototype;
}

}  // namespace

HBusCrc::HBusCrc() : crc_(modbus()) {}

void HBusCrc::init() { crc_.reset(); }
