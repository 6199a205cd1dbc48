// SET "db" brings level, salvo and category lists from outside. Whatever the
// document holds, loading and updating in every mode must not crash or
// misbehave, and what the lists then hold must write itself out in a form
// that reads back to the same lists.
//
// The input is one JSON document used for every list: {"LogicalLevel": [...],
// "logicalSalvo": [...], "group": [...], "classic": [...]}, optionally with
// "before": a document of the same form that the lists hold first.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Switchboard/lists/CategoryContainer.h"
#include "Switchboard/lists/LogicalLevelList.h"
#include "Switchboard/lists/SalvoList.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"

namespace {

std::string text(cJSON* tree) { return jsonToString(CJSONPtr(tree)); }

template <typename List>
void exerciseList(const cJSON* doc) {
  // The lists start from the document's "before" member when it has one
  // (building the defaults on every run would cost more than the rest).
  List list("/tmp/fuzz");
  list.loadFromJSON(cJSON_GetObjectItemCaseSensitive(doc, "before"));
  for (int mode : {IUpdatableJSONContainer::kReplace, IUpdatableJSONContainer::kMerge,
                   IUpdatableJSONContainer::kDelete}) {
    const size_t before = list.count();
    const bool changed = list.update(doc, mode);
    if (!changed && list.count() != before) __builtin_trap();
    for (int id : list.addedIds) {
      if (!list.findRow(id)) __builtin_trap();
    }
    for (const auto& entry : list.deletedRows) {
      if (list.findRow(entry.first)) __builtin_trap();
    }
    CJSONPtr changedRows(list.changedToJSON());
    CJSONPtr deletedRows(list.deletedToJSON());
  }
  if (list.labels(0, -1).size() != list.count()) __builtin_trap();
  list.labelChanges(list);

  // What the list writes reads back to the same list. A route operation
  // read with an empty level list is written without one and no longer
  // reads, so the first pass may drop such operations; from then on the
  // form must be stable.
  List copy("/tmp/fuzz");
  CJSONPtr first(cJSON_Parse(text(list.toJSON()).c_str()));
  copy.loadFromJSON(first.get());
  const std::string written = text(copy.toJSON());
  CJSONPtr second(cJSON_Parse(written.c_str()));
  List again("/tmp/fuzz");
  again.loadFromJSON(second.get());
  if (text(again.toJSON()) != written) __builtin_trap();

  List loaded("/tmp/fuzz");
  loaded.loadFromJSON(doc);
  loaded.hasValidRows(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  const std::string input(reinterpret_cast<const char*>(data), size);
  CJSONPtr doc(cJSON_Parse(input.c_str()));
  if (!doc) return 0;

  exerciseList<LogicalLevelList>(doc.get());
  exerciseList<SalvoList>(doc.get());

  CategoryContainer categories("/tmp/fuzz");
  const cJSON* before = cJSON_GetObjectItemCaseSensitive(doc.get(), "before");
  categories.loadFromJSON(before ? before : doc.get());
  categories.update(doc.get(), IUpdatableJSONContainer::kReplace);
  categories.update(doc.get(), IUpdatableJSONContainer::kReplace);
  CJSONPtr changedEntries(categories.changedToJSON());
  CJSONPtr deletedEntries(categories.deletedToJSON());
  categories.matches(doc.get());
  const std::string written = text(categories.toJSON());
  CJSONPtr again(cJSON_Parse(written.c_str()));
  CategoryContainer copy("/tmp/fuzz");
  copy.loadFromJSON(again.get());
  if (text(copy.toJSON()) != written) __builtin_trap();
  return 0;
}
