/*
 * Keeps board words in a hash table of 64-word pages, held either in this process's memory or in a
 * file mapped by several processes. Reads and writes take no lock: find locates a page by probing,
 * a writer claims a free slot with one atomic exchange, and claimed pages are never given back.
 * That last rule is what lets a search stop at the first free slot and lets threads remember
 * pages. open replaces the whole table without a lock, so it must finish before other threads use
 * the store.
 */
#include "sim/board/BoardStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zorvix::sim {

namespace {
constexpr uint32_t kMagic = 0x5453425A;  // "ZBST"
constexpr uint32_t kVersion = 2;
// The size of Header. As a multiple of 8 it keeps the 64-bit fields of the pages aligned for
// atomic access.
constexpr size_t kHeaderBytes = 16;
// Probe runs are bounded so that a nearly full store stays fast; a word
// that finds no slot within the run counts as not stored.
constexpr uint32_t kMaxProbe = 64;

// Transfers touch runs of words in one page: each thread remembers the last
// page it found. A claimed page keeps its key for as long as the mapping
// lives, and each mapping has a generation of its own, so a memo never
// outlives what it points into.
std::atomic<uint64_t> nextGeneration{1};
// Generation 0 belongs to no live table, so a fresh memo matches nothing.
struct LastPage {
  uint64_t generation = 0;
  uint64_t pageKey = 0;
  void* page = nullptr;
};
thread_local LastPage lastPage;

struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t capacity;
  uint32_t reserved;
};
}  // namespace

// keyPlusOne is 0 in a free slot, which leaves page key 0 usable. Each bit of written marks one
// value as stored, telling a written 0 from a word never written.
struct BoardStore::Page {
  uint64_t keyPlusOne;
  uint64_t written;
  uint32_t value[kPageWords];
};

namespace {
// 8 + 8 + 4 × 64 = 272. Processes sharing a file step through it by this size, so a changed page
// needs a new kVersion.
static_assert(sizeof(uint64_t) * 2 + sizeof(uint32_t) * BoardStore::kPageWords == 272, "the file layout");
}


// Zeroed memory is a table of free slots. Capacity 0 becomes 1 because find divides by it.
BoardStore::BoardStore(uint32_t capacity) {
  if (capacity == 0) capacity = 1;
  void* m = std::calloc(kHeaderBytes + size_t(capacity) * sizeof(Page), 1);
  if (!m) throw std::bad_alloc();
  map_ = m;
  capacity_ = capacity;
  bytes_ = kHeaderBytes + size_t(capacity) * sizeof(Page);
  pages_ = reinterpret_cast<Page*>(static_cast<char*>(map_) + kHeaderBytes);
  generation_ = nextGeneration.fetch_add(1);
}

BoardStore::~BoardStore() { unmap(); }

void BoardStore::unmap() {
  if (map_ && mapped_) munmap(map_, bytes_);
  if (map_ && !mapped_) std::free(map_);
  map_ = nullptr;
  mapped_ = false;
  pages_ = nullptr;
  bytes_ = 0;
  capacity_ = 0;
  generation_ = 0;
}

// The new file is checked in full before the present table is given up, so a failed open leaves
// the store as it was.
bool BoardStore::open(const std::string& hostPath, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = hostPath + ": " + why;
    return false;
  };
  int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  const size_t want = kHeaderBytes + size_t(kDefaultCapacity) * sizeof(Page);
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
  // ftruncate leaves zeros, so an all-zero header marks a new file. The magic is stored last, with
  // release order: whoever sees it also sees the version and capacity.
  if (h->magic == 0 && h->version == 0 && size == want) {
    h->version = kVersion;
    h->capacity = kDefaultCapacity;
    __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
  }
  // The size check keeps a file shorter than its stated capacity from leading to pages beyond the
  // mapping.
  if (__atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) != kMagic || h->version != kVersion ||
      kHeaderBytes + size_t(h->capacity) * sizeof(Page) > size || h->capacity == 0) {
    munmap(m, size);
    return fail("not a board store");
  }
  unmap();
  map_ = m;
  mapped_ = true;
  bytes_ = size;
  capacity_ = h->capacity;
  pages_ = reinterpret_cast<Page*>(static_cast<char*>(map_) + kHeaderBytes);
  // A new generation makes every thread's memo of the old table stale.
  generation_ = nextGeneration.fetch_add(1);
  return true;
}

