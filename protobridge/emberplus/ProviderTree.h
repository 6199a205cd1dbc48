#pragma once
// One built provider tree and the router sizes it was built for. The
// manager replaces the whole of it on a rebuild; whoever holds a reference
// keeps reading the tree it took, so a request never touches a deleted one.
// `access` serialises every read and change of the tree once it is shared.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protobridge/emberplus/Model.h"

namespace glow {

struct ProviderTree {
  std::unique_ptr<model::Node> root;
  // Index = level.
  std::vector<model::matrix::OneToNLinearMatrix*> matrices;
  int destinations = 0;
  int sources = 0;
  int levels = 0;
  // Built in physical mode (the frame's ports) rather than logical.
  bool physical = false;
  // The labels the targets and sources were built with, and which label
  // answer (physical mode) or which generation of the database's lists
  // (logical mode) they came from. Physical: the frame's port labels
  // (consumers may rename the label parameters; the device knows the ports
  // by these). Logical: the database's names, by id.
  std::vector<std::string> targetPorts, sourcePorts;
  uint64_t labelsGeneration = 0;
  std::mutex access;
};

}  // namespace glow
