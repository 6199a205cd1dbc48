#pragma once
// A head's words from sim/board's files: the register store and the DDR
// files beside it ("ddr.<lane>.<device>", words at their address x 4).
#include <memory>
#include <string>

#include "sim/board/BoardStore.h"
#include "sim/headshot/HeadDecoder.h"

namespace zorvix::sim::headshot {

class StoreSource : public HeadSource {
 public:
  // Opens the rooted store of a simulated frame (/sim/link/boards.store
  // under `root`); false with `error` when it is not there.
  bool open(const std::string& root, std::string* error);
  // A store and DDR folder given directly.
  bool openFiles(const std::string& storePath, const std::string& ddrFolder, std::string* error);

  uint32_t reg(int lane, int device, int block, int address) const override;
  std::vector<uint32_t> ddr(int lane, int device, uint32_t address, size_t count) const override;

 private:
  std::unique_ptr<BoardStore> store_;
  std::string ddrFolder_;
};

}  // namespace zorvix::sim::headshot
