/*
 * Keeps the settings of one media stream and compares, loads, writes and copies them. Data comes
 * in through loadFromJSON, copyFrom or the setters and goes out through toJSON or copyIOStream.
 * isEqual and configurationDiffers share one walk, findDifference, whose flag decides how format
 * and payload type count; statusDiffers looks at the ids and at the format of adaptive video. The
 * sender and receiver constructors set the stream type, which the comparisons and the JSON code
 * read to choose the fields that apply. No method here takes a lock, so an owner that shares a
 * stream between threads has to guard it.
 */
#include "zorvixrouter/boards/ZorvixIOStream.h"

#include <algorithm>
#include <utility>

#include "zorvixrouter/boards/IpFields.h"
#include "zorvixrouter/boards/LogTagged.h"

namespace zorvix::boards {

namespace {

constexpr const char* kTag = "ZorvixIOStream";

// Serves the log lines of findDifference. The values follow one another without a separator, so a
// set of "a" and "b" gives "[ab]".
std::string setText(const std::set<std::string>& set) {
  std::string text = "[";
  for (const std::string& value : set) text += value;
  return text + "]";
}

}  // namespace

ZorvixIOStream::ZorvixIOStream(std::string portId, std::string name)
    : portId_(std::move(portId)), name_(std::move(name)) {
  // The alarm starts in the same cleared type that loadFromJSON puts it back to.
  alarm_.setType(IPAlarm::kClearedType);
}

ZorvixSender::ZorvixSender() { streamType_ = kSender; }

// copyFrom may later replace the timing mode and link offset set here, but it leaves the stream
// type alone.
ZorvixReceiver::ZorvixReceiver() {
  streamType_ = kReceiver;
  timingMode_ = "frame-sync";
  linkOffset_ = 0;
}

std::unique_ptr<ZorvixIOStream> makeIOStream(int direction) {
  if (direction == ZorvixIOStream::kSender) return std::make_unique<ZorvixSender>();
  return std::make_unique<ZorvixReceiver>();
}

// ---- setters -----------------------------------------------------------------

int ZorvixIOStream::setSessionId(const std::string& value) { return ipfields::assign(sessionId_, value); }
int ZorvixIOStream::setStreamId(const std::string& value) { return ipfields::assign(streamId_, value); }

int ZorvixIOStream::setRedundant(const std::string& value) {
  if (value.empty()) {
    redundant_ = "none";
    logTagged(kTag, "Invalid Redundancy Mode provided, setting to default value of %s", redundant_.c_str());
    return 1;
  }
  return ipfields::assign(redundant_, value);
}

int ZorvixIOStream::setPortId(const std::string& value) { return ipfields::assign(portId_, value); }
int ZorvixIOStream::setName(const std::string& value) { return ipfields::assign(name_, value); }
int ZorvixIOStream::setSignalType(int value) { return ipfields::assign(signalType_, value); }
int ZorvixIOStream::setFormat(const std::string& value) { return ipfields::assign(format_, value); }
int ZorvixIOStream::setTransportIP(const std::string& value) { return ipfields::assign(transportIp_, value); }
int ZorvixIOStream::setUDPPort(int value) { return ipfields::assign(udpPort_, value); }
int ZorvixIOStream::setRTPPayload(int value) { return ipfields::assign(rtpPayload_, value); }
int ZorvixIOStream::setCodec(const std::string& value) { return ipfields::assign(codec_, value); }
int ZorvixIOStream::setChannels(const std::vector<int>& value) { return ipfields::assign(channels_, value); }

int ZorvixIOStream::setAlarm(const IPAlarm& value) {
  // IPAlarm::isEqual decides, so a difference it does not look at leaves the stored alarm
  // untouched and returns 0.
  if (alarm_.isEqual(value)) return 0;
  alarm_ = value;
  return 1;
}

int ZorvixIOStream::setRemoteId(const std::string& value) { return ipfields::assign(remoteId_, value); }
int ZorvixIOStream::setTimingMode(const std::string& value) { return ipfields::assign(timingMode_, value); }

int ZorvixIOStream::setLinkOffset(int value) {
  // Has to be worked out before the next line overwrites linkOffset_. The limit comes afterwards:
  // -5 is stored as 0 and 1500000 as 1000000.
  const bool changed = value != linkOffset_;
  linkOffset_ = std::clamp(value, 0, kMaxLinkOffset);
  return changed ? 1 : 0;
}

int ZorvixIOStream::setEnable(bool value) { return ipfields::assign(enable_, value); }
int ZorvixIOStream::setSdp(const std::string& value) { return ipfields::assign(sdp_, value); }
int ZorvixIOStream::setAdaptiveInputRanges(const std::set<std::string>& value) {
  return ipfields::assign(adaptiveRanges_, value);
}
int ZorvixIOStream::setAdaptiveInputLatency(int value) { return ipfields::assign(adaptiveLatency_, value); }

// A field added to the class must be added to this list too, or copyIOStream drops it without
// notice. The alarm is left to copyIOStream, which sets it separately.
void ZorvixIOStream::copyFrom(const ZorvixIOStream& other) {
  if (this == &other) return;
  sessionId_ = other.sessionId_;
  streamId_ = other.streamId_;
  redundant_ = other.redundant_;
  portId_ = other.portId_;
  name_ = other.name_;
  signalType_ = other.signalType_;
  format_ = other.format_;
  transportIp_ = other.transportIp_;
  udpPort_ = other.udpPort_;
  rtpPayload_ = other.rtpPayload_;
  codec_ = other.codec_;
  channels_ = other.channels_;
  remoteId_ = other.remoteId_;
  timingMode_ = other.timingMode_;
  linkOffset_ = other.linkOffset_;
  enable_ = other.enable_;
  sdp_ = other.sdp_;
  adaptiveRanges_ = other.adaptiveRanges_;
  adaptiveLatency_ = other.adaptiveLatency_;
}

// ---- comparisons -------------------------------------------------------------

bool ZorvixIOStream::findDifference(const ZorvixIOStream& o, bool configuration) const {
  // The lambdas below keep only the pointer p, so this string has to live, unchanged, until the
  // walk ends.
  const std::string prefix = "[sid: " + sessionId_ + "] ";
  const char* p = prefix.c_str();
  auto text = [p](const char* label, const std::string& mine, const std::string& theirs) {
    if (mine == theirs) return false;
    logTagged(kTag, "%s%s=%s->%s", p, label, mine.c_str(), theirs.c_str());
    return true;
  };
  auto number = [p](const char* label, int mine, int theirs) {
    if (mine == theirs) return false;
    logTagged(kTag, "%s%s=%d->%d", p, label, mine, theirs);
    return true;
  };
  // Serves sizes and the latency; the casts to unsigned make the arguments fit the %u of the
  // format.
  auto count = [p](const char* label, size_t mine, size_t theirs, const char* suffix) {
    if (mine == theirs) return false;
    logTagged(kTag, "%s%s=%u->%u%s", p, label, unsigned(mine), unsigned(theirs), suffix);
    return true;
  };
  // The two lines a configuration difference of the payload type or format
  // gets, naming both sides.
  auto reported = [&o, this](const char* label, const std::string& mine, const std::string& theirs) {
    // Compares nothing itself: the caller has already found the difference, so the result is a
    // fixed true that can be returned directly.
    logTagged(kTag, "Session conf=%s query=%s | ID conf=%s query=%s", sessionId_.c_str(), o.sessionId_.c_str(),
              streamId_.c_str(), o.streamId_.c_str());
    logTagged(kTag, "%s= %s -> %s | Port conf=%s | query=%s", label, mine.c_str(), theirs.c_str(),
              portId_.c_str(), o.portId_.c_str());
    return true;
  };

  // The order of the checks decides which difference is logged, since the first one ends the walk.
  if (text("mRedundant", redundant_, o.redundant_)) return true;
  if (text("mId", portId_, o.portId_)) return true;
  if (text("mName", name_, o.name_)) return true;
  if (number("mStreamType", streamType_, o.streamType_)) return true;
  if (number("mSignalType", signalType_, o.signalType_)) return true;
  // The flag swaps two checks. With configuration set, the payload type is compared here and the
  // format waits for the video check after the channels; without it, the format is compared here
  // and the payload type follows the remote id.
  if (configuration) {
    if (rtpPayload_ != o.rtpPayload_) {
      return reported("mRTPPayload", std::to_string(rtpPayload_), std::to_string(o.rtpPayload_));
    }
  } else if (text("mFormat", format_, o.format_)) {
    return true;
  }
  if (text("mTransportIP", transportIp_, o.transportIp_)) return true;
  if (number("mUDPPort", udpPort_, o.udpPort_)) return true;
  if (text("mCodec", codec_, o.codec_)) return true;
  // Both streams have the same type by now, because a difference in mStreamType has already
  // returned, so asking this object alone is enough.
  if (isReceiver() && text("mRemoteId", remoteId_, o.remoteId_)) return true;
  if (!configuration && number("mRTPPayload", rtpPayload_, o.rtpPayload_)) return true;
  if (number("mEnable", enable_, o.enable_)) return true;
  if (count("mChannels", channels_.size(), o.channels_.size(), " (sizes)")) return true;
  // The size check above has returned on unequal lengths, so o.channels_[i] is in range for each
  // i.
  for (size_t i = 0; i < channels_.size(); ++i) {
    if (channels_[i] != o.channels_[i]) {
      logTagged(kTag, "%smChannels[%d]=%d->%d", p, int(i), channels_[i], o.channels_[i]);
      return true;
    }
  }
  // Only video without adaptive ranges has its format compared as configuration. A differing
  // format on an audio or ancillary stream does not make configurationDiffers true.
  if (configuration && signalType_ == kVideo && adaptiveRanges_.empty() && format_ != o.format_) {
    return reported("mFormat", format_, o.format_);
  }
  if (isReceiver()) {
    if (text("mTimingMode", timingMode_, o.timingMode_)) return true;
    if (number("mLinkOffset", linkOffset_, o.linkOffset_)) return true;
    // Two SDP texts of the same length count as equal here, and the log gets the lengths instead
    // of the text.
    if (count("mSdp", sdp_.size(), o.sdp_.size(), " (sizes)")) return true;
  }
  if (isSender()) {
    if (count("mAdaptiveSenderLatency", unsigned(adaptiveLatency_), unsigned(o.adaptiveLatency_), "")) return true;
    if (count("mAdaptiveSenderList", adaptiveRanges_.size(), o.adaptiveRanges_.size(), " (sizes)")) return true;
    // Looking in one direction is enough, because both sets have the same size by now: for {a, b}
    // against {a, c}, the missing c is found and proves the sets differ.
    for (const std::string& value : o.adaptiveRanges_) {
      if (adaptiveRanges_.count(value) == 0) {
        logTagged(kTag, "%smAdaptiveSenderList list: %s is missing value: %s from other.mAdaptiveSenderList: %s", p,
                  setText(adaptiveRanges_).c_str(), value.c_str(), setText(o.adaptiveRanges_).c_str());
        return true;
      }
    }
  }
  return false;
}

bool ZorvixIOStream::isEqual(const ZorvixIOStream& other) const {
  if (sessionId_ != other.sessionId_) {
    logTagged(kTag, "SessionId=%s->%s", sessionId_.c_str(), other.sessionId_.c_str());
    return false;
  }
  if (streamId_ != other.streamId_) {
    logTagged(kTag, "mStreamId=%s->%s", streamId_.c_str(), other.streamId_.c_str());
    return false;
  }
  // The ids are known to be equal at this point, so the session id in the walk's log prefix stands
  // for both streams.
  return !findDifference(other, false);
}

// The ids are not compared, so a stream without a session id can still match a record that has
// one.
bool ZorvixIOStream::configurationDiffers(const ZorvixIOStream& other) const { return findDifference(other, true); }

bool ZorvixIOStream::statusDiffers(const ZorvixIOStream& other) const {
  if (sessionId_ != other.sessionId_) {
    logTagged(kTag, "SessionId=%s->%s", sessionId_.c_str(), other.sessionId_.c_str());
    return true;
  }
  if (streamId_ != other.streamId_) {
    logTagged(kTag, "mStreamId=%s->%s", streamId_.c_str(), other.streamId_.c_str());
    return true;
  }
  // The counterpart of the video format check in findDifference: for a video stream, the adaptive
  // set of this object, empty or not, decides whether a format difference is configuration or
  // status.
  if (signalType_ == kVideo && !adaptiveRanges_.empty() && format_ != other.format_) {
    logTagged(kTag, "Adaptive mFormat= %s -> %s | Port conf=%s | query=%s", format_.c_str(), other.format_.c_str(),
              portId_.c_str(), other.portId_.c_str());
    return true;
  }
  return false;
}

// ---- JSON --------------------------------------------------------------------

int ZorvixIOStream::loadFromJSON(const cJSON* object) {
  using namespace ipfields;
  loadText(object, "portid", portId_);
  loadText(object, "name", name_);
  if (const cJSON* item = member(object, "sessionid")) {
    // A member that is present but is a number or null clears the id; an absent one leaves it.
    sessionId_ = cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
  }
  loadText(object, "remote-id", remoteId_);
  loadText(object, "streamid", streamId_);
  loadText(object, "redundant", redundant_);
  loadInt(object, "type", signalType_);
  loadText(object, "format", format_);
  loadText(object, "transportip", transportIp_);
  loadInt(object, "udpport", udpPort_);
  loadInt(object, "rtp_payload", rtpPayload_);
  loadText(object, "timing_mode", timingMode_);
  int offset = 0;
  // Read into a local first so that the limit also holds for loaded values and an absent member
  // keeps the old offset.
  if (loadInt(object, "link_offset", offset)) linkOffset_ = std::clamp(offset, 0, kMaxLinkOffset);
  // The default applies only when the member is absent. It depends on signalType_, so "type" has
  // to be loaded before this line: type 2 without a codec gives "L24".
  if (!loadText(object, "codec", codec_) && !member(object, "codec")) {
    codec_ = signalType_ == kAudio ? "L24" : "";
  }
  // A number 1 or the text "true" is not JSON true and disables the stream.
  if (const cJSON* item = member(object, "enable")) enable_ = cJSON_IsTrue(item);
  loadText(object, "sdp", sdp_);
  if (const cJSON* list = member(object, "channels")) {
    // The old list goes as soon as the member exists, so a "channels" that is not an array leaves
    // an empty list.
    channels_.clear();
    if (cJSON_IsArray(list)) {
      const cJSON* channel = nullptr;
      cJSON_ArrayForEach(channel, list) channels_.push_back(intValue(channel));
    }
  }
  if (isSender()) {
    loadInt(object, "adaptive_input_latency", adaptiveLatency_);
    const cJSON* ranges = member(object, "adaptive_input_ranges");
    if (cJSON_IsArray(ranges)) {
      const cJSON* range = nullptr;
      cJSON_ArrayForEach(range, ranges) {
        // Elements that are not texts are skipped. Nothing clears the set first, so a second load
        // into the same object keeps the earlier ranges.
        if (cJSON_IsString(range) && range->valuestring) adaptiveRanges_.insert(range->valuestring);
      }
    }
  }
  alarm_.setType(IPAlarm::kClearedType);
  return 0;
}

cJSON* ZorvixIOStream::toJSON(bool withSdp) const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "sessionid", sessionId_.c_str());
  cJSON_AddStringToObject(json, "streamid", streamId_.c_str());
  cJSON_AddStringToObject(json, "redundant", redundant_.c_str());
  cJSON_AddStringToObject(json, "portid", portId_.c_str());
  cJSON_AddStringToObject(json, "name", name_.c_str());
  cJSON_AddNumberToObject(json, "type", signalType_);
  cJSON_AddStringToObject(json, "format", format_.c_str());
  cJSON_AddStringToObject(json, "transportip", transportIp_.c_str());
  cJSON_AddNumberToObject(json, "udpport", udpPort_);
  cJSON_AddNumberToObject(json, "rtp_payload", rtpPayload_);
  cJSON_AddStringToObject(json, "codec", codec_.c_str());
  cJSON_AddStringToObject(json, "remote-id", remoteId_.c_str());
  cJSON_AddBoolToObject(json, "enable", enable_);
  if (withSdp) cJSON_AddStringToObject(json, "sdp", sdp_.c_str());
  // The members differ by kind: receivers write their timing, other video streams their adaptive
  // input, and an audio sender neither. An SDP-free result is therefore not the same for each
  // stream.
  if (isReceiver()) {
    cJSON_AddStringToObject(json, "timing_mode", timingMode_.c_str());
    cJSON_AddNumberToObject(json, "link_offset", linkOffset_);
  } else if (signalType_ == kVideo) {
    cJSON* ranges = cJSON_AddArrayToObject(json, "adaptive_input_ranges");
    for (const std::string& range : adaptiveRanges_) cJSON_AddItemToArray(ranges, cJSON_CreateString(range.c_str()));
    cJSON_AddNumberToObject(json, "adaptive_input_latency", adaptiveLatency_);
  }
  cJSON* channels = cJSON_AddArrayToObject(json, "channels");
  for (int channel : channels_) cJSON_AddItemToArray(channels, cJSON_CreateNumber(channel));
  if (!withSdp) {
    cJSON_AddStringToObject(json, "alarmseverity", alarm_.severity().c_str());
    cJSON_AddStringToObject(json, "alarmdescription", alarm_.description().c_str());
  }
  return json;
}

// The type is passed on first because copyFrom does not carry it. A stream of type 0 comes out as
// a receiver, since makeIOStream knows no third kind.
std::unique_ptr<ZorvixIOStream> copyIOStream(const ZorvixIOStream& stream) {
  auto copy = makeIOStream(stream.getStreamType());
  copy->copyFrom(stream);
  copy->setAlarm(stream.getAlarm());
  return copy;
}

}  // namespace zorvix::boards
