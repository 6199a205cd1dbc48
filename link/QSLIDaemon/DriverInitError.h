#pragma once
// Raised when a link that a request or the start-up needs cannot be initialised.
#include <stdexcept>

namespace qsliq {

class DriverInitError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace qsliq
