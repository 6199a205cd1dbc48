// Peer configuration and database answers come from the bus: the peer JSON
// loader and the streaming id reader of the database filter must take any
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/peer/DispatcherPeerClient.h"
#include "common/peer/PeerRelayHistory.h"
#include "common/peer/ZorvixRouterPeerManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string id;
  ZorvixRouterPeerManager::readTopLevelId(text, id);

  CJSONPtr json = parseCJSONPtr(text);
  if (json) {
    DispatcherPeerClient peer;
    peer.loadFromJSON(json.get());
    CJSONPtr back(peer.toJSON());
  }

  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  char* raw = static_cast<char*>(std::malloc(bytes.size()));
  std::memcpy(raw, bytes.data(), bytes.size());
  TolkInternalMessage message(raw, size);
  if (message.header.verb != VERB_NONE) PeerRelayHistory::keyOf(message);
  return 0;
}
