/*
 * Converts between Root trees and their BER encoding, and cuts a byte stream into whole roots.
 * encode() walks a Root through overloaded put() functions, which wrap each member in a numbered
 * context field. decode() goes the other way through get() overloads that skip field numbers they
 * don't know, so both sides must agree on numbers and tags. RootReader::feed() collects bytes,
 * lets scan() find where a root ends and only then calls decode(). Malformed input surfaces as
 * DecodeError, which decode() passes to its caller and feed() turns into an onError call.
 */
#include "ember/Glow.h"

#include <tuple>

namespace ember::glow {

namespace {

using R = BerReader;

Tag universalSequence() { return universalTag(universal::Sequence, true); }
Tag universalSet() { return universalTag(universal::Set, true); }

// ---- writing ----------------------------------------------------------------

void put(BerWriter& w, int64_t v) { w.writeInteger(v); }
void put(BerWriter& w, bool v) { w.writeBoolean(v); }
void put(BerWriter& w, const std::string& v) { w.writeUtf8(v); }
void put(BerWriter& w, const Oid& v) { w.writeRelativeOid(v); }
// The alternative held by the variant picks the BER type. A Null is written as an explicit NULL
// value, which differs from an unset optional, for which field() writes nothing.
void put(BerWriter& w, const Value& v) {
  struct Visit {
    BerWriter& w;
    void operator()(Null) { w.writeNull(); }
    void operator()(int64_t x) { w.writeInteger(x); }
    void operator()(double x) { w.writeReal(x); }
    void operator()(const std::string& x) { w.writeUtf8(x); }
    void operator()(bool x) { w.writeBoolean(x); }
    void operator()(const std::vector<uint8_t>& x) { w.writeOctets(x); }
    void operator()(const Oid& x) { w.writeRelativeOid(x); }
  };
  std::visit(Visit{w}, v);
}
// Declared ahead of field() and list() because those templates see only the overloads known at
// their definition: argument-dependent lookup does not search an unnamed namespace. A new type
// written through them needs its declaration here as well.
void put(BerWriter& w, const StringIntegerPair& v);
void put(BerWriter& w, const StreamDescription& v);
void put(BerWriter& w, const TupleItemDescription& v);
void put(BerWriter& w, const Label& v);
void put(BerWriter& w, const Invocation& v);
void put(BerWriter& w, const InvocationResult& v);
void put(BerWriter& w, const Connection& v);
void put(BerWriter& w, const StreamEntry& v);
void put(BerWriter& w, const Element& v);

// Wraps one value in [n]. The wrapper is constructed and the value keeps its own tag inside, so 5
// in field 2 becomes [2] { INTEGER 5 }, the shape that fields() unpacks.
template <class T>
void field(BerWriter& w, uint32_t n, const T& v) {
  w.begin(contextTag(n));
  put(w, v);
  w.end();
}
// Chosen over the plain overload for optionals because it is the more specialised template. An
// unset member leaves no trace in the output, and the reader then leaves its own member unset.
template <class T>
void field(BerWriter& w, uint32_t n, const std::optional<T>& v) {
  if (v) field(w, n, *v);
}

// SEQUENCE OF [0] T under the given tag.
template <class T>
void list(BerWriter& w, Tag outer, const std::vector<T>& items) {
  w.begin(outer);
  for (const auto& item : items) field(w, 0, item);
  w.end();
}
// Keeps an unset list apart from an empty one: unset writes nothing, while empty writes [n] around
// a collection without items, which reads back as a present, empty vector.
template <class T>
void listField(BerWriter& w, uint32_t n, Tag outer, const std::optional<std::vector<T>>& items) {
  if (!items) return;
  w.begin(contextTag(n));
  list(w, outer, *items);
  w.end();
}

void put(BerWriter& w, const StringIntegerPair& v) {
  w.begin(applicationTag(app::StringIntegerPair));
  field(w, 0, v.name);
  field(w, 1, v.value);
  w.end();
}

void put(BerWriter& w, const StreamDescription& v) {
  w.begin(applicationTag(app::StreamDescription));
  field(w, 0, v.format);
  field(w, 1, v.offset);
  w.end();
}

void put(BerWriter& w, const TupleItemDescription& v) {
  w.begin(applicationTag(app::TupleItemDescription));
  field(w, 0, v.type);
  field(w, 1, v.name);
  w.end();
}

void put(BerWriter& w, const Label& v) {
  w.begin(applicationTag(app::Label));
  field(w, 0, v.basePath);
  field(w, 1, v.description);
  w.end();
}

void put(BerWriter& w, const Invocation& v) {
  w.begin(applicationTag(app::Invocation));
  field(w, 0, v.invocationId);
  listField(w, 1, universalSequence(), v.arguments);
  w.end();
}

void put(BerWriter& w, const InvocationResult& v) {
  w.begin(applicationTag(app::InvocationResult));
  field(w, 0, v.invocationId);
  field(w, 1, v.success);
  listField(w, 2, universalSequence(), v.result);
  w.end();
}

void put(BerWriter& w, const Connection& v) {
  w.begin(applicationTag(app::Connection));
  field(w, 0, v.target);
  field(w, 1, v.sources);
  field(w, 2, v.operation);
  field(w, 3, v.disposition);
  w.end();
}

void put(BerWriter& w, const StreamEntry& v) {
  w.begin(applicationTag(app::StreamEntry));
  field(w, 0, v.streamIdentifier);
  field(w, 1, v.value);
  w.end();
}

// The field numbers here are the wire format and must match the switch in the get() for
// ParameterContents. The other contents types pair up with their get() in the same way, and the
// same number means different things in each: 2 is value here but isRoot in a node.
void putContents(BerWriter& w, const ParameterContents& c) {
  w.begin(universalSet());
  field(w, 0, c.identifier);
  field(w, 1, c.description);
  field(w, 2, c.value);
  field(w, 3, c.minimum);
  field(w, 4, c.maximum);
  field(w, 5, c.access);
  field(w, 6, c.format);
  field(w, 7, c.enumeration);
  field(w, 8, c.factor);
  field(w, 9, c.isOnline);
  field(w, 10, c.formula);
  field(w, 11, c.step);
  field(w, 12, c.defaultValue);
  field(w, 13, c.type);
  field(w, 14, c.streamIdentifier);
  // The enum map travels under its own application tag instead of a SEQUENCE, and the reader
  // insists on that tag.
  listField(w, 15, applicationTag(app::StringIntegerCollection), c.enumMap);
  field(w, 16, c.streamDescriptor);
  field(w, 17, c.schemaIdentifiers);
  field(w, 18, c.templateReference);
  w.end();
}

void putContents(BerWriter& w, const NodeContents& c) {
  w.begin(universalSet());
  field(w, 0, c.identifier);
  field(w, 1, c.description);
  field(w, 2, c.isRoot);
  field(w, 3, c.isOnline);
  field(w, 4, c.schemaIdentifiers);
  field(w, 5, c.templateReference);
  w.end();
}

void putContents(BerWriter& w, const MatrixContents& c) {
  w.begin(universalSet());
  field(w, 0, c.identifier);
  field(w, 1, c.description);
  field(w, 2, c.type);
  field(w, 3, c.addressingMode);
  field(w, 4, c.targetCount);
  field(w, 5, c.sourceCount);
  field(w, 6, c.maximumTotalConnects);
  field(w, 7, c.maximumConnectsPerTarget);
  field(w, 8, c.parametersLocation);
  field(w, 9, c.gainParameterNumber);
  listField(w, 10, universalSequence(), c.labels);
  field(w, 11, c.schemaIdentifiers);
  field(w, 12, c.templateReference);
  w.end();
}

void putContents(BerWriter& w, const FunctionContents& c) {
  w.begin(universalSet());
  field(w, 0, c.identifier);
  field(w, 1, c.description);
  listField(w, 2, universalSequence(), c.arguments);
  listField(w, 3, universalSequence(), c.result);
  field(w, 4, c.templateReference);
  w.end();
}

// Contents go into field [1] whatever the kind of element. Nothing in the field tells which
// contents type it is; the reader works that out from the element's tag.
template <class C>
void contentsField(BerWriter& w, const std::optional<C>& c) {
  if (!c) return;
  w.begin(contextTag(1));
  putContents(w, *c);
  w.end();
}

// Each number is wrapped in an item of its own, tagged itemTag. Targets {7} come out as [3] {
// SEQUENCE { [0] { Target { [0] { 7 } } } } }. getNumbers() undoes exactly this nesting.
void putNumbers(BerWriter& w, uint32_t n, uint32_t itemTag, const std::optional<std::vector<int64_t>>& v) {
  if (!v) return;
  w.begin(contextTag(n));
  w.begin(universalSequence());
  for (int64_t x : *v) {
    w.begin(contextTag(0));
    w.begin(applicationTag(itemTag));
    field(w, 0, x);
    w.end();
    w.end();
  }
  w.end();
  w.end();
}

// Must stay the inverse of the table in kindOf(), or an element would come back as another kind.
// Commands have a single tag, so qualified has no effect on them.
uint32_t applicationOf(const Element& e) {
  switch (e.kind) {
    case Element::Kind::Parameter: return e.qualified ? app::QualifiedParameter : app::Parameter;
    case Element::Kind::Node: return e.qualified ? app::QualifiedNode : app::Node;
    case Element::Kind::Matrix: return e.qualified ? app::QualifiedMatrix : app::Matrix;
    case Element::Kind::Function: return e.qualified ? app::QualifiedFunction : app::Function;
    case Element::Kind::Command: return app::Command;
  }
  return app::Node;
}

// Precondition: the contents that are set belong to e.kind, and no others are set. All four
// contentsField() calls write field [1], and readElement() decodes [1] by kind alone. Likewise
// targets, sources and connections are written whenever set but are read back only for a matrix.
void put(BerWriter& w, const Element& e) {
  w.begin(applicationTag(applicationOf(e)));
  // A command numbers its fields differently: 2 is the invocation here and the children elsewhere.
  // It therefore closes its value and returns before the common fields.
  if (e.kind == Element::Kind::Command) {
    field(w, 0, e.command.number);
    field(w, 1, e.command.dirFieldMask);
    field(w, 2, e.command.invocation);
    w.end();
    return;
  }
  // Field [0] is a relative OID for a qualified element and a plain integer otherwise. The
  // application tag chosen above tells the reader which to expect.
  if (e.qualified)
    field(w, 0, e.path);
  else
    field(w, 0, e.number);
  contentsField(w, e.parameter);
  contentsField(w, e.node);
  contentsField(w, e.matrix);
  contentsField(w, e.function);
  // Recursion happens here: list() calls this put() again for every child, so a whole subtree is
  // nested inside its parent's encoding.
  listField(w, 2, applicationTag(app::ElementCollection), e.children);
  putNumbers(w, 3, app::Target, e.targets);
  putNumbers(w, 4, app::Source, e.sources);
  listField(w, 5, universalSequence(), e.connections);
  w.end();
}

// ---- reading ----------------------------------------------------------------

void get(const R&, const Tlv& t, int64_t& v) { v = decodeInteger(t); }
void get(const R&, const Tlv& t, bool& v) { v = decodeBoolean(t); }
void get(const R&, const Tlv& t, std::string& v) { v = decodeUtf8(t); }
// An Oid is itself a vector, but this plain function wins over the std::vector template below, so
// an Oid is read as one RELATIVE-OID and not as a collection of numbers.
void get(const R&, const Tlv& t, Oid& v) { v = decodeRelativeOid(t); }
void get(const R&, const Tlv& t, Value& v) {
  // Tag numbers mean something only within their class, so the class is settled before the switch
  // looks at the number. Otherwise [2] from the context class would select the integer case.
  if (t.tag.cls != TagClass::Universal) throw DecodeError("value of unexpected type");
  switch (t.tag.number) {
    case universal::Null: decodeNull(t); v = Null{}; return;
    case universal::Integer: v = decodeInteger(t); return;
    case universal::Real: v = decodeReal(t); return;
    case universal::Utf8String: v = decodeUtf8(t); return;
    case universal::Boolean: v = decodeBoolean(t); return;
    case universal::OctetString: v = decodeOctets(t); return;
    case universal::RelativeOid: v = decodeRelativeOid(t); return;
    default: throw DecodeError("value of unexpected type");
  }
}

// Declared before the templates that call get(), for the same lookup reason as the put()
// declarations above.
void get(const R& r, const Tlv& t, StringIntegerPair& v);
void get(const R& r, const Tlv& t, StreamDescription& v);
void get(const R& r, const Tlv& t, TupleItemDescription& v);
void get(const R& r, const Tlv& t, Label& v);
void get(const R& r, const Tlv& t, Invocation& v);
void get(const R& r, const Tlv& t, InvocationResult& v);
void get(const R& r, const Tlv& t, Connection& v);
void get(const R& r, const Tlv& t, StreamEntry& v);
void get(const R& r, const Tlv& t, ParameterContents& c);
void get(const R& r, const Tlv& t, NodeContents& c);
void get(const R& r, const Tlv& t, MatrixContents& c);
void get(const R& r, const Tlv& t, FunctionContents& c);
template <class T>
void get(const R& r, const Tlv& t, std::vector<T>& v);

// Calls f(number, reader, value) for each context field [n] of the
// constructed value t; anything else inside it is skipped.
template <class F>
void fields(const R& parent, const Tlv& t, F&& f) {
  // Enters through the parent reader so that depth and limits carry over. Every field costs two
  // levels, one for t and one for its wrapper.
  R in = parent.enter(t);
  while (!in.atEnd()) {
    Tlv wrapper = in.next();
    // Skipping instead of throwing lets messages with additions from a newer schema still decode.
    if (wrapper.tag.cls != TagClass::Context || !wrapper.tag.constructed) continue;
    R inner = in.enter(wrapper);
    // An empty wrapper counts as an absent field: f is not called, so the target keeps its earlier
    // value. From a wrapper with several values only the first is used.
    if (inner.atEnd()) continue;
    Tlv v = inner.next();
    f(wrapper.tag.number, inner, v);
  }
}

// Compares class, constructed bit and number together, so a SET marked as primitive is refused
// too.
void expectTag(const Tlv& t, Tag tag) {
  if (t.tag != tag) throw DecodeError("unexpected type");
}

// Decodes into a fresh value and assigns it only on success. If a field occurs twice, the later
// one replaces the earlier one, and lists are not joined, because x starts empty each time.
template <class T>
void get(const R& r, const Tlv& t, std::optional<T>& v) {
  T x{};
  get(r, t, x);
  v = std::move(x);
}

// The same pattern serves the small types below: check the tag, then dispatch on the field number.
// Fields may come in any order, and a missing one leaves the member as the caller passed it in.
void get(const R& r, const Tlv& t, StringIntegerPair& v) {
  expectTag(t, applicationTag(app::StringIntegerPair));
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    if (n == 0) get(in, x, v.name);
    if (n == 1) get(in, x, v.value);
  });
}

