/*
 * Encodes and decodes BER values, each a tag, a length and contents. BerWriter appends to one
 * buffer and fills in the lengths of open containers as they end. BerReader walks a byte range and
 * hands out Tlv views that point into the caller's bytes, so those bytes must outlive them; the
 * decode functions then check the type and convert. Bad input throws, with a separate error for
 * bytes that end too early.
 */
#include "ember/Ber.h"

#include <cmath>
#include <cstring>

namespace ember {

namespace {

void fail(const char* what) { throw DecodeError(what); }
void truncated(const char* what) { throw TruncatedError(what); }

std::vector<uint8_t> integerBytes(int64_t v) {
  std::vector<uint8_t> b(8);
  for (int i = 0; i < 8; ++i) b[7 - i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  // 128 stays 00 80, since 80 alone would read as -128, while -1 shrinks to FF. Stopping at 7
  // keeps one octet, so 0 is written as 00.
  size_t skip = 0;
  // Drop leading octets that only repeat the sign of the next one.
  while (skip < 7 && ((b[skip] == 0x00 && !(b[skip + 1] & 0x80)) || (b[skip] == 0xFF && (b[skip + 1] & 0x80))))
    ++skip;
  return std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(skip), b.end());
}

void appendBase128(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t tmp[5];
  // Seven-bit groups come out lowest first and are written in reverse, each but the last with its
  // top bit set: 300 becomes 82 2C. Five groups hold 35 bits, enough for any 32-bit value.
  int n = 0;
  do {
    tmp[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 0) {
    --n;
    out.push_back(static_cast<uint8_t>(tmp[n] | (n ? 0x80 : 0)));
  }
}

// Constructed values are refused too, so a string sent in segments is not accepted.
void expect(const Tlv& tlv, uint32_t number) {
  if (tlv.tag.cls != TagClass::Universal || tlv.tag.number != number || tlv.tag.constructed)
    fail("unexpected type");
}

}  // namespace

// With checkAvailable false, a header can be read before all of its contents have arrived.
Header readHeader(const uint8_t* p, size_t n, bool checkAvailable) {
  // The shortest header is one tag octet and one length octet.
  if (n < 2) truncated("truncated header");
  Header h{};
  size_t i = 0;
  uint8_t first = p[i++];
  h.tag.cls = static_cast<TagClass>(first >> 6);
  h.tag.constructed = first & 0x20;
  if ((first & 0x1F) != 0x1F) {
    h.tag.number = first & 0x1F;
  } else {
    uint64_t num = 0;
    for (int octets = 0;; ++octets) {
      if (i >= n) truncated("truncated tag");
      if (octets >= 5) fail("tag number too long");
      uint8_t b = p[i++];
      num = (num << 7) | (b & 0x7F);
      // Tested after each octet; five octets could carry 35 bits, more than the tag number holds.
      if (num > UINT32_MAX) fail("tag number over 32 bits");
      if (!(b & 0x80)) break;
    }
    h.tag.number = static_cast<uint32_t>(num);
  }
  if (i >= n) truncated("truncated length");
  uint8_t len = p[i++];
  if (len < 0x80) {
    h.length = len;
  } else if (len == 0x80) {
    // The end is marked by two zero octets, which could not be told from data inside a primitive.
    if (!h.tag.constructed) fail("indefinite length on a primitive");
    h.indefinite = true;
  } else {
    size_t octets = len & 0x7F;
    // 82 01 00 means two length octets giving 256. The count must fit size_t, or the shift below
    // would lose high bits; FF is reserved.
    if (octets > sizeof(size_t) || len == 0xFF) fail("length too long");
    if (n - i < octets) truncated("truncated length");
    uint64_t v = 0;
    for (size_t k = 0; k < octets; ++k) v = (v << 8) | p[i++];
    h.length = static_cast<size_t>(v);
  }
  h.headerSize = i;
  // Compared by subtraction because i plus a huge length could wrap round; i is never above n
  // here.
  if (checkAvailable && !h.indefinite && h.length > n - i) truncated("length beyond the bytes at hand");
  return h;
}

namespace {

// Size of the whole value at p, with indefinite contents walked to their end.
size_t valueSize(const uint8_t* p, size_t n, unsigned depth, const Limits& limits, size_t* contentLength) {
  // A definite length is trusted to skip the contents unseen; only indefinite contents are walked,
  // value by value, until their end marker.
  Header h = readHeader(p, n, true);
  if (!h.indefinite) {
    if (contentLength) *contentLength = h.length;
    return h.headerSize + h.length;
  }
  // Bounds the recursion, which nested indefinite values could otherwise drive as deep as the
  // input is long.
  if (depth + 1 > limits.maxDepth) fail("nesting too deep");
  size_t pos = h.headerSize;
  for (;;) {
    // pos never passes n, because each nested size was checked against the bytes left, so the
    // subtraction cannot wrap.
    if (n - pos >= 2 && p[pos] == 0 && p[pos + 1] == 0) {
      if (contentLength) *contentLength = pos - h.headerSize;
      return pos + 2;
    }
    if (pos >= n) truncated("missing end of contents");
    pos += valueSize(p + pos, n - pos, depth + 1, limits, nullptr);
  }
}

}  // namespace

// ---- writer ----------------------------------------------------------------

void appendTag(std::vector<uint8_t>& out, Tag tag) {
  uint8_t first = static_cast<uint8_t>((static_cast<uint8_t>(tag.cls) << 6) | (tag.constructed ? 0x20 : 0));
  // 31 in the low five bits announces the long form, so 30 is the last number that fits in the
  // first octet.
  if (tag.number < 31) {
    out.push_back(static_cast<uint8_t>(first | tag.number));
  } else {
    out.push_back(static_cast<uint8_t>(first | 0x1F));
    appendBase128(out, tag.number);
  }
}

void appendLength(std::vector<uint8_t>& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  // Lengths from 128 up take a count octet and then the length, highest octet first: 300 becomes
  // 82 01 2C.
  uint8_t tmp[sizeof(size_t)];
  int n = 0;
  for (size_t v = length; v; v >>= 8) tmp[n++] = static_cast<uint8_t>(v);
  out.push_back(static_cast<uint8_t>(0x80 | n));
  while (n > 0) out.push_back(tmp[--n]);
}

void BerWriter::header(Tag tag, size_t length) {
  appendTag(out_, tag);
  appendLength(out_, length);
}

void BerWriter::primitive(uint32_t tag, const std::vector<uint8_t>& contents) {
  header(universalTag(tag), contents.size());
  out_.insert(out_.end(), contents.begin(), contents.end());
}

void BerWriter::begin(Tag tag) {
  tag.constructed = true;
  appendTag(out_, tag);
  out_.push_back(0);  // room for a short length; end() widens it when needed
  // Remembers where the contents start; the length octet is the one just before.
  open_.push_back(out_.size());
}

// Closes the innermost open container, so each call needs an earlier begin(). With 200 bytes of
// contents the placeholder becomes 81 and C8 is inserted behind it. Only bytes after start move,
// so the offsets of the outer containers stay valid.
void BerWriter::end() {
  size_t start = open_.back();
  open_.pop_back();
  size_t length = out_.size() - start;
  std::vector<uint8_t> len;
  appendLength(len, length);
  out_[start - 1] = len[0];
  out_.insert(out_.begin() + static_cast<ptrdiff_t>(start), len.begin() + 1, len.end());
}

void BerWriter::writeBoolean(bool v) { primitive(universal::Boolean, {static_cast<uint8_t>(v ? 0xFF : 0x00)}); }
void BerWriter::writeInteger(int64_t v) { primitive(universal::Integer, integerBytes(v)); }
void BerWriter::writeUtf8(const std::string& v) {
  primitive(universal::Utf8String, std::vector<uint8_t>(v.begin(), v.end()));
}
void BerWriter::writeOctets(const std::vector<uint8_t>& v) { primitive(universal::OctetString, v); }
void BerWriter::writeNull() { primitive(universal::Null, {}); }
// Copied unchecked: the bytes must already be complete encoded values, or the enclosing container
// will not parse.
void BerWriter::writeRaw(const std::vector<uint8_t>& encoded) { out_.insert(out_.end(), encoded.begin(), encoded.end()); }

void BerWriter::writeRelativeOid(const Oid& v) {
  std::vector<uint8_t> c;
  for (uint32_t s : v) appendBase128(c, s);
  primitive(universal::RelativeOid, c);
}

void BerWriter::writeReal(double v) {
  std::vector<uint8_t> c;
  if (std::isnan(v)) {
    c = {0x42};
  } else if (std::isinf(v)) {
    c = {static_cast<uint8_t>(v > 0 ? 0x40 : 0x41)};
  } else if (v == 0.0) {
    // Positive zero is written as no contents at all; only negative zero needs an octet.
    if (std::signbit(v)) c = {0x43};
  } else {
    int exp = 0;
    double m = std::frexp(std::fabs(v), &exp);
    // frexp gives m from 0.5 up to but not including 1, so scaling by 53 bits yields an exact
    // nonzero integer. That also guarantees the loop below finds a one bit and ends.
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(m, 53));
    exp -= 53;
    while (!(mantissa & 1)) {
      mantissa >>= 1;
      ++exp;
    }
    std::vector<uint8_t> e = integerBytes(exp);
    // The low two bits hold the exponent's size less one; a double's exponent needs one or two
    // octets here. -2.5 is -5 * 2^-1 and is written as C0 FF 05.
    c.push_back(static_cast<uint8_t>(0x80 | (v < 0 ? 0x40 : 0) | (e.size() - 1)));
    c.insert(c.end(), e.begin(), e.end());
    std::vector<uint8_t> mb;
    for (; mantissa; mantissa >>= 8) mb.insert(mb.begin(), static_cast<uint8_t>(mantissa));
    c.insert(c.end(), mb.begin(), mb.end());
  }
  primitive(universal::Real, c);
}

// ---- reader ----------------------------------------------------------------

BerReader::BerReader(const uint8_t* data, size_t size, unsigned depth, const Limits& limits)
    : data_(data), size_(size), depth_(depth), limits_(limits) {
  // Each enter() adds one to the depth and comes through here, so definite containers are bounded
  // as well.
  if (depth_ > limits_.maxDepth) fail("nesting too deep");
}

BerReader::BerReader(const Tlv& constructed, unsigned depth, const Limits& limits)
    : BerReader(constructed.contents, constructed.length, depth, limits) {}

Tlv BerReader::next() {
  if (atEnd()) fail("no more values");
  size_t contentLength = 0;
  Header h = readHeader(data_ + pos_, size_ - pos_, true);
  // total includes the end marker of an indefinite value and contentLength does not, so callers
  // see the same contents in either form.
  size_t total = valueSize(data_ + pos_, size_ - pos_, depth_, limits_, &contentLength);
  Tlv t;
  t.tag = h.tag;
  t.contents = data_ + pos_ + h.headerSize;
  t.length = contentLength;
  // Moved only after everything above succeeded, so an exception leaves the reader at the same
  // value.
  pos_ += total;
  return t;
}

BerReader BerReader::enter(const Tlv& tlv) const {
  if (!tlv.tag.constructed) fail("expected a constructed value");
  return BerReader(tlv, depth_ + 1, limits_);
}

size_t encodedSize(const uint8_t* data, size_t size, const Limits& limits) {
  return valueSize(data, size, 0, limits, nullptr);
}

bool decodeBoolean(const Tlv& tlv) {
  expect(tlv, universal::Boolean);
  if (tlv.length != 1) fail("BOOLEAN of wrong length");
  return tlv.contents[0] != 0;
}

int64_t decodeInteger(const Tlv& tlv) {
  expect(tlv, universal::Integer);
  if (tlv.length == 0 || tlv.length > 8) fail("INTEGER of wrong length");
  // Starts with all ones for a negative number, so short forms keep their sign: FF 7F gives -129.
  uint64_t v = (tlv.contents[0] & 0x80) ? ~uint64_t{0} : 0;
  for (size_t i = 0; i < tlv.length; ++i) v = (v << 8) | tlv.contents[i];
  return static_cast<int64_t>(v);
}

double decodeReal(const Tlv& tlv) {
  expect(tlv, universal::Real);
  if (tlv.length == 0) return 0.0;
  const uint8_t* p = tlv.contents;
  uint8_t first = p[0];
  if (tlv.length == 1) {
    switch (first) {
      case 0x40: return HUGE_VAL;
      case 0x41: return -HUGE_VAL;
      case 0x42: return std::nan("");
      case 0x43: return -0.0;
      default: break;
    }
  }
  if (!(first & 0x80)) fail("decimal REAL not supported");
  int base = (first >> 4) & 3;
  if (base == 3) fail("REAL with a reserved base");
  int scale = (first >> 2) & 3;
  size_t i = 1, expLen = (first & 3) + 1;
  // A size field of 3 means the next octet holds the exponent's length instead.
  if (expLen == 4) {
    if (tlv.length < 2) fail("truncated REAL");
    expLen = p[i++];
  }
  if (expLen == 0 || expLen > 4) fail("REAL exponent too long");
  if (tlv.length - i < expLen) fail("truncated REAL");
  // Filled with the sign as in decodeInteger. At most four octets are allowed, so the
  // multiplication below cannot overflow.
  int64_t exp = (p[i] & 0x80) ? -1 : 0;
  for (size_t k = 0; k < expLen; ++k) exp = static_cast<int64_t>(static_cast<uint64_t>(exp) << 8 | p[i++]);
  size_t mantLen = tlv.length - i;
  if (mantLen > 8) fail("REAL mantissa too long");
  uint64_t mantissa = 0;
  for (; i < tlv.length; ++i) mantissa = (mantissa << 8) | p[i];
  // Bits per exponent step for bases 2, 8 and 16: base 16 with exponent 2 and scale 1 gives 2 * 4
  // + 1 = 9.
  static const int bits[] = {1, 3, 4};
  int64_t e2 = exp * bits[base] + scale;
  if (e2 > 4096) e2 = 4096;  // far beyond any double; ldexp gives infinity
  if (e2 < -4096) e2 = -4096;
  double v = std::ldexp(static_cast<double>(mantissa), static_cast<int>(e2));
  return (first & 0x40) ? -v : v;
}

std::string decodeUtf8(const Tlv& tlv) {
  expect(tlv, universal::Utf8String);
  return std::string(reinterpret_cast<const char*>(tlv.contents), tlv.length);
}

std::vector<uint8_t> decodeOctets(const Tlv& tlv) {
  expect(tlv, universal::OctetString);
  return std::vector<uint8_t>(tlv.contents, tlv.contents + tlv.length);
}

void decodeNull(const Tlv& tlv) {
  expect(tlv, universal::Null);
  if (tlv.length != 0) fail("NULL with contents");
}

Oid decodeRelativeOid(const Tlv& tlv) {
  expect(tlv, universal::RelativeOid);
  Oid out;
  uint64_t v = 0;
  int octets = 0;
  for (size_t i = 0; i < tlv.length; ++i) {
    uint8_t b = tlv.contents[i];
    v = (v << 7) | (b & 0x7F);
    // The octet count also stops runs of leading 80 octets, which add nothing to v.
    if (v > UINT32_MAX || ++octets > 5) fail("sub-identifier over 32 bits");
    if (!(b & 0x80)) {
      out.push_back(static_cast<uint32_t>(v));
      v = 0;
      octets = 0;
    }
  }
  // A nonzero count means the last octet still announced another one.
  if (octets) fail("truncated sub-identifier");
  return out;
}

}  // namespace ember