BoardStore::Page* BoardStore::remember(uint64_t pageKey, Page* page) const {
  lastPage = LastPage{generation_, pageKey, page};
  return page;
}

// Returns null when the page is absent, or when claiming finds no slot within the probe limit.
BoardStore::Page* BoardStore::find(uint64_t pageKey, bool claim) const {
  if (!pages_) return nullptr;
  if (lastPage.generation == generation_ && lastPage.pageKey == pageKey) return static_cast<Page*>(lastPage.page);
  const uint64_t tag = pageKey + 1;
  uint64_t h = pageKey * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  uint32_t index = uint32_t(h % capacity_);
  for (uint32_t probe = 0; probe < capacity_ && probe < kMaxProbe; ++probe, index = (index + 1) % capacity_) {
    Page* p = &pages_[index];
    uint64_t seen = __atomic_load_n(&p->keyPlusOne, __ATOMIC_ACQUIRE);
    if (seen == tag) return remember(pageKey, p);
    if (seen == 0) {
      // A claimed page is never freed, so it cannot lie beyond a free slot on its probe path.
      if (!claim) return nullptr;
      uint64_t expected = 0;
      // Losing the exchange is fine if the winner claimed the slot for the same page. If it was
      // for another page, probing goes on.
      if (__atomic_compare_exchange_n(&p->keyPlusOne, &expected, tag, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) ||
          expected == tag)
        return remember(pageKey, p);
    }
  }
  return nullptr;
}

// Gives 0 for an invalid address and for a word never written; contains tells these from a stored
// 0.
uint32_t BoardStore::read(const WordAddress& at) const {
  if (!at.valid()) return 0;
  const Page* p = find(at.key() / kPageWords, false);
  return p ? __atomic_load_n(&p->value[at.key() % kPageWords], __ATOMIC_ACQUIRE) : 0;
}

void BoardStore::readRun(const WordAddress& first, uint32_t count, uint32_t* out) const {
  // A run past address 65535 wraps to 0 of the same block, which consecutive keys would not do, so
  // it is read word by word.
  if (!first.valid() || first.address + uint64_t(count) > 65536) {
    for (uint32_t i = 0; i < count; ++i) out[i] = read({first.lane, first.device, first.block, (first.address + i) & 0xFFFF});
    return;
  }
  const uint64_t key = first.key();
  uint32_t i = 0;
  while (i < count) {
    const uint64_t word = key + i;
    const uint32_t slot = uint32_t(word % kPageWords);
    // Ten words from slot 60 take 4 from the first page and 6 from the next, with one lookup for
    // each page.
    const uint32_t inPage = std::min<uint32_t>(count - i, kPageWords - slot);
    const Page* p = find(word / kPageWords, false);
    for (uint32_t k = 0; k < inPage; ++k) out[i + k] = p ? __atomic_load_n(&p->value[slot + k], __ATOMIC_ACQUIRE) : 0;
    i += inPage;
  }
}

bool BoardStore::write(const WordAddress& at, uint32_t value) {
  if (!at.valid()) return false;
  Page* p = find(at.key() / kPageWords, true);
  if (!p) return false;
  const uint32_t slot = uint32_t(at.key() % kPageWords);
  __atomic_store_n(&p->value[slot], value, __ATOMIC_RELEASE);
  // Set after the value, so a reader that sees the bit through contains can also read the value.
  __atomic_fetch_or(&p->written, uint64_t(1) << slot, __ATOMIC_ACQ_REL);
  return true;
}

bool BoardStore::contains(const WordAddress& at) const {
  if (!at.valid()) return false;
  const Page* p = find(at.key() / kPageWords, false);
  return p && (__atomic_load_n(&p->written, __ATOMIC_ACQUIRE) >> (at.key() % kPageWords) & 1);
}

}  // namespace zorvix::sim