void get(const R& r, const Tlv& t, StreamDescription& v) {
  expectTag(t, applicationTag(app::StreamDescription));
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    if (n == 0) get(in, x, v.format);
    if (n == 1) get(in, x, v.offset);
  });
}

void get(const R& r, const Tlv& t, TupleItemDescription& v) {
  expectTag(t, applicationTag(app::TupleItemDescription));
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    if (n == 0) get(in, x, v.type);
    if (n == 1) get(in, x, v.name);
  });
}

void get(const R& r, const Tlv& t, Label& v) {
  expectTag(t, applicationTag(app::Label));
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    if (n == 0) get(in, x, v.basePath);
    if (n == 1) get(in, x, v.description);
  });
}

template <class T>
void get(const R& r, const Tlv& t, std::vector<T>& v) {
  // The outer tag (SEQUENCE or an APPLICATION collection) is the caller's.
  if (!t.tag.constructed) throw DecodeError("expected a collection");
  // Items are appended to v, so a caller that wants only this collection has to pass an empty
  // vector. Entries under a number other than 0 are ignored, while a [0] item of the wrong type
  // makes get() throw and ends the whole decode.
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    if (n != 0) return;
    T item{};
    get(in, x, item);
    v.push_back(std::move(item));
  });
}

void get(const R& r, const Tlv& t, Invocation& v) {
  expectTag(t, applicationTag(app::Invocation));
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    if (n == 0) get(in, x, v.invocationId);
    if (n == 1) get(in, x, v.arguments);
  });
}

