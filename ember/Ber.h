#pragma once
// BER (X.690) as Ember+ uses it: identifiers, definite and indefinite
// lengths, the universal types of the glow schema. Everything read here comes
// from the network, so the reader checks every length against the bytes at
// hand, bounds nesting and throws DecodeError instead of reading past them.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ember {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The value runs past the bytes at hand: malformed in a block, not yet
// complete in a stream.
struct TruncatedError : DecodeError {
  using DecodeError::DecodeError;
};

enum class TagClass : uint8_t { Universal = 0, Application = 1, Context = 2, Private = 3 };

struct Tag {
  TagClass cls = TagClass::Universal;
  bool constructed = false;
  uint32_t number = 0;
  bool operator==(const Tag& o) const {
    return cls == o.cls && constructed == o.constructed && number == o.number;
  }
  bool operator!=(const Tag& o) const { return !(*this == o); }
};

namespace universal {
constexpr uint32_t Boolean = 1, Integer = 2, OctetString = 4, Null = 5, Real = 9, Utf8String = 12,
                   RelativeOid = 13, Sequence = 16, Set = 17;
}

inline Tag contextTag(uint32_t n) { return {TagClass::Context, true, n}; }
inline Tag applicationTag(uint32_t n) { return {TagClass::Application, true, n}; }
inline Tag universalTag(uint32_t n, bool constructed = false) { return {TagClass::Universal, constructed, n}; }

using Oid = std::vector<uint32_t>;

struct Limits {
  // Constructed values nested deeper than this are refused.
  unsigned maxDepth = 64;
  // A message (all the packets of one root) larger than this is refused.
  size_t maxMessageSize = 4 * 1024 * 1024;
};

// ---- writer: definite lengths, minimal encodings -------------------------

class BerWriter {
public:
  // Opens a constructed value; end() closes it and writes its length.
  void begin(Tag tag);
  void end();

  void writeBoolean(bool v);
  void writeInteger(int64_t v);
  void writeReal(double v);
  void writeUtf8(const std::string& v);
  void writeOctets(const std::vector<uint8_t>& v);
  void writeNull();
  void writeRelativeOid(const Oid& v);
  // A whole encoded value, copied as it is.
  void writeRaw(const std::vector<uint8_t>& encoded);

  const std::vector<uint8_t>& bytes() const { return out_; }
  std::vector<uint8_t> take() { return std::move(out_); }

private:
  void header(Tag tag, size_t length);
  void primitive(uint32_t tag, const std::vector<uint8_t>& contents);

  std::vector<uint8_t> out_;
  std::vector<size_t> open_;  // offsets of each open value's contents
};

void appendTag(std::vector<uint8_t>& out, Tag tag);
void appendLength(std::vector<uint8_t>& out, size_t length);

// ---- reader ----------------------------------------------------------------

struct Tlv {
  Tag tag;
  const uint8_t* contents = nullptr;
  size_t length = 0;  // of the contents, end-of-contents octets excluded
};

// Reads the values one after another from a block of bytes.
class BerReader {
public:
  BerReader(const uint8_t* data, size_t size, unsigned depth = 0, const Limits& limits = Limits());
  explicit BerReader(const Tlv& constructed, unsigned depth, const Limits& limits);

  bool atEnd() const { return pos_ >= size_; }
  Tlv next();
  // The values inside a constructed value, one level deeper.
  BerReader enter(const Tlv& tlv) const;
  unsigned depth() const { return depth_; }
  const Limits& limits() const { return limits_; }

private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  unsigned depth_;
  Limits limits_;
};

// Decodes a value's contents; each checks its own tag.
bool decodeBoolean(const Tlv& tlv);
int64_t decodeInteger(const Tlv& tlv);
double decodeReal(const Tlv& tlv);
std::string decodeUtf8(const Tlv& tlv);
std::vector<uint8_t> decodeOctets(const Tlv& tlv);
Oid decodeRelativeOid(const Tlv& tlv);
void decodeNull(const Tlv& tlv);

// A value's identifier and length octets.
struct Header {
  Tag tag;
  size_t headerSize = 0;
  bool indefinite = false;
  size_t length = 0;  // of definite contents
};
// TruncatedError when the header itself is incomplete or, with
// checkAvailable, when its definite contents run past the bytes at hand.
Header readHeader(const uint8_t* data, size_t size, bool checkAvailable);

// Reads one whole value (header and contents) from the front of the block;
// returns its encoded size. DecodeError when it is incomplete or malformed.
size_t encodedSize(const uint8_t* data, size_t size, const Limits& limits = Limits());

}  // namespace ember
