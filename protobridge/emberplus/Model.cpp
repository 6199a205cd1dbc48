/*
 * Builds the tree of nodes, parameters, functions and matrices, and finds elements in it by path.
 * Each element computes its path and registers with its parent during construction, so a tree
 * grows from the root downwards. Parameters and matrices report changes to a notification sink
 * when they have one, and functions check values against their declared types around each call.
 */
#include "protobridge/emberplus/Model.h"

#include <stdexcept>

namespace model {

namespace {

// The root's path is empty and its own number appears in no path. Child 2 of an element at {1, 3}
// gets {1, 3, 2}, the form findElement() walks.
Path childPath(const Element* parent, int number) {
  if (parent == nullptr) return {};
  Path path = parent->path();
  path.push_back(number);
  return path;
}

}  // namespace

Element::Element(int number, std::string identifier, Element* parent)
    : number_(number), identifier_(std::move(identifier)), parent_(parent), path_(childPath(parent, number)) {
  // The derived part does not exist yet here, so adopt() can rely on the number, identifier and
  // path but not on the new element's overrides.
  if (parent != nullptr) parent->adopt(this);
}

Element::~Element() = default;

void Node::accept(ElementVisitor& visitor) { visitor.visit(*this); }

void IntegerParameter::accept(ElementVisitor& visitor) { visitor.visit(*this); }
void IntegerParameter::notify() {
  if (sink() != nullptr) sink()->integerValueChanged(path(), value());
}

void StringParameter::accept(ElementVisitor& visitor) { visitor.visit(*this); }
void StringParameter::notify() {
  if (sink() != nullptr) sink()->stringValueChanged(path(), value());
}

Function::Function(int number, std::string identifier, std::vector<TupleDescription> arguments,
                   std::vector<TupleDescription> results, Callable callable, Element* parent)
    : Element(number, std::move(identifier), parent),
      arguments_(std::move(arguments)),
      results_(std::move(results)),
      callable_(std::move(callable)) {}

void Function::accept(ElementVisitor& visitor) { visitor.visit(*this); }

// These are the codes tuple descriptions use, not variant indexes: the two agree from 1 to 4, but
// index 5 maps to 7.
int Function::typeOf(const Value& value) {
  switch (value.index()) {
    case 1: return 1;  // integer
    case 2: return 2;  // real
    case 3: return 3;  // string
    case 4: return 4;  // boolean
    case 5: return 7;  // octets
    default: return 0;
  }
}

namespace {

bool matches(const std::vector<Function::Value>& values, const std::vector<TupleDescription>& descriptions) {
  if (values.size() != descriptions.size()) return false;
  for (size_t i = 0; i < values.size(); ++i) {
    if (Function::typeOf(values[i]) != descriptions[i].type) return false;
  }
  return true;
}

}  // namespace

// Wrong arguments return false before the callable runs and leave results untouched. A false after
// the call means the results did not fit their declaration, though the callable's effects stand.
// Without a callable, only a function declaring no results succeeds.
bool Function::invoke(const std::vector<Value>& arguments, std::vector<Value>& results) {
  if (!matches(arguments, arguments_)) return false;
  results.clear();
  if (callable_) callable_(arguments, results);
  return matches(results, results_);
}

namespace matrix {

void Matrix::connect(Signal* target, const std::vector<const Signal*>& sources, int operation) {
  // Compares identity, not just the number: a signal of another matrix is refused even if its
  // number exists here.
  if (target == nullptr || findTarget(target->number) != target) throw std::runtime_error("target");
  if (!sources.empty() && (sources[0] == nullptr || findSource(sources[0]->number) != sources[0])) {
    throw std::runtime_error("sources");
  }
  // The sink is told after the change, so it sees the new sources.
  if (connectImpl(*target, sources, operation) && sink_ != nullptr) sink_->matrixConnectionChanged(*this, *target);
}

void Matrix::disconnect(Signal* target) {
  if (target == nullptr || findTarget(target->number) != target) throw std::runtime_error("target");
  if (target->sources.empty()) return;
  target->sources.clear();
  if (sink_ != nullptr) sink_->matrixConnectionChanged(*this, *target);
}

LinearMatrix::LinearMatrix(int number, std::string identifier, NotificationSink* sink, int targets, int sources,
                           Element* parent)
    : Matrix(number, std::move(identifier), sink, parent) {
  // Each signal's number equals its index, which findTarget() and findSource() rely on for direct
  // lookup.
  for (int i = 0; i < targets; ++i) targets_.push_back(std::make_unique<Signal>(i));
  for (int i = 0; i < sources; ++i) sources_.push_back(std::make_unique<Signal>(i));
}

Signal* LinearMatrix::findTarget(int number) {
  if (number < 0 || number >= targetCount()) return nullptr;
  return targets_[static_cast<size_t>(number)].get();
}

Signal* LinearMatrix::findSource(int number) {
  if (number < 0 || number >= sourceCount()) return nullptr;
  return sources_[static_cast<size_t>(number)].get();
}

void OneToNLinearMatrix::accept(ElementVisitor& visitor) { visitor.visit(*this); }

bool OneToNLinearMatrix::connectImpl(Signal& target, const std::vector<const Signal*>& sources, int) {
  if (sources.empty()) return false;
  // Replaces any earlier source, so a target has at most one; further entries in the list are
  // ignored. An empty list changes nothing, and clearing is left to disconnect().
  target.sources.assign(1, sources[0]);
  return true;
}

}  // namespace matrix

// An empty path yields the root itself, and a number with no matching child yields null.
Element* findElement(Element& root, const Path& path) {
  Element* element = &root;
  for (int number : path) {
    Element* next = nullptr;
    for (const auto& child : element->children()) {
      if (child->number() == number) {
        next = child.get();
        break;
      }
    }
    if (next == nullptr) return nullptr;
    element = next;
  }
  return element;
}

}  // namespace model