void get(const R& r, const Tlv& t, InvocationResult& v) {
  expectTag(t, applicationTag(app::InvocationResult));
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    if (n == 0) get(in, x, v.invocationId);
    if (n == 1) get(in, x, v.success);
    if (n == 2) get(in, x, v.result);
  });
}

void get(const R& r, const Tlv& t, Connection& v) {
  expectTag(t, applicationTag(app::Connection));
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    if (n == 0) get(in, x, v.target);
    if (n == 1) get(in, x, v.sources);
    if (n == 2) get(in, x, v.operation);
    if (n == 3) get(in, x, v.disposition);
  });
}

void get(const R& r, const Tlv& t, StreamEntry& v) {
  expectTag(t, applicationTag(app::StreamEntry));
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    if (n == 0) get(in, x, v.streamIdentifier);
    if (n == 1) get(in, x, v.value);
  });
}

void get(const R& r, const Tlv& t, ParameterContents& c) {
  expectTag(t, universalSet());
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    switch (n) {
      case 0: get(in, x, c.identifier); break;
      case 1: get(in, x, c.description); break;
      case 2: get(in, x, c.value); break;
      case 3: get(in, x, c.minimum); break;
      case 4: get(in, x, c.maximum); break;
      case 5: get(in, x, c.access); break;
      case 6: get(in, x, c.format); break;
      case 7: get(in, x, c.enumeration); break;
      case 8: get(in, x, c.factor); break;
      case 9: get(in, x, c.isOnline); break;
      case 10: get(in, x, c.formula); break;
      case 11: get(in, x, c.step); break;
      case 12: get(in, x, c.defaultValue); break;
      case 13: get(in, x, c.type); break;
      case 14: get(in, x, c.streamIdentifier); break;
      // The vector overload accepts any constructed value, so the collection's tag has to be
      // checked here.
      case 15: expectTag(x, applicationTag(app::StringIntegerCollection)); get(in, x, c.enumMap); break;
      case 16: get(in, x, c.streamDescriptor); break;
      case 17: get(in, x, c.schemaIdentifiers); break;
      case 18: get(in, x, c.templateReference); break;
      default: break;
    }
  });
}

