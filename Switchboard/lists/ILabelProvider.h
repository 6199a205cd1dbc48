#pragma once
// Something that names the ids of a range of rows: a level or salvo list.
#include <string>
#include <vector>

#include "common/router/Label.h"

class ILabelProvider {
 public:
  // The labels of the rows with ids in [first, last] in ascending id; a
  // negative last, or one beyond the last id, means up to the last id.
  virtual std::vector<Label> labels(int first, int last) const = 0;
  // The name of the row with that id; empty when there is none.
  virtual std::string labelOf(int id) const = 0;
  // The other provider's labels that this one does not have in the same
  // position with the same index and name.
  virtual std::vector<Label> labelChanges(const ILabelProvider& other) const = 0;
  virtual size_t count() const = 0;

 protected:
  ~ILabelProvider() = default;
};
