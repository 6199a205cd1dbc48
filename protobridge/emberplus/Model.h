#pragma once
// The provider's element tree, independent of the wire: nodes, integer and
// string parameters, functions and one-to-N linear matrices, each numbered
// among its siblings. A parent owns its children; an element's path (the
// numbers from below the root down to it) is fixed when it is made, so
// reading it needs no lock.
//
// The tree has no lock of its own: whoever shares it (the Ember+ manager)
// serialises access. Every change of a value or a crosspoint is reported to
// the element's NotificationSink on the calling thread.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ember/Glow.h"

namespace model {

using Path = std::vector<int>;

class Node;
class ElementVisitor;
class NotificationSink;

class Element {
 public:
  // Appended to `parent`'s children when there is one. Every element takes
  // its parent last, so that Node::add can make any of them.
  Element(int number, std::string identifier, Element* parent);
  virtual ~Element();
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  int number() const { return number_; }
  const std::string& identifier() const { return identifier_; }
  const std::string& description() const { return description_; }
  void setDescription(std::string text) { description_ = std::move(text); }
  Element* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Element>>& children() const { return children_; }
  // Empty for the root.
  const Path& path() const { return path_; }

  virtual void accept(ElementVisitor& visitor) = 0;

  // Makes a child; the tree owns it.
  template <class T, class... Args>
  T* add(Args&&... args) {
    return new T(std::forward<Args>(args)..., this);
  }

 private:
  void adopt(Element* child) { children_.emplace_back(child); }
  const int number_;
  const std::string identifier_;
  std::string description_;
  Element* const parent_;
  std::vector<std::unique_ptr<Element>> children_;
  const Path path_;
};

class Node : public Element {
 public:
  using Element::Element;
  void accept(ElementVisitor& visitor) override;
};

class ParameterBase : public Element {
 public:
  ParameterBase(int number, std::string identifier, NotificationSink* sink, Element* parent)
      : Element(number, std::move(identifier), parent), sink_(sink) {}
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // Tells the sink the current value.
  virtual void notify() = 0;

 protected:
  NotificationSink* sink() const { return sink_; }

 private:
  NotificationSink* const sink_;
  bool readOnly_ = false;
};

template <class T>
class Parameter : public ParameterBase {
 public:
  Parameter(int number, std::string identifier, NotificationSink* sink, T value, Element* parent)
      : ParameterBase(number, std::move(identifier), sink, parent), value_(std::move(value)) {}
  const T& value() const { return value_; }
  // Stores and notifies a value that differs; an equal one changes nothing.
  bool setValue(T value) {
    if (value == value_) return false;
    value_ = std::move(value);
    notify();
    return true;
  }

 private:
  T value_;
};

class IntegerParameter : public Parameter<int> {
 public:
  IntegerParameter(int number, std::string identifier, NotificationSink* sink, int value, int minimum, int maximum,
                   Element* parent)
      : Parameter<int>(number, std::move(identifier), sink, value, parent), minimum_(minimum), maximum_(maximum) {}
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  void accept(ElementVisitor& visitor) override;
  void notify() override;

 private:
  const int minimum_, maximum_;
};

class StringParameter : public Parameter<std::string> {
 public:
  StringParameter(int number, std::string identifier, NotificationSink* sink, Element* parent)
      : Parameter<std::string>(number, std::move(identifier), sink, std::string(), parent) {}
  void accept(ElementVisitor& visitor) override;
  void notify() override;
};

// A Glow value type (1 integer, 2 real, 3 string, 4 boolean, 7 octets) and
// a name, for a function's arguments and results.
struct TupleDescription {
  int type = 1;
  std::string name;
};

class Function : public Element {
 public:
  using Value = ember::glow::Value;
  using Callable = std::function<void(const std::vector<Value>& arguments, std::vector<Value>& results)>;

  Function(int number, std::string identifier, std::vector<TupleDescription> arguments,
           std::vector<TupleDescription> results, Callable callable, Element* parent);
  const std::vector<TupleDescription>& arguments() const { return arguments_; }
  const std::vector<TupleDescription>& results() const { return results_; }
  void accept(ElementVisitor& visitor) override;
  // False without calling when the arguments do not match the descriptions
  // in number and types; otherwise whether the results match theirs.
  bool invoke(const std::vector<Value>& arguments, std::vector<Value>& results);

  // The Glow type of a value, 0 for one no description can name.
  static int typeOf(const Value& value);

 private:
  const std::vector<TupleDescription> arguments_, results_;
  Callable callable_;
};

namespace matrix {

struct Signal {
  explicit Signal(int n) : number(n) {}
  const int number;
  // A target's connected sources.
  std::vector<const Signal*> sources;
};

class Matrix : public Element {
 public:
  Matrix(int number, std::string identifier, NotificationSink* sink, Element* parent)
      : Element(number, std::move(identifier), parent), sink_(sink) {}

  virtual int targetCount() const = 0;
  virtual int sourceCount() const = 0;
  virtual Signal* findTarget(int number) = 0;
  virtual Signal* findSource(int number) = 0;
  const std::vector<std::unique_ptr<Signal>>& targets() const { return targets_; }

  // Changes `target`'s sources and, when that reports a change, tells the
  // sink. Throws std::runtime_error "target" when the target is not one of
  // this matrix's, "sources" when the first source is not.
  void connect(Signal* target, const std::vector<const Signal*>& sources, int operation = 0);
  // Leaves `target` (one of this matrix's) without sources, telling the
  // sink when it had any.
  void disconnect(Signal* target);

  const Path& labelsPath() const { return labelsPath_; }
  void setLabelsPath(Path path) { labelsPath_ = std::move(path); }

 protected:
  virtual bool connectImpl(Signal& target, const std::vector<const Signal*>& sources, int operation) = 0;

  std::vector<std::unique_ptr<Signal>> targets_, sources_;

 private:
  NotificationSink* const sink_;
  Path labelsPath_;
};

class LinearMatrix : public Matrix {
 public:
  LinearMatrix(int number, std::string identifier, NotificationSink* sink, int targets, int sources, Element* parent);
  int targetCount() const override { return static_cast<int>(targets_.size()); }
  int sourceCount() const override { return static_cast<int>(sources_.size()); }
  Signal* findTarget(int number) override;
  Signal* findSource(int number) override;
};

// Each target holds at most one source: a connect keeps the first given
// source (and reports a change even when it was connected already); an
// empty list changes nothing.
class OneToNLinearMatrix : public LinearMatrix {
 public:
  using LinearMatrix::LinearMatrix;
  void accept(ElementVisitor& visitor) override;

 protected:
  bool connectImpl(Signal& target, const std::vector<const Signal*>& sources, int operation) override;
};

}  // namespace matrix

class ElementVisitor {
 public:
  virtual ~ElementVisitor() = default;
  virtual void visit(Node& node) = 0;
  virtual void visit(IntegerParameter& parameter) = 0;
  virtual void visit(StringParameter& parameter) = 0;
  virtual void visit(Function& function) = 0;
  virtual void visit(matrix::OneToNLinearMatrix& matrix) = 0;
};

class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  virtual void matrixConnectionChanged(matrix::Matrix& matrix, const matrix::Signal& target) = 0;
  virtual void integerValueChanged(const Path& path, int value) = 0;
  virtual void stringValueChanged(const Path& path, const std::string& text) = 0;
};

// The element at `path` below `root` (the root itself for the empty path),
// or null when some number has no matching child.
Element* findElement(Element& root, const Path& path);

}  // namespace model