void get(const R& r, const Tlv& t, NodeContents& c) {
  expectTag(t, universalSet());
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    switch (n) {
      case 0: get(in, x, c.identifier); break;
      case 1: get(in, x, c.description); break;
      case 2: get(in, x, c.isRoot); break;
      case 3: get(in, x, c.isOnline); break;
      case 4: get(in, x, c.schemaIdentifiers); break;
      case 5: get(in, x, c.templateReference); break;
      default: break;
    }
  });
}

void get(const R& r, const Tlv& t, MatrixContents& c) {
  expectTag(t, universalSet());
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    switch (n) {
      case 0: get(in, x, c.identifier); break;
      case 1: get(in, x, c.description); break;
      case 2: get(in, x, c.type); break;
      case 3: get(in, x, c.addressingMode); break;
      case 4: get(in, x, c.targetCount); break;
      case 5: get(in, x, c.sourceCount); break;
      case 6: get(in, x, c.maximumTotalConnects); break;
      case 7: get(in, x, c.maximumConnectsPerTarget); break;
      case 8: get(in, x, c.parametersLocation); break;
      case 9: get(in, x, c.gainParameterNumber); break;
      case 10: get(in, x, c.labels); break;
      case 11: get(in, x, c.schemaIdentifiers); break;
      case 12: get(in, x, c.templateReference); break;
      default: break;
    }
  });
}

