#pragma once
// The glow (Ember+ 2.50) elements as plain values, their BER encoding and an
// incremental reader of whole roots. Fields the schema makes optional are
// std::optional here so that what was absent stays absent on a round trip;
// tags this library does not know are skipped wherever they appear.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ember/Ber.h"

namespace ember::glow {

namespace app {
constexpr uint32_t Root = 0, Parameter = 1, Command = 2, Node = 3, ElementCollection = 4, StreamEntry = 5,
                   StreamCollection = 6, StringIntegerPair = 7, StringIntegerCollection = 8,
                   QualifiedParameter = 9, QualifiedNode = 10, RootElementCollection = 11,
                   StreamDescription = 12, Matrix = 13, Target = 14, Source = 15, Connection = 16,
                   QualifiedMatrix = 17, Label = 18, Function = 19, QualifiedFunction = 20,
                   TupleItemDescription = 21, Invocation = 22, InvocationResult = 23;
}

enum CommandType : int64_t { Subscribe = 30, Unsubscribe = 31, GetDirectory = 32, Invoke = 33 };

// NULL, INTEGER, REAL, UTF8String, BOOLEAN, OCTET STRING; RELATIVE-OID only
// where the schema offers a path (a matrix's parametersLocation).
struct Null {
  bool operator==(const Null&) const { return true; }
};
using Value = std::variant<Null, int64_t, double, std::string, bool, std::vector<uint8_t>, Oid>;

struct StringIntegerPair {
  std::string name;
  int64_t value = 0;
  bool operator==(const StringIntegerPair& o) const { return name == o.name && value == o.value; }
};

struct StreamDescription {
  int64_t format = 0;
  int64_t offset = 0;
  bool operator==(const StreamDescription& o) const { return format == o.format && offset == o.offset; }
};

struct TupleItemDescription {
  int64_t type = 0;
  std::optional<std::string> name;
  bool operator==(const TupleItemDescription& o) const { return type == o.type && name == o.name; }
};

struct Label {
  Oid basePath;
  std::string description;
  bool operator==(const Label& o) const { return basePath == o.basePath && description == o.description; }
};

struct Invocation {
  std::optional<int64_t> invocationId;
  std::optional<std::vector<Value>> arguments;
  bool operator==(const Invocation& o) const { return invocationId == o.invocationId && arguments == o.arguments; }
};

struct InvocationResult {
  int64_t invocationId = 0;
  std::optional<bool> success;
  std::optional<std::vector<Value>> result;
  bool operator==(const InvocationResult& o) const {
    return invocationId == o.invocationId && success == o.success && result == o.result;
  }
};

struct Connection {
  int64_t target = 0;
  std::optional<Oid> sources;
  std::optional<int64_t> operation;
  std::optional<int64_t> disposition;
  bool operator==(const Connection& o) const {
    return target == o.target && sources == o.sources && operation == o.operation && disposition == o.disposition;
  }
};

struct StreamEntry {
  int64_t streamIdentifier = 0;
  Value value;
  bool operator==(const StreamEntry& o) const { return streamIdentifier == o.streamIdentifier && value == o.value; }
};

struct ParameterContents {
  std::optional<std::string> identifier, description;
  std::optional<Value> value, minimum, maximum;
  std::optional<int64_t> access;
  std::optional<std::string> format, enumeration;
  std::optional<int64_t> factor;
  std::optional<bool> isOnline;
  std::optional<std::string> formula;
  std::optional<int64_t> step;
  std::optional<Value> defaultValue;
  std::optional<int64_t> type, streamIdentifier;
  std::optional<std::vector<StringIntegerPair>> enumMap;
  std::optional<StreamDescription> streamDescriptor;
  std::optional<std::string> schemaIdentifiers;
  std::optional<Oid> templateReference;
  bool operator==(const ParameterContents& o) const;
};

struct NodeContents {
  std::optional<std::string> identifier, description;
  std::optional<bool> isRoot, isOnline;
  std::optional<std::string> schemaIdentifiers;
  std::optional<Oid> templateReference;
  bool operator==(const NodeContents& o) const;
};

struct MatrixContents {
  std::string identifier;
  std::optional<std::string> description;
  std::optional<int64_t> type, addressingMode;
  int64_t targetCount = 0, sourceCount = 0;
  std::optional<int64_t> maximumTotalConnects, maximumConnectsPerTarget;
  std::optional<Value> parametersLocation;  // base path (Oid) or inline number
  std::optional<int64_t> gainParameterNumber;
  std::optional<std::vector<Label>> labels;
  std::optional<std::string> schemaIdentifiers;
  std::optional<Oid> templateReference;
  bool operator==(const MatrixContents& o) const;
};

struct FunctionContents {
  std::optional<std::string> identifier, description;
  std::optional<std::vector<TupleItemDescription>> arguments, result;
  std::optional<Oid> templateReference;
  bool operator==(const FunctionContents& o) const;
};

struct Command {
  int64_t number = GetDirectory;
  std::optional<int64_t> dirFieldMask;
  std::optional<Invocation> invocation;
  bool operator==(const Command& o) const {
    return number == o.number && dirFieldMask == o.dirFieldMask && invocation == o.invocation;
  }
};

// Node, Parameter, Matrix and Function, plain (number) or qualified (path).
struct Element {
  enum class Kind { Parameter, Node, Matrix, Function, Command };
  Kind kind = Kind::Node;
  bool qualified = false;
  int64_t number = 0;  // plain forms
  Oid path;            // qualified forms
  std::optional<ParameterContents> parameter;
  std::optional<NodeContents> node;
  std::optional<MatrixContents> matrix;
  std::optional<FunctionContents> function;
  Command command;  // Kind::Command
  std::optional<std::vector<Element>> children;
  std::optional<std::vector<int64_t>> targets, sources;
  std::optional<std::vector<Connection>> connections;
  bool operator==(const Element& o) const;
};

struct Root {
  enum class Kind { Elements, Streams, InvocationResult };
  Kind kind = Kind::Elements;
  std::vector<Element> elements;
  std::vector<StreamEntry> streams;
  InvocationResult invocationResult;
  bool operator==(const Root& o) const;
};

std::vector<uint8_t> encode(const Root& root);
// One whole root; DecodeError when malformed or incomplete.
Root decode(const uint8_t* data, size_t size, const Limits& limits = Limits());

// Collects a root's bytes as they arrive, in any pieces, and yields each root
// once complete. An error drops what was collected; so does reset(), which
// the link calls on a packet flagged first.
class RootReader {
public:
  using OnRoot = std::function<void(Root&&)>;
  using OnError = std::function<void(const char* what)>;
  explicit RootReader(const Limits& limits = Limits()) : limits_(limits) {}

  void feed(const uint8_t* data, size_t size, const OnRoot& onRoot, const OnError& onError);
  void reset();
  const Limits& limits() const { return limits_; }

private:
  // The size of the first root once all of it is in, 0 before. Resumes where
  // the last call stopped, so a root arriving in many pieces is walked once.
  size_t scan();

  struct Open {
    bool indefinite;
    size_t end;  // definite only
  };
  Limits limits_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  bool started_ = false;
  std::vector<Open> open_;
};

}  // namespace ember::glow
