/*
 * Builds the default salvos through one helper that asks a passed-in function for each
 * destination's source, so the rows differ in name, id and that mapping alone.
 */
#include "Switchboard/lists/SalvoList.h"

#include <functional>

namespace {

constexpr int kDefaultDestinations = 64;

std::unique_ptr<Salvo> diagnosticSalvo(const char* name, int id,
                                       const std::function<int(int)>& sourceOf) {
  auto salvo = std::make_unique<Salvo>();
  salvo->name = name;
  salvo->id = id;
  std::vector<RouteOperation> take;
  for (int destination = 0; destination < kDefaultDestinations; ++destination) {
    // Mask 3 is binary 11: levels 0 and 1.
    take.emplace_back(destination, LevelMask(uint64_t{3}), sourceOf(destination), false);
  }
  salvo->operationGroups.emplace_back("take", std::move(take));
  return salvo;
}

}  // namespace

void SalvoList::setDefaults() {
  // Destination 5 takes source 64 - 1 - 5 = 58.
  putRow(diagnosticSalvo("rDiag", 0, [](int i) { return kDefaultDestinations - 1 - i; }));
  putRow(diagnosticSalvo("All-1", 1, [](int) { return 0; }));
  putRow(diagnosticSalvo("diag", 10, [](int i) { return i; }));
}
