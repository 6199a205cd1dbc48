#pragma once
// The labels of the route database's four logical lists, for the protocols
// that show names. The bus client offers it every received message before
// anything else; it takes RSP and NOT on the path "db" (the answer to the
// client's GET of the logical lists and the database's change notices) and
// never answers.
//
//   RSP "db" {"param": {"logicalSources": {"logicalSource": [{"id", "name"}, ...]}, ...}}
//     replaces each list it names; the others keep their entries.
//   NOT "db" {"param": {...}}        adds or renames the entries it carries.
//   NOT "db" {"paramDelete": {...}}  removes entries, of the level list only.
//
// Views built from the lists (the Ember+ tree) note generation() when they
// read them: it counts the messages that changed any list, so a view whose
// number differs was built from lists that have changed since.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/client/ITolkaInternalProtocolHandler.h"
#include "protoframework/LabelOnlyLogicalIOList.h"

class ThirdPartyDBCache : public ITolkaInternalProtocolHandler {
 public:
  // The daemon's one cache, created on first use and kept until the process
  // ends.
  static ThirdPartyDBCache& instance();

  // A cache of its own (tests); a daemon uses instance().
  ThirdPartyDBCache();

  // True when the message is an RSP or NOT on "db" that handleRSP takes.
  bool handleMessage(TolkInternalMessage& message,
                     std::vector<std::unique_ptr<TolkInternalMessage>>& responses) override;
  // No interfaces: the cache only listens.
  CJSONPtr getSupportedInterfaces() override { return nullptr; }

  // Applies the body: "param" (replace for an RSP, merge for a NOT), else
  // "paramDelete". False when the body carries neither.
  bool handleRSP(TolkInternalMessage& message);

  // Raised by every message that changed a list, after the change.
  uint64_t generation() const { return generation_.load(); }

  LabelOnlyLogicalIOList& destinations() { return destinations_; }
  LabelOnlyLogicalIOList& sources() { return sources_; }
  LabelOnlyLogicalIOList& salvos() { return salvos_; }
  LabelOnlyLogicalIOList& levels() { return levels_; }

 private:
  LabelOnlyLogicalIOList* listFor(const char* objectName);

  LabelOnlyLogicalIOList destinations_{"logicalDests", "logicalDest"};
  LabelOnlyLogicalIOList sources_{"logicalSources", "logicalSource"};
  LabelOnlyLogicalIOList salvos_{"logicalSalvos", "logicalSalvo"};
  LabelOnlyLogicalIOList levels_{"logicalLevels", "logicalLevel"};
  std::atomic<uint64_t> generation_{0};
};
