/*
 * Keeps the crosspoint and UMD tables in memory, copies each setter's write to SRAM, and sends the
 * crosspoints to the link as one block. Storing a crosspoint does not mark its PiP as used, and
 * flushWords sends 0 for unused PiPs, so a caller needs setFCLXpt and markPipUsed before a flush.
 * At start either reset or restore fills the tables; neither sends anything.
 */
#include "zorvixrouter/multiviewer/FclXptCache.h"

#include <cstdio>

namespace zorvix::multiviewer {

namespace {
constexpr const char* kXptBlock = "fcl_xpt";
constexpr const char* kUmdBlock = "mv_pip_umd";

// FCLs count from 0 but hardware PiPs from 1; the word index below relies on both limits.
bool inTable(int fcl, int hwPip) {
  return fcl >= 0 && fcl < FclXptCache::kFcls && hwPip >= 1 && hwPip <= FclXptCache::kPips;
}
}  // namespace

FclXptCache::FclXptCache(router::ZorvixSRAMInterface* sram, router::ZorvixQSLIDirect* link)
    : sram_(sram), link_(link) {
  umds_.fill(kUmdUnset);
}

bool FclXptCache::setFCLXpt(int fcl, int hwPip, uint32_t value) {
  if (!inTable(fcl, hwPip)) {
    std::printf("setFCLXpt error: value out of range (fcl=%d, d=%d\n", fcl, hwPip);
    return false;
  }
  // For example FCL 2, PiP 5 is word 2 x 100 + 5 - 1 = 204.
  const uint32_t word = uint32_t(fcl * kPips + hwPip - 1);
  xpts_[word] = value;
  if (sram_) sram_->setWord(kXptBlock, word, value);
  return true;
}

void FclXptCache::setMvPipUmd(int umdIndex, int pip, uint32_t value) {
  if (umdIndex < 0 || umdIndex >= kFcls || pip < 0 || pip >= kPips) return;
  const uint32_t word = uint32_t(umdIndex * kPips + pip);
  umds_[word] = value;
  if (sram_) sram_->setWord(kUmdBlock, word, value);
}

bool FclXptCache::isPipUsed(int fcl, int hwPip) const {
  return fcl >= 0 && fcl < kFcls && used_[size_t(fcl)].count(hwPip) != 0;
}

void FclXptCache::markPipUsed(int fcl, int hwPip) {
  if (fcl >= 0 && fcl < kFcls) used_[size_t(fcl)].insert(hwPip);
}

void FclXptCache::clearUsedPips(int fcl) {
  if (fcl >= 0 && fcl < kFcls) used_[size_t(fcl)].clear();
}

// taken_ stays, because it records what the link holds and not what this table holds.
void FclXptCache::reset() {
  for (auto& set : used_) set.clear();
  xpts_.fill(0);
  umds_.fill(kUmdUnset);
}

void FclXptCache::restore(uint32_t sdiOutputs) {
  for (int f = 0; f < kFcls; ++f) {
    used_[size_t(f)].clear();
    for (int i = 0; i < kPips; ++i) {
      const uint32_t word = uint32_t(f * kPips + i);
      const uint32_t v = sram_ ? sram_->getWord(kXptBlock, word) : 0xFFFFFFFFu;
      // With 100 outputs, 12 and 530 (518 + 12) are kept, while 300 is dropped.
      const bool plausible = v < sdiOutputs || (v >= uint32_t(kHighPipOffset) && v - kHighPipOffset < sdiOutputs);
      xpts_[word] = plausible ? v : 0;
      if (plausible) used_[size_t(f)].insert(i + 1);
      // UMD words are taken as stored, without a plausibility check.
      umds_[word] = sram_ ? sram_->getWord(kUmdBlock, word) : kUmdUnset;
    }
  }
}

std::vector<uint32_t> FclXptCache::flushWords() const {
  std::vector<uint32_t> words;
  words.reserve(2 + xpts_.size());
  words.push_back(kFcls);
  words.push_back(kPips);
  for (int f = 0; f < kFcls; ++f) {
    for (int h = 1; h <= kPips; ++h) words.push_back(isPipUsed(f, h) ? xpts_[size_t(f * kPips + h - 1)] : 0);
  }
  return words;
}

bool FclXptCache::flush() {
  if (!link_) return false;
  std::vector<uint32_t> words = flushWords();
  if (link_->updateFclXpts(words.data(), uint32_t(words.size())) != 0) {
    // Forgetting the last accepted words makes the next flushIfChanged send again.
    taken_.clear();
    return false;
  }
  taken_ = std::move(words);
  takenAt_ = std::chrono::steady_clock::now();
  return true;
}

bool FclXptCache::flushIfChanged() {
  if (!link_) return false;
  // The cheap tests come first, so the table is built for comparison only while the last send is
  // recent enough to count.
  if (!taken_.empty() && std::chrono::steady_clock::now() - takenAt_ < resendAfter_ && taken_ == flushWords())
    return true;
  return flush();
}

uint32_t FclXptCache::xpt(int fcl, int hwPip) const {
  return inTable(fcl, hwPip) ? xpts_[size_t(fcl * kPips + hwPip - 1)] : 0;
}

uint32_t FclXptCache::umd(int umdIndex, int pip) const {
  if (umdIndex < 0 || umdIndex >= kFcls || pip < 0 || pip >= kPips) return kUmdUnset;
  return umds_[size_t(umdIndex * kPips + pip)];
}

}  // namespace zorvix::multiviewer
