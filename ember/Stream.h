#pragma once
// An Ember+ TCP stream as the provider reads it: S101 frames, their glow
// payloads joined over packets, whole roots out. A packet flagged first
// drops whatever an unfinished message had collected.
#include "ember/Glow.h"
#include "ember/S101.h"

namespace ember {

class StreamReader {
public:
  struct Handlers {
    std::function<void(glow::Root&&)> onRoot;
    std::function<void()> onKeepAliveRequest;
    std::function<void(const char* what)> onError;
  };
  explicit StreamReader(const Limits& limits = Limits(), size_t maxFrame = 64 * 1024)
      : frames_(maxFrame), roots_(limits) {}

  void feed(const uint8_t* data, size_t size, const Handlers& handlers);
  size_t droppedFrames() const { return frames_.dropped(); }

private:
  s101::FrameDecoder frames_;
  glow::RootReader roots_;
};

}  // namespace ember
