#include "sim/board/BoardStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace zorvix::sim {

namespace {
constexpr uint32_t kMagic = 0x5453425A;  // "ZBST"
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 16;

struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t capacity;
  uint32_t reserved;
};
}  // namespace

struct BoardStore::Slot {
  uint64_t keyPlusOne;
  uint32_t value;
  uint32_t reserved;
};

BoardStore::BoardStore() {
  capacity_ = kDefaultCapacity;
  bytes_ = kHeaderBytes + size_t(capacity_) * 16;
  void* m = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    bytes_ = 0;
    capacity_ = 0;
    return;
  }
  map_ = m;
  slots_ = reinterpret_cast<Slot*>(static_cast<char*>(map_) + kHeaderBytes);
}

BoardStore::~BoardStore() { unmap(); }

void BoardStore::unmap() {
  if (map_) munmap(map_, bytes_);
  map_ = nullptr;
  slots_ = nullptr;
  bytes_ = 0;
  capacity_ = 0;
}

bool BoardStore::open(const std::string& hostPath, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = hostPath + ": " + why;
    return false;
  };
  int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  const size_t want = kHeaderBytes + size_t(kDefaultCapacity) * 16;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return fail(std::strerror(errno));
  }
  size_t size = size_t(st.st_size);
  if (size == 0) {
    // A new store: size it, then write its header (two creators write the same header).
    if (ftruncate(fd, off_t(want)) != 0) {
      ::close(fd);
      return fail(std::strerror(errno));
    }
    size = want;
  }
  if (size < kHeaderBytes) {
    ::close(fd);
    return fail("not a board store");
  }
  void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return fail(std::strerror(errno));
  auto* h = static_cast<Header*>(m);
  if (h->magic == 0 && h->version == 0 && size == want) {
    h->version = kVersion;
    h->capacity = kDefaultCapacity;
    __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
  }
  if (__atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) != kMagic || h->version != kVersion ||
      kHeaderBytes + size_t(h->capacity) * 16 > size || h->capacity == 0) {
    munmap(m, size);
    return fail("not a board store");
  }
  unmap();
  map_ = m;
  bytes_ = size;
  capacity_ = h->capacity;
  slots_ = reinterpret_cast<Slot*>(static_cast<char*>(map_) + kHeaderBytes);
  return true;
}

BoardStore::Slot* BoardStore::find(uint64_t key, bool claim) const {
  if (!slots_) return nullptr;
  const uint64_t tag = key + 1;
  uint32_t index = uint32_t((key * 0x9E3779B97F4A7C15ull) >> 24) % capacity_;
  for (uint32_t probe = 0; probe < capacity_; ++probe, index = (index + 1) % capacity_) {
    Slot* s = &slots_[index];
    uint64_t seen = __atomic_load_n(&s->keyPlusOne, __ATOMIC_ACQUIRE);
    if (seen == tag) return s;
    if (seen == 0) {
      if (!claim) return nullptr;
      uint64_t expected = 0;
      if (__atomic_compare_exchange_n(&s->keyPlusOne, &expected, tag, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE) ||
          expected == tag)
        return s;
    }
  }
  return nullptr;
}

uint32_t BoardStore::read(const WordAddress& at) const {
  if (!at.valid()) return 0;
  const Slot* s = find(at.key(), false);
  return s ? __atomic_load_n(&s->value, __ATOMIC_ACQUIRE) : 0;
}

bool BoardStore::write(const WordAddress& at, uint32_t value) {
  if (!at.valid()) return false;
  Slot* s = find(at.key(), true);
  if (!s) return false;
  __atomic_store_n(&s->value, value, __ATOMIC_RELEASE);
  return true;
}

bool BoardStore::contains(const WordAddress& at) const { return at.valid() && find(at.key(), false) != nullptr; }

}  // namespace zorvix::sim