void get(const R& r, const Tlv& t, FunctionContents& c) {
  expectTag(t, universalSet());
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    switch (n) {
      case 0: get(in, x, c.identifier); break;
      case 1: get(in, x, c.description); break;
      case 2: get(in, x, c.arguments); break;
      case 3: get(in, x, c.result); break;
      case 4: get(in, x, c.templateReference); break;
      default: break;
    }
  });
}

// Reads what putNumbers() writes. The list is created before its items are read, so an empty
// sequence yields a present, empty vector, and a repeated field starts afresh. Items with another
// tag are passed over.
void getNumbers(const R& r, const Tlv& t, uint32_t itemTag, std::optional<std::vector<int64_t>>& out) {
  out.emplace();
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    if (n != 0 || x.tag != applicationTag(itemTag)) return;
    // An item without a [0] field is still counted, as number 0.
    int64_t number = 0;
    fields(in, x, [&](uint32_t m, const R& in2, const Tlv& y) {
      if (m == 0) get(in2, y, number);
    });
    out->push_back(number);
  });
}

// Fills e from an element's tag; false for a tag that is no element.
bool kindOf(uint32_t tag, Element& e) {
  using K = Element::Kind;
  static const std::tuple<uint32_t, K, bool> kinds[] = {
      {app::Parameter, K::Parameter, false}, {app::QualifiedParameter, K::Parameter, true},
      {app::Node, K::Node, false},           {app::QualifiedNode, K::Node, true},
      {app::Matrix, K::Matrix, false},       {app::QualifiedMatrix, K::Matrix, true},
      {app::Function, K::Function, false},   {app::QualifiedFunction, K::Function, true},
      {app::Command, K::Command, false},
  };
  // A linear search is enough for so short a table. e is changed only on a match, so a caller that
  // gets false still has its element as it was.
  for (const auto& [t, k, q] : kinds) {
    if (t == tag) {
      e.kind = k;
      e.qualified = q;
      return true;
    }
  }
  return false;
}

