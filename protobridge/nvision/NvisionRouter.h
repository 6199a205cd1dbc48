#pragma once
// Another maker's NVISION router that the bridge drives as a client, shown
// as a device of the NVISION link that reaches it: NvisionEthernetRouter
// over NP0016 (TCP or UDP), NvisionSerialRouter over NP0010.
//
// A SET of one of its output parameters (on the bus thread) becomes a take
// request for the lowest level of the matrix, with the link's offset added
// to output, input and level, and is recorded. The router's answer (on a
// receive thread) removes its record and, when the take was done, updates
// every matrix on that level that holds the crosspoint and announces it on
// the device path. A record whose answer does not come within the record
// time-out (default 30 s) is dropped, so that at most 256 outstanding takes
// never block the router for good.
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "protobridge/nvision/NvisionEthernetConnection.h"
#include "protobridge/nvision/NvisionSerialConnection.h"
#include "protoframework/AbstractThirdPartyRouter.h"

class NvisionRouter : public AbstractThirdPartyRouter {
 public:
  static constexpr size_t kMaxOutstanding = 256;
  static constexpr std::chrono::milliseconds kDefaultRecordTimeout{30000};

  using AbstractThirdPartyRouter::AbstractThirdPartyRouter;

  // 0 when the take was sent; 3 without a link of this router's kind, for a
  // parameter that names no output or input, a matrix without a level, or
  // a send that failed; 2 with 256 takes outstanding.
  int describeSwitch(DeviceParam& param) override;
  // Switches arrive as device parameters only.
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return -1; }

  size_t outstanding() const;
  void setRecordTimeout(std::chrono::milliseconds timeout) { recordTimeout_ = timeout; }

 protected:
  struct Record {
    uint32_t id = 0;  // NP0016 request id; 0 on serial links
    uint32_t output = 0;
    uint32_t input = 0;
    uint32_t level = 0;
    std::chrono::steady_clock::time_point deadline;
  };

  // Sends the take (router numbers, no offset); false when the router has
  // no link of its kind or the send failed. `id` is the request's id.
  virtual bool sendTake(uint32_t output, uint32_t input, uint32_t level, uint32_t& id) = 0;
  // Removes the first record `match` accepts; false when there is none.
  template <class Match>
  bool takeRecord(Match match, Record& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropExpired();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (!match(*it)) continue;
      out = *it;
      records_.erase(it);
      return true;
    }
    return false;
  }

 private:
  void dropExpired();

  mutable std::mutex mutex_;  // records_
  std::list<Record> records_;
  std::chrono::milliseconds recordTimeout_{kDefaultRecordTimeout};
};

class NvisionEthernetRouter : public NvisionRouter, public NvisionTakeReplyFollower {
 public:
  using NvisionRouter::NvisionRouter;
  // Request id, result count, results: the record of that id goes; a first
  // result of 0 applies it.
  void nvisionTakeReply(const std::string& payload) override;

 protected:
  bool sendTake(uint32_t output, uint32_t input, uint32_t level, uint32_t& id) override;
};

class NvisionSerialRouter : public NvisionRouter, public NvisionSourceStatusFollower {
 public:
  using NvisionRouter::NvisionRouter;
  // The router's source status answers the record of that crosspoint.
  void nvisionSourceStatus(const std::string& status) override;

 protected:
  bool sendTake(uint32_t output, uint32_t input, uint32_t level, uint32_t& id) override;
};
