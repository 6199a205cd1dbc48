#pragma once
// A card link bottom for tests: records every transfer in order and plays a
// register file per (link, device, block). Reads answer what was written
// last, or a scripted sequence of values per register (the last one
// repeats); whole transfers can be scripted to fail.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "multiviewer/cardlib/DevAccess.h"

namespace zorvix::cardtest {

struct Transfer {
  int link, dev, blk, addr;
  bool write;
  std::vector<uint32_t> words;  // written, or returned by a read
};

class RecordingLink : public CardLinkBottom {
 public:
  using Key = std::tuple<int, int, int, int>;  // link, dev, blk, register

  RecordingLink() { dev_set_bottom(this); }
  ~RecordingLink() override {
    dev_set_bottom(nullptr);
    if (pausesSkipped_) dev_set_sleep(nullptr);
  }

  // Skips the card library's pauses between register polls while this link
  // is installed: a scripted answer is there on the first read, so a pause
  // only makes the test sit out a hardware settle time. The poll loops still
  // read until their condition holds; the real pause comes back with the
  // link's end.
  void skipPauses() {
    dev_set_sleep([](unsigned) {});
    pausesSkipped_ = true;
  }

  int open() override { return openResult; }

  int transfer(int link, int dev, int blk, int addr, uint32_t* data, int count, bool write) override {
    for (FailRule& rule : rules) {
      if (rule.times == 0) continue;
      Transfer probe{link, dev, blk, addr, write, {}};
      if (write) probe.words.assign(data, data + count);
      if (!rule.match(probe)) continue;
      --rule.times;
      transfers.push_back(std::move(probe));
      return rule.result;
    }
    if (!failures.empty()) {
      const int r = failures.front();
      failures.pop_front();
      transfers.push_back({link, dev, blk, addr, write, {}});
      if (r != 0) return r;
    } else {
      transfers.push_back({link, dev, blk, addr, write, {}});
    }
    Transfer& t = transfers.back();
    if (lean && count > kLeanWords) {
      // A bulk transfer (DDR data): kept as its head only; reads answer 0.
      if (!write) std::fill(data, data + count, 0u);
      return 0;
    }
    for (int i = 0; i < count; ++i) {
      const Key key{link, dev, blk, addr + i};
      if (write) {
        regs[key] = data[i];
        t.words.push_back(data[i]);
        continue;
      }
      auto script = reads.find(key);
      if (script != reads.end() && !script->second.empty()) {
        regs[key] = script->second.front();
        if (script->second.size() > 1) script->second.pop_front();
      }
      data[i] = regs.count(key) ? regs[key] : 0;
      t.words.push_back(data[i]);
    }
    return 0;
  }

  // Long runs (fuzzing) that write whole pictures: transfers longer than
  // kLeanWords are recorded without their words and leave the register file
  // alone, which otherwise costs a map entry per pixel.
  static constexpr int kLeanWords = 64;
  bool lean = false;

  // Reads of this register answer these values in turn, the last repeating.
  void script(int link, int dev, int blk, int addr, std::deque<uint32_t> values) {
    reads[Key{link, dev, blk, addr}] = std::move(values);
  }
  uint32_t reg(int link, int dev, int blk, int addr) const {
    const auto it = regs.find(Key{link, dev, blk, addr});
    return it == regs.end() ? 0 : it->second;
  }
  // The writes in order, each as (register, words).
  std::vector<Transfer> writes() const {
    std::vector<Transfer> out;
    for (const Transfer& t : transfers)
      if (t.write) out.push_back(t);
    return out;
  }
  void clear() { transfers.clear(); }

  // The next `times` transfers `match` picks (a write with its words) are
  // answered `result`, whatever their place in the series.
  struct FailRule {
    std::function<bool(const Transfer&)> match;
    int result;
    int times;
  };
  std::vector<FailRule> rules;

  int openResult = 0;
  std::deque<int> failures;  // results of the next transfers (0: carry it out)
  std::vector<Transfer> transfers;
  std::map<Key, uint32_t> regs;
  std::map<Key, std::deque<uint32_t>> reads;

 private:
  bool pausesSkipped_ = false;
};

}  // namespace zorvix::cardtest