bool readElement(const R& r, const Tlv& t, Element& e);

// Appends the elements of a collection whose tag the caller has already checked. Values that are
// no element are dropped without an error, and their siblings are still read.
void getElements(const R& r, const Tlv& t, std::vector<Element>& out) {
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    Element e;
    if (n == 0 && readElement(in, x, e)) out.push_back(std::move(e));
  });
}

// The tag fixes kind and qualified before any field is read, which is why the fields can come in
// any order. With getElements() this recurses once per tree level. Each level uses four nesting
// levels (the element, [2], the collection and [0]), so the default maxDepth of 64 allows a tree
// about sixteen elements deep.
bool readElement(const R& r, const Tlv& t, Element& e) {
  if (t.tag.cls != TagClass::Application || !t.tag.constructed || !kindOf(t.tag.number, e)) return false;
  using K = Element::Kind;
  fields(r, t, [&](uint32_t n, const R& in, const Tlv& x) {
    if (e.kind == K::Command) {
      if (n == 0) get(in, x, e.command.number);
      if (n == 1) get(in, x, e.command.dirFieldMask);
      if (n == 2) get(in, x, e.command.invocation);
      return;
    }
    switch (n) {
      case 0:
        if (e.qualified)
          get(in, x, e.path);
        else
          get(in, x, e.number);
        break;
      case 1:
        // e.kind alone selects the type that [1] is decoded as. A contents set that is not a SET
        // fails in expectTag().
        if (e.kind == K::Parameter) get(in, x, e.parameter);
        if (e.kind == K::Node) get(in, x, e.node);
        if (e.kind == K::Matrix) get(in, x, e.matrix);
        if (e.kind == K::Function) get(in, x, e.function);
        break;
      case 2:
        expectTag(x, applicationTag(app::ElementCollection));
        // Created before reading, so an empty collection gives present but empty children, unlike
        // an element sent without the field.
        e.children.emplace();
        getElements(in, x, *e.children);
        break;
      case 3:
        if (e.kind == K::Matrix) getNumbers(in, x, app::Target, e.targets);
        break;
      case 4:
        if (e.kind == K::Matrix) getNumbers(in, x, app::Source, e.sources);
        break;
      case 5:
        if (e.kind == K::Matrix) get(in, x, e.connections);
        break;
      default: break;
    }
  });
  return true;
}

}  // namespace

