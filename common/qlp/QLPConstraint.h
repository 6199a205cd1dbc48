#pragma once
// Constraints of QLP parameters. Only the choice list of integer parameters
// is kept as an object of its own; other constraint types are not modelled.
#include <cjson/cJSON.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/qlp/QLPTypes.h"

class QLPValue;

class QLPConstraint {
 public:
  explicit QLPConstraint(QLPConstraintType type = QLP_CONSTRAINT_UNDEFINED) : type_(type) {}
  virtual ~QLPConstraint() = default;

  // "type" must be a string naming the constraint type (else -1).
  virtual int loadFromJSON(const cJSON* json);
  // {"type": name}; a new tree owned by the caller.
  virtual cJSON* toJSON() const;
  // Whether a value may be set from outside. Base: every value.
  virtual bool allows(const QLPValue& value) const { return true; }

  QLPConstraintType getType() const { return type_; }

 protected:
  QLPConstraintType type_;
};

class QLPIntegerChoiceConstraint : public QLPConstraint {
 public:
  using Choice = std::pair<int32_t, std::string>;

  QLPIntegerChoiceConstraint() : QLPConstraint(QLP_INT_CHOICE) {}

  // {"type": "INT_CHOICE", "choices": [{"value", "name"}, ...]}: "choices"
  // must be an array; elements without a string "name" or a "value" are
  // skipped.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // An integer value that is one of the choices (any integer while the list
  // is empty).
  bool allows(const QLPValue& value) const override;

  const std::vector<Choice>& getChoices() const { return choices_; }
  void setChoices(const std::map<int32_t, std::string>& choices);

 private:
  std::vector<Choice> choices_;
};

// INT_CHOICE gives an empty choice constraint; any other type, a missing
// "type" or a missing object gives none. The caller loads the result.
std::shared_ptr<QLPConstraint> createQLPConstraint(const cJSON* json);
