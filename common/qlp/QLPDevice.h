#pragma once
// A card-control device: its slot, its parameters by full OID text and its
// menu groups (the children). The device owns both.
#include <map>
#include <memory>
#include <string>

#include "common/qlp/QLPObject.h"
#include "common/qlp/QLPParam.h"

class QLPDevice : public QLPObject {
 public:
  using ParamMap = std::map<std::string, std::unique_ptr<QLPParam>>;

  QLPDevice() : QLPObject(QLP_KIND_DEVICE) {}

  // {"type": "device", "slot", "menu_groups"?, "params"?}: -1 for a null
  // item, a "type" other than "device" or a missing "slot". Each parameter
  // is stored under its own OID text, whatever its key.
  int loadFromJSON(const cJSON* json) override;
  // Leaves out the parameters whose persist flag is clear.
  cJSON* toJSON() const override;

  // Takes ownership; replaces (and deletes) a parameter stored under the
  // same OID text.
  bool addParam(QLPParam* param);
  QLPParam* findParam(const std::string& oidText) const;
  QLPParam* findParam(const QLPOID& oid) const { return findParam(oid.toString()); }
  const ParamMap& getParams() const { return params_; }

  int getSlot() const { return slot_; }
  void setSlot(int slot) { slot_ = slot; }

 private:
  int slot_ = 0;
  ParamMap params_;
};
