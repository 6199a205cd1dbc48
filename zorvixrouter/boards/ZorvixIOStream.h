#pragma once
// One media stream of an IP-board port: a sender (stream type 1) or a
// receiver (2) as the device description keeps it and a processor runs it.
// The processor's session and stream numbers are kept as decimal text; an
// empty session id is a stream not yet created on the processor.
//
// Setters return 1 when they changed the stored value. Loads match member
// names without regard to case and leave a field as it was when its member
// is absent (with the exceptions noted at loadFromJSON).
#include <cjson/cJSON.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zorvixrouter/boards/IPAlarm.h"

namespace zorvix::boards {

class ZorvixIOStream {
 public:
  enum StreamType { kNoStream = 0, kSender = 1, kReceiver = 2 };
  enum SignalType { kNoSignal = 0, kVideo = 1, kAudio = 2, kAncillary = 3 };
  static constexpr int kMaxLinkOffset = 1000000;

  explicit ZorvixIOStream(std::string portId = {}, std::string name = {});
  ZorvixIOStream(const ZorvixIOStream&) = delete;
  ZorvixIOStream& operator=(const ZorvixIOStream&) = delete;
  virtual ~ZorvixIOStream() = default;

  // Field by field, logging the first difference under "ZorvixIOStream";
  // true when there is none. Session and stream ids first, then what the
  // user configured and what the processor reports.
  virtual bool isEqual(const ZorvixIOStream& other) const;
  virtual bool differs(const ZorvixIOStream& other) const { return !isEqual(other); }
  // The configured fields only (no ids), against a processor's record; true
  // at the first difference, which is logged. A video stream with adaptive
  // input ranges takes whatever format comes in, so its format is not
  // configuration but status.
  virtual bool configurationDiffers(const ZorvixIOStream& other) const;
  // Session id, stream id, or the format of an adaptive video stream.
  virtual bool statusDiffers(const ZorvixIOStream& other) const;
  // "sessionid" counts only as a text (anything else empties it); "codec"
  // when absent becomes "L24" for audio and empty otherwise; "enable" is
  // true only for JSON true; "channels" replaces the list and
  // "adaptive_input_ranges" (senders) adds to the set. The alarm is reset to
  // the cleared type. 0.
  virtual int loadFromJSON(const cJSON* object);
  // A new object owned by the caller. With `withSdp` (the description file)
  // the SDP text; without it (the user interface) the alarm.
  virtual cJSON* toJSON(bool withSdp) const;

  // Every field but the alarm. The stream type stays this object's own: a
  // sender is never turned into a receiver by a copy.
  void copyFrom(const ZorvixIOStream& other);

  const std::string& getSessionId() const { return sessionId_; }
  const std::string& getStreamId() const { return streamId_; }
  const std::string& getRedundant() const { return redundant_; }
  const std::string& getPortId() const { return portId_; }
  const std::string& getName() const { return name_; }
  int getStreamType() const { return streamType_; }
  int getSignalType() const { return signalType_; }
  const std::string& getFormat() const { return format_; }
  const std::string& getTransportIP() const { return transportIp_; }
  int getUDPPort() const { return udpPort_; }
  int getRTPPayload() const { return rtpPayload_; }
  const std::string& getCodec() const { return codec_; }
  const std::vector<int>& getChannels() const { return channels_; }
  const IPAlarm& getAlarm() const { return alarm_; }
  const std::string& getRemoteId() const { return remoteId_; }
  const std::string& getTimingMode() const { return timingMode_; }
  int getLinkOffset() const { return linkOffset_; }
  bool getEnable() const { return enable_; }
  const std::string& getSdp() const { return sdp_; }
  const std::set<std::string>& getAdaptiveInputRanges() const { return adaptiveRanges_; }
  int getAdaptiveInputLatency() const { return adaptiveLatency_; }
  bool isSender() const { return streamType_ == kSender; }
  bool isReceiver() const { return streamType_ == kReceiver; }

  int setSessionId(const std::string& value);
  int setStreamId(const std::string& value);
  // An empty text stores "none" with a log line, and counts as a change.
  int setRedundant(const std::string& value);
  int setPortId(const std::string& value);
  int setName(const std::string& value);
  int setSignalType(int value);
  int setFormat(const std::string& value);
  int setTransportIP(const std::string& value);
  int setUDPPort(int value);
  int setRTPPayload(int value);
  int setCodec(const std::string& value);
  int setChannels(const std::vector<int>& value);
  // Copies the alarm when it differs by IPAlarm::isEqual.
  int setAlarm(const IPAlarm& value);
  int setRemoteId(const std::string& value);
  int setTimingMode(const std::string& value);
  // Stores the value limited to 0..1000000; reports a change whenever the
  // given value differs from the stored one.
  int setLinkOffset(int value);
  int setEnable(bool value);
  int setSdp(const std::string& value);
  int setAdaptiveInputRanges(const std::set<std::string>& value);
  int setAdaptiveInputLatency(int value);

 protected:
  int streamType_ = kNoStream;
  std::string timingMode_;
  int linkOffset_ = 0;

 private:
  // The walk of isEqual (configuration false) or configurationDiffers
  // (true): true at the first difference, which it logs.
  bool findDifference(const ZorvixIOStream& other, bool configuration) const;

  std::string sessionId_;
  std::string streamId_;
  std::string redundant_ = "none";
  std::string portId_;
  std::string name_;
  int signalType_ = kNoSignal;
  std::string format_;
  std::string transportIp_;
  int udpPort_ = 0;
  int rtpPayload_ = 98;
  std::string codec_;
  std::vector<int> channels_;
  IPAlarm alarm_;
  std::string remoteId_;
  bool enable_ = true;
  std::string sdp_;
  std::set<std::string> adaptiveRanges_;
  int adaptiveLatency_ = 0;
};

class ZorvixSender : public ZorvixIOStream {
 public:
  ZorvixSender();
  ~ZorvixSender() override = default;
};

// Receivers start frame-synchronised with no link offset.
class ZorvixReceiver : public ZorvixIOStream {
 public:
  ZorvixReceiver();
  ~ZorvixReceiver() override = default;
};

// A new sender for direction 1, a receiver for any other value.
std::unique_ptr<ZorvixIOStream> makeIOStream(int direction);
// A copy of the stream, its alarm included.
std::unique_ptr<ZorvixIOStream> copyIOStream(const ZorvixIOStream& stream);

}  // namespace zorvix::boards