// A member added to the struct has to be added to both tie lists, in the same position, or
// differences in it go unnoticed. The same holds for the comparisons that follow. Unset and set
// optionals compare as different, even if the set one holds an empty string or 0.
bool ParameterContents::operator==(const ParameterContents& o) const {
  return std::tie(identifier, description, value, minimum, maximum, access, format, enumeration, factor, isOnline,
                  formula, step, defaultValue, type, streamIdentifier, enumMap, streamDescriptor,
                  schemaIdentifiers, templateReference) ==
         std::tie(o.identifier, o.description, o.value, o.minimum, o.maximum, o.access, o.format, o.enumeration,
                  o.factor, o.isOnline, o.formula, o.step, o.defaultValue, o.type, o.streamIdentifier, o.enumMap,
                  o.streamDescriptor, o.schemaIdentifiers, o.templateReference);
}

bool NodeContents::operator==(const NodeContents& o) const {
  return std::tie(identifier, description, isRoot, isOnline, schemaIdentifiers, templateReference) ==
         std::tie(o.identifier, o.description, o.isRoot, o.isOnline, o.schemaIdentifiers, o.templateReference);
}

bool MatrixContents::operator==(const MatrixContents& o) const {
  return std::tie(identifier, description, type, addressingMode, targetCount, sourceCount, maximumTotalConnects,
                  maximumConnectsPerTarget, parametersLocation, gainParameterNumber, labels, schemaIdentifiers,
                  templateReference) ==
         std::tie(o.identifier, o.description, o.type, o.addressingMode, o.targetCount, o.sourceCount,
                  o.maximumTotalConnects, o.maximumConnectsPerTarget, o.parametersLocation, o.gainParameterNumber,
                  o.labels, o.schemaIdentifiers, o.templateReference);
}

bool FunctionContents::operator==(const FunctionContents& o) const {
  return std::tie(identifier, description, arguments, result, templateReference) ==
         std::tie(o.identifier, o.description, o.arguments, o.result, o.templateReference);
}

// Comparing children calls this operator again for each child, so whole subtrees are compared, and
// the order of the children counts.
bool Element::operator==(const Element& o) const {
  return std::tie(kind, qualified, number, path, parameter, node, matrix, function, command, children, targets,
                  sources, connections) == std::tie(o.kind, o.qualified, o.number, o.path, o.parameter, o.node,
                                                    o.matrix, o.function, o.command, o.children, o.targets,
                                                    o.sources, o.connections);
}

// Only the member selected by kind takes part. Leftover data in the other members does not make
// two roots unequal.
bool Root::operator==(const Root& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Elements: return elements == o.elements;
    case Kind::Streams: return streams == o.streams;
    case Kind::InvocationResult: return invocationResult == o.invocationResult;
  }
  return false;
}

std::vector<uint8_t> encode(const Root& root) {
  BerWriter w;
  w.begin(applicationTag(app::Root));
  switch (root.kind) {
    case Root::Kind::Elements: list(w, applicationTag(app::RootElementCollection), root.elements); break;
    case Root::Kind::Streams: list(w, applicationTag(app::StreamCollection), root.streams); break;
    // An invocation result sits directly inside the root, without a collection around it, and
    // decode() looks for it at that level.
    case Root::Kind::InvocationResult: put(w, root.invocationResult); break;
  }
  // Has to come before take(): lengths are definite, and the root's length is written only when it
  // is closed.
  w.end();
  return w.take();
}

// Decodes the first value in the block and ignores bytes after it. Throws DecodeError if that
// value is not a Root. Unknown values inside the root are skipped, and a root holding none of the
// three known ones keeps the default kind.
Root decode(const uint8_t* data, size_t size, const Limits& limits) {
  R top(data, size, 0, limits);
  Tlv t = top.next();
  expectTag(t, applicationTag(app::Root));
  R in = top.enter(t);
  Root root;
  // If a root holds several of these values, the last one sets the kind. Elements from repeated
  // collections add up, since getElements() appends.
  while (!in.atEnd()) {
    Tlv x = in.next();
    if (x.tag == applicationTag(app::RootElementCollection)) {
      root.kind = Root::Kind::Elements;
      getElements(in, x, root.elements);
    } else if (x.tag == applicationTag(app::StreamCollection)) {
      root.kind = Root::Kind::Streams;
      get(in, x, root.streams);
    } else if (x.tag == applicationTag(app::InvocationResult)) {
      root.kind = Root::Kind::InvocationResult;
      get(in, x, root.invocationResult);
    }
  }
  return root;
}

