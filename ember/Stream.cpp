/*
 * Routes each frame that passes its check: keep-alive requests go to their handler, glow payloads
 * to roots_, which joins them across packets and calls back with whole roots or errors.
 */
#include "ember/Stream.h"

namespace ember {

void StreamReader::feed(const uint8_t* data, size_t size, const Handlers& h) {
  auto onError = [&](const char* what) {
    if (h.onError) h.onError(what);
  };
  auto onRoot = [&](glow::Root&& root) {
    if (h.onRoot) h.onRoot(std::move(root));
  };
  frames_.feed(data, size, [&](const std::vector<uint8_t>& contents) {
    auto packet = s101::parsePacket(contents);
    if (!packet || packet->messageType != s101::kMessageEmber) return;
    if (packet->command == s101::kCommandKeepAliveRequest) {
      if (h.onKeepAliveRequest) h.onKeepAliveRequest();
      return;
    }
    if (packet->command != s101::kCommandEmber || packet->dtd != s101::kDtdGlow) return;
    // The reset comes before the empty check, so an empty first packet still clears an unfinished
    // message.
    if (packet->flags & s101::kFlagFirst) roots_.reset();
    if (packet->flags & s101::kFlagEmpty) return;
    roots_.feed(packet->payload.data(), packet->payload.size(), onRoot, onError);
  });
}

}  // namespace ember
