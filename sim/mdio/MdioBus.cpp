/*
 * Simulates an MDIO bus, optionally with a switch on it, in a file mapped into memory so that
 * several processes see one state. read() and write() act as bus accesses under the file's lock.
 * Writing certain registers at the switch's address starts an access to its 32-bit address space
 * through loadWord() or storeWord(), and the caller then polls a status register for the done bit.
 * Two addresses in that space are SMI masters, which lead on to further PHYs. The remaining
 * accessors touch the state directly, with no lock and no side effects of the bus.
 */
#include "sim/mdio/MdioBus.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zorvix::sim {

namespace {
// A file counts as a bus when its size, this tag and the version all match; open() refuses it
// otherwise.
constexpr char kMagic[8] = {'Z', 'M', 'D', 'I', 'O', 'B', 'U', 'S'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kSpaceWords = 1024;
constexpr uint16_t kRegisters = 32;

// The 98DX's MDIO registers.
constexpr uint16_t kWriteAddressHigh = 0, kWriteDataLow = 3, kReadAddressHigh = 4, kReadAddressLow = 5,
                   kReadDataHigh = 6, kReadDataLow = 7, kStatus = 31;
constexpr uint32_t kReadDone = 1, kWriteDone = 2;
constexpr uint32_t kReadBit = 1u << 26, kReadValid = 1u << 27, kBusy = 1u << 28;

int masterOf(uint32_t address) {
  // The top bit is ignored, so a master is recognised with or without it.
  address &= 0x7FFFFFFF;
  return address == kSmiMasterLow ? 0 : address == kSmiMasterHigh ? 1 : -1;
}
}  // namespace

// This is the file's content byte for byte, hence fixed-width members and no pointers. Adding a
// member changes the size, and files laid out before are then refused.
struct MdioBus::Image {
  char magic[8];
  uint32_t version;
  int32_t accessError;
  uint32_t faults;
  uint16_t switchAddress;
  uint16_t reserved;
  // The done bit shows from this many status reads after an operation began: with 3, two reads
  // give 0 and the third shows it.
  uint32_t statusAfterReads;
  uint32_t statusReads;
  uint32_t pendingStatus;
  uint16_t mdio[kRegisters][kRegisters];
  struct Master {
    uint32_t lastCommand;
    uint32_t readValid;
    uint16_t readData;
    uint16_t reserved;
    uint16_t phy[kRegisters][kRegisters];
  } masters[2];
  // The first spaceUsed entries below are in use, in the order their addresses were first written.
  uint32_t spaceUsed;
  struct Word {
    uint32_t address;
    uint32_t value;
  } space[kSpaceWords];
};

// Each access holds the file's lock, so that two tools on one bus do not
// mix their steps into each other's.
class MdioBus::Lock {
 public:
  // The lock belongs to the opened file, so it keeps out other processes and other MdioBus
  // objects, but not two threads sharing one object.
  explicit Lock(int fd) : fd_(fd) { ::flock(fd_, LOCK_EX); }
  ~Lock() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

std::string mdioBusPath(const std::string& interface) { return "/sim/mdio/" + interface; }

MdioBus::~MdioBus() {
  if (image_) ::munmap(image_, sizeof(Image));
  if (fd_ >= 0) ::close(fd_);
}

// Works on a local descriptor and mapping and swaps them in at the end, so a failed call leaves an
// already open bus as it was. The lock covers sizing and filling, so of two creators the second
// finds a finished file.
bool MdioBus::open(const std::string& hostPath, bool create, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = hostPath + ": " + why;
    return false;
  };
  const int fd = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return fail(std::strerror(errno));
  ::flock(fd, LOCK_EX);
  std::string why;
  struct stat st {};
  Image* image = nullptr;
  if (::fstat(fd, &st) != 0) why = std::strerror(errno);
  // An empty file is filled only when creation was asked for; otherwise it fails the size check.
  const bool fresh = why.empty() && st.st_size == 0 && create;
  if (fresh && ::ftruncate(fd, sizeof(Image)) != 0) why = std::strerror(errno);
  if (why.empty() && !fresh && size_t(st.st_size) != sizeof(Image)) why = "not an MDIO bus file";
  if (why.empty()) {
    void* map = ::mmap(nullptr, sizeof(Image), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) why = std::strerror(errno);
    else image = static_cast<Image*>(map);
  }
  if (image && fresh) {
    // The grown file reads as zeros, so just the members that must not be zero are set. A switch
    // address left at 0 would put a switch on PHY 0.
    image->version = kVersion;
    image->switchAddress = kNoSwitch;
    std::memcpy(image->magic, kMagic, sizeof kMagic);
  }
  if (image && (std::memcmp(image->magic, kMagic, sizeof kMagic) != 0 || image->version != kVersion)) {
    ::munmap(image, sizeof(Image));
    image = nullptr;
    why = "not an MDIO bus file";
  }
  ::flock(fd, LOCK_UN);
  if (!image) {
    ::close(fd);
    return fail(why);
  }
  if (image_) ::munmap(image_, sizeof(Image));
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  image_ = image;
  return true;
}

uint32_t MdioBus::loadWord(uint32_t address) const {
  const int m = masterOf(address);
  if (m >= 0) {
    const Image::Master& master = image_->masters[m];
    uint32_t word = image_->faults & MdioFaults::kMasterStuckBusy ? kBusy : 0;
    // The data of the last read command stays readable until a write command clears the valid
    // mark.
    if (master.readValid && !(image_->faults & MdioFaults::kReadNeverValid)) word |= kReadValid | master.readData;
    return word;
  }
  for (uint32_t i = 0; i < image_->spaceUsed && i < kSpaceWords; ++i)
    if (image_->space[i].address == address) return image_->space[i].value;
  return 0;
}

bool MdioBus::storeWord(uint32_t address, uint32_t value) {
  const int m = masterOf(address);
  if (m >= 0) {
    Image::Master& master = image_->masters[m];
    master.lastCommand = value;
    // The low 16 bits are data, then five bits of PHY and five of register: 0x04220000 reads
    // register 1 of PHY 2. The masks keep both inside the 32 by 32 table.
    const uint16_t phy = value >> 16 & 0x1F, reg = value >> 21 & 0x1F;
    master.readValid = (value & kReadBit) != 0;
    // The value is taken when the command arrives; a later change of the PHY register shows after
    // another read command.
    if (master.readValid) master.readData = master.phy[phy][reg];
    else master.phy[phy][reg] = uint16_t(value);
    return true;
  }
  uint32_t& used = image_->spaceUsed;
  for (uint32_t i = 0; i < used && i < kSpaceWords; ++i) {
    if (image_->space[i].address == address) {
      image_->space[i].value = value;
      return true;
    }
  }
  if (used >= kSpaceWords) return false;  // full: the write is never reported done
  image_->space[used] = {address, value};
  ++used;
  return true;
}

void MdioBus::startOperation(uint32_t doneBit, bool ok) {
  // Counting starts again with each operation. A failed one leaves no bit pending, so its caller
  // polls until it gives up.
  image_->statusReads = 0;
  image_->pendingStatus = ok ? doneBit : 0;
}

int MdioBus::read(uint16_t phy, uint16_t reg, uint16_t* value) {
  if (!image_) return ENODEV;
  Lock lock(fd_);
  if (image_->accessError != 0) return image_->accessError;
  if (phy >= kRegisters || reg >= kRegisters) return EINVAL;
  // The status comes from the counters, not from the register table, and polling it changes the
  // count. Once shown, the bit stays until the next operation.
  if (phy == image_->switchAddress && reg == kStatus) {
    ++image_->statusReads;
    const bool shown = image_->statusReads >= image_->statusAfterReads &&
                       !(image_->faults & MdioFaults::kStatusNeverSet);
    *value = shown ? uint16_t(image_->pendingStatus) : 0;
    return 0;
  }
  *value = image_->mdio[phy][reg];
  return 0;
}

// The low half of the write data and the low half of the read address start the operation, so the
// other halves must be written first. To read 0x4C, write 0 to register 4 and 0x4C to register 5,
// poll register 31, then take the word from registers 6 and 7.
int MdioBus::write(uint16_t phy, uint16_t reg, uint16_t value) {
  if (!image_) return ENODEV;
  Lock lock(fd_);
  if (image_->accessError != 0) return image_->accessError;
  if (phy >= kRegisters || reg >= kRegisters) return EINVAL;
  uint16_t* regs = image_->mdio[phy];
  regs[reg] = value;
  if (phy != image_->switchAddress) return 0;
  if (reg == kWriteDataLow) {
    const uint32_t address = uint32_t(regs[kWriteAddressHigh]) << 16 | regs[kWriteAddressHigh + 1];
    const uint32_t data = uint32_t(regs[kWriteDataLow - 1]) << 16 | regs[kWriteDataLow];
    startOperation(kWriteDone, storeWord(address, data));
  } else if (reg == kReadAddressLow) {
    const uint32_t word = loadWord(uint32_t(regs[kReadAddressHigh]) << 16 | regs[kReadAddressLow]);
    regs[kReadDataHigh] = uint16_t(word >> 16);
    regs[kReadDataLow] = uint16_t(word);
    startOperation(kReadDone, true);
  }
  return 0;
}

uint16_t MdioBus::mdioRegister(uint16_t phy, uint16_t reg) const {
  return image_ && phy < kRegisters && reg < kRegisters ? image_->mdio[phy][reg] : 0;
}

void MdioBus::setMdioRegister(uint16_t phy, uint16_t reg, uint16_t value) {
  // Stores the value and nothing more, even at the switch's address, where write() might start an
  // operation.
  if (image_ && phy < kRegisters && reg < kRegisters) image_->mdio[phy][reg] = value;
}

void MdioBus::placeSwitch(uint16_t address, uint32_t statusAfterReads) {
  if (!image_) return;
  image_->switchAddress = address;
  image_->statusAfterReads = statusAfterReads;
}

uint32_t MdioBus::switchRegister(uint32_t address) const { return image_ ? loadWord(address) : 0; }

bool MdioBus::setSwitchRegister(uint32_t address, uint32_t value) {
  // Master addresses are refused because storing there would run a PHY command. False also means
  // that the table is full.
  return image_ && masterOf(address) < 0 && storeWord(address, value);
}

uint16_t MdioBus::masterPhyRegister(int master, uint16_t phy, uint16_t reg) const {
  return image_ && (master == 0 || master == 1) && phy < kRegisters && reg < kRegisters
             ? image_->masters[master].phy[phy][reg]
             : 0;
}

void MdioBus::setMasterPhyRegister(int master, uint16_t phy, uint16_t reg, uint16_t value) {
  if (image_ && (master == 0 || master == 1) && phy < kRegisters && reg < kRegisters)
    image_->masters[master].phy[phy][reg] = value;
}

uint32_t MdioBus::lastMasterCommand(int master) const {
  return image_ && (master == 0 || master == 1) ? image_->masters[master].lastCommand : 0;
}

uint32_t MdioBus::statusReads() const { return image_ ? image_->statusReads : 0; }

void MdioBus::setFaults(uint32_t faults) {
  // Faults live in the shared file, so a test can set them here for a program that has the same
  // bus open.
  if (image_) image_->faults = faults;
}

void MdioBus::setAccessError(int error) {
  // Any value but 0 is what read() and write() return from then on, before they look at their
  // arguments; 0 ends it.
  if (image_) image_->accessError = error;
}

namespace {

// What a gigabit PHY answers after reset with its link up: control,
// status and the two identifier registers.
void placePhy(uint16_t* regs) {
  regs[0] = 0x1140;
  regs[1] = 0x796D;
  regs[2] = 0x0141;
  regs[3] = 0x0DD1;
}

}  // namespace

void layOutMdioBuses(const std::string& rootDir) {
  for (const char* interface : {"eth0", "eth1"}) {
    const std::string path = rootDir + mdioBusPath(interface);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // An existing bus is left alone, so what was written to it survives another layout.
    if (std::filesystem::exists(path, ec)) continue;
    MdioBus bus;
    std::string error;
    if (ec || !bus.open(path, true, &error))
      throw std::runtime_error("cannot lay out " + (ec ? path + ": " + ec.message() : error));
    for (uint16_t phy = 0; phy < 8; ++phy) {
      uint16_t regs[kRegisters] = {};
      placePhy(regs);
      for (uint16_t reg = 0; reg < 4; ++reg) bus.setMdioRegister(phy, reg, regs[reg]);
    }
    // Both interfaces get eight PHYs directly on the bus; the switch and the PHYs behind its
    // masters are on eth1 alone.
    if (std::string(interface) != "eth1") continue;
    bus.placeSwitch(0x1F, 3);
    bus.setSwitchRegister(0x0000004C, 0x00D81B50);  // the device's identification word
    for (int master = 0; master < 2; ++master) {
      for (uint16_t phy = 0; phy < kRegisters; ++phy) {
        uint16_t regs[kRegisters] = {};
        placePhy(regs);
        for (uint16_t reg = 0; reg < 4; ++reg) bus.setMasterPhyRegister(master, phy, reg, regs[reg]);
      }
    }
  }
}

}  // namespace zorvix::sim
