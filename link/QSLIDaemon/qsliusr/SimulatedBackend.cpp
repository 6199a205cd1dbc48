/*
 * Serves the link library's ioctls from a module object in this process, working on boards built
 * from the frame file. open builds the board model and then the module over it; until both exist,
 * ioctl returns -EINVAL.
 */
#include <cerrno>
#include <cstdio>

#include "link/QSLIDaemon/qsliusr/LinkBackend.h"
#include "link/zorvix_module/qlsi_param.h"
#include "link/zorvix_module/user/SimulatedModule.h"
#include "sim/board/BoardModel.h"

namespace zorvix::link {
namespace {

class SimulatedBackend : public LinkBackend {
 public:
  ~SimulatedBackend() override { close(); }

  int open() override {
    // A repeated open keeps the boards and their state.
    if (module_) return 0;
    std::string error;
    board_ = sim::BoardModel::fromFrameFile(&error);
    if (!board_) {
      fprintf(stderr, "simulated link: %s\n", error.c_str());
      return -EACCES;
    }
    module_ = std::make_unique<SimulatedModule>(*board_);
    return 0;
  }
  void close() override {
    // The module was built over *board_, so it has to go first.
    module_.reset();
    board_.reset();
    file_ = zm_user_file{};
  }
  long ioctl(unsigned int cmd, void* block, void* data, size_t dataBytes) override {
    if (!module_) return -EINVAL;
    if (cmd == QLSI_CMD_DEVICE_TRANSFER) qlsi_param_put(block, QLSI_OFF_DATA_PTR, ZM_USER_DATA_ADDR);
    return module_->ioctl(file_, cmd, block, data, dataBytes);
  }

 private:
  std::unique_ptr<sim::BoardModel> board_;
  std::unique_ptr<SimulatedModule> module_;
  zm_user_file file_{};
};

}  // namespace

std::unique_ptr<LinkBackend> makeSimulatedBackend() { return std::make_unique<SimulatedBackend>(); }

}  // namespace zorvix::link
