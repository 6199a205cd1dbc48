/*
 * Reaches PHY registers through the kernel's MII ioctls and chooses between that bus and a
 * simulated one from the caller. The socket carries no traffic; it is a handle for ioctls that
 * find the interface by the name in each request. open() must succeed before read or write. The
 * kernel bus returns 0 or an errno value, while openToolMiiBus prints the failure and returns
 * null.
 */
#include "platform/MiiBus.h"

#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/SimulationSettings.h"

namespace zorvix {

namespace {

class KernelMiiBus : public MiiBus {
 public:
  ~KernelMiiBus() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int open() override {
    // A repeated open keeps the socket it has, so none leaks.
    if (fd_ >= 0) return 0;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd_ < 0 ? errno : 0;
  }

  int read(const std::string& interface, uint16_t phy, uint16_t reg, uint16_t* value) override {
    ifreq request{};
    mii_ioctl_data* mii = prepare(request, interface, phy, reg);
    if (!mii) return errno;
    if (::ioctl(fd_, SIOCGMIIREG, &request) != 0) return errno;
    *value = mii->val_out;
    return 0;
  }

  int write(const std::string& interface, uint16_t phy, uint16_t reg, uint16_t value) override {
    ifreq request{};
    mii_ioctl_data* mii = prepare(request, interface, phy, reg);
    if (!mii) return errno;
    mii->val_in = value;
    return ::ioctl(fd_, SIOCSMIIREG, &request) != 0 ? errno : 0;
  }

 private:
  // The MII block lives inside the request, where the kernel looks for it.
  mii_ioctl_data* prepare(ifreq& request, const std::string& interface, uint16_t phy, uint16_t reg) {
    // IFNAMSIZ counts the terminating null: with its value of 16, a name of 15 characters is the
    // longest accepted.
    if (fd_ < 0 || interface.size() >= IFNAMSIZ) {
      errno = fd_ < 0 ? EBADF : ENODEV;
      return nullptr;
    }
    std::memcpy(request.ifr_name, interface.c_str(), interface.size() + 1);
    // The result points into the caller's request, so it is valid only as long as that request.
    auto* mii = reinterpret_cast<mii_ioctl_data*>(&request.ifr_ifru);
    mii->phy_id = phy;
    mii->reg_num = reg;
    return mii;
  }

  int fd_ = -1;
};

}  // namespace

std::unique_ptr<MiiBus> makeKernelMiiBus() { return std::make_unique<KernelMiiBus>(); }

// The factory is called only in simulated mode. A SimulationSettingsError passes through to the
// caller.
std::unique_ptr<MiiBus> chooseMiiBus(const std::function<std::unique_ptr<MiiBus>()>& simulated) {
  return simulationSettings().simulated ? simulated() : makeKernelMiiBus();
}

std::unique_ptr<MiiBus> openToolMiiBus(const char* program,
                                       const std::function<std::unique_ptr<MiiBus>()>& simulated) {
  std::unique_ptr<MiiBus> bus;
  try {
    bus = chooseMiiBus(simulated);
  } catch (const SimulationSettingsError& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return nullptr;
  }
  if (const int error = bus->open(); error != 0) {
    // perror reads errno, but open() hands the code back as its result, so it is copied first.
    errno = error;
    std::perror("socket");
    return nullptr;
  }
  return bus;
}

}  // namespace zorvix