// pos_ and the entries of open_ describe positions in buf_, so they are only valid together and
// are all cleared at once.
void RootReader::reset() {
  buf_.clear();
  pos_ = 0;
  started_ = false;
  open_.clear();
}

// Returns the size of the first whole root in buf_, or 0 if more bytes are needed; a root is never
// empty, so 0 is free for that. Progress is kept in pos_ and open_, so the next call goes on where
// this one stopped. Example: a 2-byte indefinite header, a 10-byte definite value and 00 00 move
// pos_ to 2, 12 and 14, and 14 is returned. If only part of the 10-byte value has arrived, pos_
// stays at 2.
size_t RootReader::scan() {
  for (;;) {
    // open_ is empty both before the root's header and after its end; started_ tells the two
    // apart.
    if (started_ && open_.empty()) return pos_;
    if (!open_.empty()) {
      const Open& top = open_.back();
      if (top.indefinite) {
        // Two bytes are needed to recognise the end marker 00 00. Waiting for them cannot stall
        // the stream, since every value takes at least an identifier and a length octet.
        if (buf_.size() - pos_ < 2) return 0;
        if (buf_[pos_] == 0 && buf_[pos_ + 1] == 0) {
          pos_ += 2;
          open_.pop_back();
          continue;
        }
      } else if (pos_ == top.end) {
        open_.pop_back();
        continue;
      }
    }
    Header h;
    try {
      // Availability is not checked here, so TruncatedError means only that the header is cut off.
      // Missing contents are handled below. Other decode errors pass through to feed().
      h = readHeader(buf_.data() + pos_, buf_.size() - pos_, false);
    } catch (const TruncatedError&) {
      return 0;
    }
    if (h.indefinite) {
      // Keeps a run of indefinite headers from growing open_ without bound. Nesting inside
      // definite values is not seen here and is checked by decode().
      if (open_.size() >= limits_.maxDepth) throw DecodeError("nesting too deep");
      pos_ += h.headerSize;
      open_.push_back({true, 0});
      started_ = true;
      continue;
    }
    // Must precede the sum below: with the length bounded, computing end cannot wrap around. It
    // also refuses an oversized value from its header, before its contents are collected.
    if (h.length > limits_.maxMessageSize) throw DecodeError("message over the size limit");
    size_t end = pos_ + h.headerSize + h.length;
    if (!open_.empty() && !open_.back().indefinite && end > open_.back().end)
      throw DecodeError("value runs past its container");
    // A definite value is taken whole once it is in; decode() walks it.
    if (end > buf_.size()) return 0;
    pos_ = end;
    started_ = true;
  }
}

// Accepts pieces of any split: a root may span many calls, and one call may deliver several roots
// in order. After an error all buffered bytes are dropped, including any that follow the bad root,
// while roots already delivered stand.
void RootReader::feed(const uint8_t* data, size_t size, const OnRoot& onRoot, const OnError& onError) {
  // Written as a subtraction so that a huge size cannot overflow. It cannot go below zero, because
  // this very check keeps buf_ within the limit.
  if (size > limits_.maxMessageSize - buf_.size()) {
    reset();
    onError("message over the size limit");
    return;
  }
  buf_.insert(buf_.end(), data, data + size);
  while (!buf_.empty()) {
    // A new Root for each pass, since decoding appends to its vectors.
    Root root;
    size_t whole = 0;
    try {
      whole = scan();
      // The partial root stays in buf_, and scan() resumes in it on the next call.
      if (!whole) return;
      root = decode(buf_.data(), whole, limits_);
    } catch (const DecodeError& e) {
      reset();
      onError(e.what());
      return;
    }
    // The remaining bytes move to the front, so the scan state must start again from 0 for the
    // next root.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(whole));
    pos_ = 0;
    started_ = false;
    open_.clear();
    // Called last, when the reader no longer holds anything of this root and its state is ready
    // for the next one.
    onRoot(std::move(root));
  }
}

}  // namespace ember::glow
