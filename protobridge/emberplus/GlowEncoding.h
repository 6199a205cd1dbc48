#pragma once
// What the provider writes: Glow elements made from the model tree, the
// messages built of them, and their S101 frames.
//
// A field mask selects fields bit by bit: 1 identifier, 2 description,
// 4 value; a matrix's connections need 1 and 4 both; 0 or -1 is every field
// (ranges, access, labels, function signatures too).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ember/Glow.h"
#include "protobridge/emberplus/Model.h"

namespace glow {

namespace eg = ember::glow;

constexpr int kAllFields = -1;
constexpr int kFieldIdentifier = 1, kFieldDescription = 2, kFieldValue = 4;
constexpr int64_t kAccessReadWrite = 3;
constexpr int64_t kDispositionModified = 1;

// Visits one element and yields it as one qualified Glow element carrying
// its full path. A second visit before the result is taken throws.
class ElementToGlowConverter : public model::ElementVisitor {
 public:
  ElementToGlowConverter(int fieldMask, bool withConnections)
      : mask_(fieldMask == 0 ? kAllFields : fieldMask), withConnections_(withConnections) {}

  void visit(model::Node& node) override;
  void visit(model::IntegerParameter& parameter) override;
  void visit(model::StringParameter& parameter) override;
  void visit(model::Function& function) override;
  void visit(model::matrix::OneToNLinearMatrix& matrix) override;

  // The result, which leaves the converter; throws when there is none.
  eg::Element detach();

 private:
  bool has(int bits) const { return (mask_ & bits) == bits; }
  bool all() const { return mask_ == kAllFields; }
  eg::Element& start(eg::Element::Kind kind, const model::Element& element);
  // The identifier and a non-empty description, as the mask asks.
  template <class Contents>
  void names(Contents& contents, const model::Element& element);

  const int mask_;
  const bool withConnections_;
  std::optional<eg::Element> result_;
};

// One element converted with `fieldMask`.
eg::Element convert(model::Element& element, int fieldMask, bool withConnections);

ember::Oid toOid(const model::Path& path);

// ---- messages ----
eg::Root directoryAnswer(std::vector<eg::Element> elements);
// One qualified parameter with its path and only its value.
eg::Root parameterUpdate(const model::Path& path, eg::Value value);
// One qualified matrix with only one connection, disposition modified.
eg::Root connectionUpdate(const model::Path& matrixPath, const model::matrix::Signal& target);
// The results, or success false when there are none to give.
eg::Root invocationResult(int64_t invocationId, bool success, std::vector<eg::Value> results);

// S101 frames of whole messages.
class Encoder {
 public:
  static constexpr size_t kMaxPayload = 1024;
  // The BER of `root` in frames of at most kMaxPayload payload bytes, flagged
  // first and last; a message that fills its last frame exactly is followed
  // by an empty one (flags last | empty).
  static std::vector<std::vector<uint8_t>> encode(const eg::Root& root);
  static std::vector<std::vector<uint8_t>> frame(const std::vector<uint8_t>& ber);
  static std::vector<uint8_t> keepAliveResponse();
};

}  // namespace glow
