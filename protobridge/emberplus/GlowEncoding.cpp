/*
 * Turns model elements into Glow elements, wraps them in root messages and cuts the encoded bytes
 * into S101 frames. convert() drives one conversion: the element's accept() picks the matching
 * visit(), which opens a result through start() and fills it in place, and detach() hands it over.
 * Directory answers, parameter updates and connection updates all pass through directoryAnswer(),
 * while invocation results build their own kind of root. Encoder::encode() then serialises a root
 * and leaves the splitting to frame().
 */
#include "protobridge/emberplus/GlowEncoding.h"

#include <algorithm>
#include <iterator>

#include "ember/S101.h"

namespace glow {

ember::Oid toOid(const model::Path& path) { return ember::Oid(path.begin(), path.end()); }

// The returned reference points into result_, so a visitor may write through it only until
// detach() empties the converter.
eg::Element& ElementToGlowConverter::start(eg::Element::Kind kind, const model::Element& element) {
  if (result_) throw std::runtime_error("Result of previous operation has not been detached!");
  result_.emplace();
  result_->kind = kind;
  result_->qualified = true;
  result_->path = toOid(element.path());
  return *result_;
}

template <class Contents>
void ElementToGlowConverter::names(Contents& contents, const model::Element& element) {
  // An identifier is written even when empty, while an empty description leaves its field unset.
  if (has(kFieldIdentifier)) contents.identifier = element.identifier();
  if (has(kFieldDescription) && !element.description().empty()) contents.description = element.description();
}

void ElementToGlowConverter::visit(model::Node& node) {
  eg::Element& out = start(eg::Element::Kind::Node, node);
  out.node.emplace();
  names(*out.node, node);
}

void ElementToGlowConverter::visit(model::IntegerParameter& parameter) {
  eg::Element& out = start(eg::Element::Kind::Parameter, parameter);
  eg::ParameterContents& contents = out.parameter.emplace();
  names(contents, parameter);
  if (has(kFieldValue)) contents.value = eg::Value(int64_t{parameter.value()});
  // all() needs the mask to be exactly -1 (0 was mapped to it by the constructor). Mask 7 has the
  // identifier, description and value bits, yet gets no range and no access.
  if (all()) {
    contents.minimum = eg::Value(int64_t{parameter.minimum()});
    contents.maximum = eg::Value(int64_t{parameter.maximum()});
    if (!parameter.readOnly()) contents.access = kAccessReadWrite;
  }
}

void ElementToGlowConverter::visit(model::StringParameter& parameter) {
  eg::Element& out = start(eg::Element::Kind::Parameter, parameter);
  eg::ParameterContents& contents = out.parameter.emplace();
  names(contents, parameter);
  if (has(kFieldValue)) contents.value = eg::Value(parameter.value());
  if (all() && !parameter.readOnly()) contents.access = kAccessReadWrite;
}

namespace {

std::vector<eg::TupleItemDescription> tuple(const std::vector<model::TupleDescription>& descriptions) {
  std::vector<eg::TupleItemDescription> out;
  for (const auto& d : descriptions) out.push_back({d.type, d.name});
  return out;
}

}  // namespace

void ElementToGlowConverter::visit(model::Function& function) {
  eg::Element& out = start(eg::Element::Kind::Function, function);
  eg::FunctionContents& contents = out.function.emplace();
  names(contents, function);
  if (all()) {
    contents.arguments = tuple(function.arguments());
    contents.result = tuple(function.results());
  }
}

void ElementToGlowConverter::visit(model::matrix::OneToNLinearMatrix& matrix) {
  eg::Element& out = start(eg::Element::Kind::Matrix, matrix);
  eg::MatrixContents& contents = out.matrix.emplace();
  if (has(kFieldIdentifier)) contents.identifier = matrix.identifier();
  // Both counts go out whatever the mask, so even a matrix asked for its description alone carries
  // its size.
  contents.targetCount = matrix.targetCount();
  contents.sourceCount = matrix.sourceCount();
  if (has(kFieldDescription) && !matrix.description().empty()) contents.description = matrix.description();
  if (all() && !matrix.labelsPath().empty()) contents.labels = std::vector<eg::Label>{{toOid(matrix.labelsPath()), "Primary"}};
  if (withConnections_ && has(kFieldIdentifier | kFieldValue)) {
    std::vector<eg::Connection> connections;
    for (const auto& target : matrix.targets()) {
      eg::Connection connection;
      connection.target = target->number;
      // A target without sources still gets an entry, with its number and the sources field left
      // unset, so the list covers every target of the matrix.
      if (!target->sources.empty()) {
        ember::Oid sources;
        for (const auto* source : target->sources) sources.push_back(static_cast<uint32_t>(source->number));
        connection.sources = std::move(sources);
      }
      connections.push_back(std::move(connection));
    }
    out.connections = std::move(connections);
  }
}

eg::Element ElementToGlowConverter::detach() {
  if (!result_) throw std::runtime_error("no result to detach");
  eg::Element out = std::move(*result_);
  // Moving out of an optional leaves it engaged. Without the reset, the next start() would throw
  // as if the result had never been taken.
  result_.reset();
  return out;
}

eg::Element convert(model::Element& element, int fieldMask, bool withConnections) {
  ElementToGlowConverter converter(fieldMask, withConnections);
  // accept() calls back into the converter's visit() for the element's concrete type; this is what
  // fills the result detach() takes, and an accept() that visited nothing would make detach()
  // throw.
  element.accept(converter);
  return converter.detach();
}

eg::Root directoryAnswer(std::vector<eg::Element> elements) {
  eg::Root root;
  root.elements = std::move(elements);
  return root;
}

eg::Root parameterUpdate(const model::Path& path, eg::Value value) {
  eg::Element parameter;
  parameter.kind = eg::Element::Kind::Parameter;
  parameter.qualified = true;
  parameter.path = toOid(path);
  parameter.parameter.emplace().value = std::move(value);
  return directoryAnswer({std::move(parameter)});
}

eg::Root connectionUpdate(const model::Path& matrixPath, const model::matrix::Signal& target) {
  eg::Element matrix;
  matrix.kind = eg::Element::Kind::Matrix;
  matrix.qualified = true;
  matrix.path = toOid(matrixPath);
  eg::Connection connection;
  connection.target = target.number;
  ember::Oid sources;
  for (const auto* source : target.sources) sources.push_back(static_cast<uint32_t>(source->number));
  // Set even when the target has no sources: after a disconnect the connection carries an empty
  // list, unlike the full matrix conversion, which leaves the field unset.
  connection.sources = std::move(sources);
  connection.disposition = kDispositionModified;
  matrix.connections = std::vector<eg::Connection>{std::move(connection)};
  return directoryAnswer({std::move(matrix)});
}

eg::Root invocationResult(int64_t invocationId, bool success, std::vector<eg::Value> results) {
  eg::Root root;
  root.kind = eg::Root::Kind::InvocationResult;
  root.invocationResult.invocationId = invocationId;
  // On failure the passed results are dropped and only the invocation id and the false flag are
  // filled in; on success the flag keeps the value it was constructed with.
  if (success) {
    root.invocationResult.result = std::move(results);
  } else {
    root.invocationResult.success = false;
  }
  return root;
}

std::vector<std::vector<uint8_t>> Encoder::frame(const std::vector<uint8_t>& ber) {
  namespace s101 = ember::s101;
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  bool first = true;
  for (;;) {
    const size_t n = std::min(kMaxPayload, ber.size() - pos);
    // A full payload is never the last one, even when it ends the data. 1500 bytes give frames of
    // 1024 and 476; exactly 1024 bytes give a full frame, then a round with n = 0 that is last and
    // empty. Empty input gives a single frame flagged first, last and empty. Every round that is
    // not last advances pos by 1024, so the loop ends.
    const bool last = pos + n == ber.size() && n < kMaxPayload;
    uint8_t flags = 0;
    if (first) flags |= s101::kFlagFirst;
    if (last) flags |= s101::kFlagLast;
    if (n == 0) flags |= s101::kFlagEmpty;
    const uint8_t header[] = {0x00, s101::kMessageEmber, s101::kCommandEmber, s101::kVersion, flags,
                              s101::kDtdGlow, 0x02, s101::kGlowMinor, s101::kGlowMajor};
    // The limit counts BER bytes only. The 9 header bytes, repeated in every frame with just the
    // flags differing, come on top, so encodeFrame() receives at most 1033 bytes.
    std::vector<uint8_t> contents(sizeof header + n);
    std::copy(std::begin(header), std::end(header), contents.begin());
    std::copy(ber.begin() + static_cast<ptrdiff_t>(pos), ber.begin() + static_cast<ptrdiff_t>(pos + n),
              contents.begin() + sizeof header);
    frames.push_back(s101::encodeFrame(contents));
    pos += n;
    first = false;
    if (last) return frames;
  }
}

std::vector<std::vector<uint8_t>> Encoder::encode(const eg::Root& root) { return frame(eg::encode(root)); }

std::vector<uint8_t> Encoder::keepAliveResponse() { return ember::s101::keepAliveResponse(); }

}  // namespace glow
