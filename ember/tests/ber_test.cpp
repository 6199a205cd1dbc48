/*
 * Pins BerWriter to exact bytes and the decoders to the same values, so a matching mistake on both
 * sides would still show. Single elements are read through single, which also checks that nothing
 * is left over. Containers are read by taking a Tlv from one BerReader and calling enter for a
 * reader over its contents. The last tests feed malformed and deeply nested input and expect
 * DecodeError.
 */
#include "ember/Ber.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace ember;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads one element and expects the input to end there, so an encoding with stray bytes behind it
// fails the test even if its value is right.
Tlv single(const Bytes& b, const Limits& limits = Limits()) {
  BerReader r(b.data(), b.size(), 0, limits);
  Tlv t = r.next();
  EXPECT_TRUE(r.atEnd());
  return t;
}

struct IntCase {
  int64_t value;
  Bytes encoded;
};

// The sign bit decides the length: 128 needs a leading 0x00 because 0x80 alone would read as -128,
// and -129 needs 0xFF 0x7F because one byte reaches only to -128.
TEST(Ber, IntegersAreMinimalAndReadBack) {
  const IntCase cases[] = {
      {0, {0x02, 0x01, 0x00}},
      {127, {0x02, 0x01, 0x7F}},
      {128, {0x02, 0x02, 0x00, 0x80}},
      {-1, {0x02, 0x01, 0xFF}},
      {-129, {0x02, 0x02, 0xFF, 0x7F}},
      {INT64_MIN, {0x02, 0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {INT64_MAX, {0x02, 0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    BerWriter w;
    w.writeInteger(c.value);
    EXPECT_EQ(w.bytes(), c.encoded);
    EXPECT_EQ(decodeInteger(single(c.encoded)), c.value);
  }
}

struct RealCase {
  double value;
  Bytes encoded;
};

// The contents are an info byte, an exponent and a mantissa. 1.5 is 3 * 2^-1, hence 0x80, 0xFF,
// 0x03; -2.0 is 1 * 2^1 with the sign bit set, hence 0xC0, 0x01, 0x01. Zero has no contents at
// all, and the infinities are a single byte.
TEST(Ber, RealsUseTheBinaryFormAndSpecialValues) {
  const RealCase cases[] = {
      {0.0, {0x09, 0x00}},
      {1.5, {0x09, 0x03, 0x80, 0xFF, 0x03}},
      {-HUGE_VAL, {0x09, 0x01, 0x41}},
      {HUGE_VAL, {0x09, 0x01, 0x40}},
      {-2.0, {0x09, 0x03, 0xC0, 0x01, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    BerWriter w;
    w.writeReal(c.value);
    EXPECT_EQ(w.bytes(), c.encoded);
    EXPECT_EQ(decodeReal(single(c.encoded)), c.value);
  }
  // Compared exactly, not within a tolerance: a mantissa must lose no bits, even for 0.1, which
  // binary can't hold exactly, or 5e-324, the smallest subnormal double.
  for (double v : {0.1, -1e300, 5e-324, 123456.789}) {
    BerWriter w;
    w.writeReal(v);
    EXPECT_EQ(decodeReal(single(w.bytes())), v);
  }
  // Base 16 with a scale factor: 1 * 16^1 * 2^1 = 32.
  EXPECT_EQ(decodeReal(single({0x09, 0x03, 0xA4, 0x01, 0x01})), 32.0);
}

// Tag numbers from 31 up don't fit the five low bits of the first byte. Those bits are then all
// set and the number follows in base 128, high part first: 200 is 1 * 128 + 72, so 0x81 0x48.
TEST(Ber, HighTagNumbersAndLongLengths) {
  for (uint32_t number : {31u, 200u, 0xFFFFFFFFu}) {
    BerWriter w;
    w.begin(contextTag(number));
    w.writeNull();
    w.end();
    Tlv t = single(w.bytes());
    EXPECT_EQ(t.tag, contextTag(number));
  }
  BerWriter w31;
  w31.begin(applicationTag(31));
  w31.end();
  EXPECT_EQ(w31.bytes(), (Bytes{0x7F, 0x1F, 0x00}));
  BerWriter w200;
  w200.begin(contextTag(200));
  w200.end();
  EXPECT_EQ(w200.bytes(), (Bytes{0xBF, 0x81, 0x48, 0x00}));

  BerWriter w;
  // One tag byte and two length bytes precede the 200 bytes, which makes 203.
  w.writeOctets(Bytes(200, 0xAB));
  ASSERT_EQ(w.bytes().size(), 203u);
  EXPECT_EQ(Bytes(w.bytes().begin(), w.bytes().begin() + 3), (Bytes{0x04, 0x81, 0xC8}));
  EXPECT_EQ(decodeOctets(single(w.bytes())), Bytes(200, 0xAB));
}

// Lengths at the edges of the short and long forms: 128 is never the single
// byte 0x80, which opens an indefinite length.
TEST(Ber, LengthsAroundTheShortFormsEdgeForValuesAndContainers) {
  const struct {
    size_t length;
    Bytes header;
  } cases[] = {{127, {0x7F}}, {128, {0x81, 0x80}}, {255, {0x81, 0xFF}}, {256, {0x82, 0x01, 0x00}}};
  for (const auto& c : cases) {
    BerWriter value;
    value.writeOctets(Bytes(c.length, 0x5A));
    Bytes expected = {0x04};
    expected.insert(expected.end(), c.header.begin(), c.header.end());
    ASSERT_EQ(value.bytes().size(), expected.size() + c.length) << c.length;
    EXPECT_EQ(Bytes(value.bytes().begin(), value.bytes().begin() + expected.size()), expected) << c.length;
    EXPECT_EQ(decodeOctets(single(value.bytes())), Bytes(c.length, 0x5A)) << c.length;

    // A container whose contents, one octet string, come to exactly the length.
    size_t inner = c.length - 2;
    // The inner string has its own header: two bytes up to length 127, three from 128 to 255. For
    // 128 the inner length stays 126, and 126 + 2 = 128; for 256 it goes from 254 to 253, and 253
    // + 3 = 256.
    if (inner >= 0x80) --inner;
    BerWriter container;
    container.begin(contextTag(1));
    container.writeOctets(Bytes(inner, 0xA5));
    container.end();
    expected = {0xA1};
    expected.insert(expected.end(), c.header.begin(), c.header.end());
    ASSERT_EQ(container.bytes().size(), expected.size() + c.length) << c.length;
    EXPECT_EQ(Bytes(container.bytes().begin(), container.bytes().begin() + expected.size()), expected) << c.length;
    const Tlv outer = single(container.bytes());
    EXPECT_EQ(outer.length, c.length);
    BerReader contents = BerReader(container.bytes().data(), container.bytes().size()).enter(outer);
    EXPECT_EQ(decodeOctets(contents.next()), Bytes(inner, 0xA5)) << c.length;
    EXPECT_TRUE(contents.atEnd());
  }
}

// Both byte strings hold the same tree, an explicit tag 0 around the integer 5 and then the string
// x. The 0x00 0x00 end markers must close their container without showing up as elements, which
// the atEnd checks confirm at each level.
TEST(Ber, IndefiniteSequenceReadsAsItsDefiniteForm) {
  const Bytes definite = {0x30, 0x08, 0xA0, 0x03, 0x02, 0x01, 0x05, 0x0C, 0x01, 'x'};
  const Bytes indefinite = {0x30, 0x80, 0xA0, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00, 0x0C, 0x01, 'x', 0x00, 0x00};
  for (const Bytes* b : {&definite, &indefinite}) {
    BerReader top(b->data(), b->size());
    Tlv seq = top.next();
    EXPECT_TRUE(top.atEnd());
    BerReader in = top.enter(seq);
    Tlv wrapper = in.next();
    EXPECT_EQ(wrapper.tag, contextTag(0));
    BerReader inner = in.enter(wrapper);
    EXPECT_EQ(decodeInteger(inner.next()), 5);
    EXPECT_TRUE(inner.atEnd());
    EXPECT_EQ(decodeUtf8(in.next()), "x");
    EXPECT_TRUE(in.atEnd());
  }
}

TEST(Ber, RelativeOidsAndOtherPrimitivesRoundTrip) {
  const Oid path = {1, 1, 0, 1, 10, 1, 3};
  BerWriter w;
  w.writeRelativeOid(path);
  EXPECT_EQ(w.bytes(), (Bytes{0x0D, 0x07, 1, 1, 0, 1, 10, 1, 3}));
  EXPECT_EQ(decodeRelativeOid(single(w.bytes())), path);
  BerWriter big;
  // 16383 is the largest value that fits two base-128 bytes, 0xFF 0x7F. 0xFFFFFFFF takes five, so
  // the contents come to 7 bytes.
  big.writeRelativeOid({16383, 0xFFFFFFFF});
  EXPECT_EQ(Bytes(big.bytes().begin(), big.bytes().begin() + 4), (Bytes{0x0D, 0x07, 0xFF, 0x7F}));
  EXPECT_EQ(decodeRelativeOid(single(big.bytes())), (Oid{16383, 0xFFFFFFFF}));

  BerWriter m;
  m.writeBoolean(true);
  m.writeNull();
  m.writeUtf8("\xC3\xA9t\xC3\xA9");
  BerReader r(m.bytes().data(), m.bytes().size());
  EXPECT_TRUE(decodeBoolean(r.next()));
  decodeNull(r.next());
  EXPECT_EQ(decodeUtf8(r.next()), "\xC3\xA9t\xC3\xA9");
}

struct BadCase {
  const char* what;
  Bytes encoded;
};

// The overflow cases go just one past the limit: 0x90 0x80 0x80 0x80 0x00 is 16 * 2^28, or 2^32,
// the first value that doesn't fit 32 bits. In the truncated REAL, 0x81 announces two exponent
// bytes and only one follows.
TEST(Ber, MalformedInputIsAnErrorNeverAReadPastTheEnd) {
  const BadCase cases[] = {
      {"length beyond the bytes", {0x04, 0x05, 1, 2}},
      {"long length beyond the bytes", {0x04, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"truncated long length", {0x04, 0x82, 0x01}},
      {"INTEGER over 8 bytes", {0x02, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"empty INTEGER", {0x02, 0x00}},
      {"REAL exponent too long", {0x09, 0x07, 0x83, 0x05, 1, 2, 3, 4, 5}},
      {"truncated REAL exponent", {0x09, 0x02, 0x81, 0x01}},
      {"sub-identifier over 32 bits", {0x0D, 0x05, 0x90, 0x80, 0x80, 0x80, 0x00}},
      {"truncated sub-identifier", {0x0D, 0x02, 0x01, 0x81}},
      {"tag number over 32 bits", {0xBF, 0x90, 0x80, 0x80, 0x80, 0x00, 0x00}},
      {"truncated tag", {0xBF, 0x81}},
      {"indefinite without end", {0x30, 0x80, 0x05, 0x00}},
      {"indefinite primitive", {0x04, 0x80, 0x00, 0x00}},
      {"header alone", {0x30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Copy to an exactly sized heap block so a sanitizer catches any overread.
    Bytes b = c.encoded;
    // The error may come from next, for a bad header or length, or from the decoder, for contents
    // that are bad inside a sound element; either one passes.
    EXPECT_THROW(
        {
          BerReader r(b.data(), b.size());
          Tlv t = r.next();
          if (t.tag.number == universal::Integer) decodeInteger(t);
          if (t.tag.number == universal::Real) decodeReal(t);
          if (t.tag.number == universal::RelativeOid) decodeRelativeOid(t);
        },
        DecodeError);
  }
}

TEST(Ber, NestingIsBounded) {
  Limits limits;
  limits.maxDepth = 8;
  auto nested = [](int depth, bool indefinite) {
    Bytes b;
    for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x30, 0x80});
    for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x00, 0x00});
    // The definite form comes from the writer, which has to fill in lengths from the inside out,
    // and replaces the bytes built above.
    if (!indefinite) {
      BerWriter w;
      for (int i = 0; i < depth; ++i) w.begin(universalTag(universal::Sequence, true));
      for (int i = 0; i < depth; ++i) w.end();
      b = w.take();
    }
    return b;
  };
  // Goes down one container per turn in a loop, so the walk itself adds no recursion and a depth
  // error can come only from the reader. It stops at the first empty container.
  auto walk = [&](const Bytes& b) {
    BerReader r(b.data(), b.size(), 0, limits);
    Tlv t = r.next();
    for (;;) {
      BerReader in = r.enter(t);
      if (in.atEnd()) return;
      t = in.next();
      r = in;
    }
  };
  // The limit is inclusive: with maxDepth 8, eight nested sequences pass and the ninth throws.
  EXPECT_NO_THROW(walk(nested(8, false)));
  EXPECT_THROW(walk(nested(9, false)), DecodeError);
  EXPECT_NO_THROW(walk(nested(8, true)));
  // Deep indefinite nesting is refused while its end is searched, so a
  // million opening headers cost no stack.
  EXPECT_THROW(walk(nested(100000, true)), DecodeError);
}

}  // namespace
