/*
 * Answers what a card type name means by looking it up in one fixed table. The three number
 * lookups share find(), which matches the whole name and its case, so a name missing from the
 * table gives 0 from each of them. normalizeAuxType() does not use the table and folds a name into
 * one of two generic ones.
 */
#include "zorvixrouter/deviceinfo/AuxCardTypes.h"

#include <map>

namespace zorvix::deviceinfo::AuxCardTypes {

namespace {

struct CardType {
  int kind;
  int direction;
  int audioChannels;
};

const std::map<std::string, CardType>& table() {
  // Built on the first call and not changed afterwards, so the pointers find() hands out stay
  // valid.
  static const std::map<std::string, CardType> types = {
      {"HDMI-TX", {3, 1, 16}},   {"HDMI-RX", {3, 2, 16}},   {"AUDIO-AX", {1, 3, 0}},
      {"MADI-CU", {2, 3, 56}},   {"OPTO-SD3", {3, 3, 16}},  {"CX-TR-SD3", {3, 3, 16}},
      {"CX-RX-U12", {3, 2, 16}}, {"CX-TX-U12", {3, 1, 16}}, {"MADI-OPTO", {2, 3, 56}},
      {"JPX-RX", {3, 2, 16}},    {"MHD-TX", {3, 1, 16}},    {"MHD-RX", {3, 2, 16}},
      {"CX-TR-U12", {3, 3, 16}}, {"OPTO-U12", {3, 3, 16}},  {"SDI Video", {3, 3, 16}},
      {"MADI", {2, 3, 56}},
  };
  return types;
}

const CardType* find(const std::string& type) {
  auto it = table().find(type);
  return it == table().end() ? nullptr : &it->second;
}

}  // namespace

int kind(const std::string& type) {
  const CardType* card = find(type);
  return card ? card->kind : 0;
}

int direction(const std::string& type) {
  const CardType* card = find(type);
  return card ? card->direction : 0;
}

int audioChannels(const std::string& type) {
  const CardType* card = find(type);
  return card ? card->audioChannels : 0;
}

std::string normalizeAuxType(const std::string& type) {
  if (type == "SDI Video" || type == "MADI") return type;
  if (type == "MADI-CU" || type == "MADI-OPTO") return "MADI";
  return "SDI Video";
}

}  // namespace zorvix::deviceinfo::AuxCardTypes
