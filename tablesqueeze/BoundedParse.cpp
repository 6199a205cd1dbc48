/*
 * Parses JSON text into a rapidjson document while holding nesting to kMaxJsonDepth. Both entry
 * points build a Generator and give it to populate(), which has the document run it. The generator
 * starts a Reader whose events pass through DepthLimit into the document, and it keeps the outcome
 * for populate() to turn into an empty string or a message. The position of the first NUL byte
 * travels along, because it decides which message is right.
 */
#include "tablesqueeze/BoundedParse.h"

#include <fmt/format.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace tablesqueeze {

namespace {

using rapidjson::SizeType;

// Hands every event to the document, refusing to nest deeper than the limit.
struct DepthLimit {
  rapidjson::Document& document;
  unsigned depth = 0;
  bool tooDeep = false;

  bool Null() { return document.Null(); }
  bool Bool(bool b) { return document.Bool(b); }
  bool Int(int i) { return document.Int(i); }
  bool Uint(unsigned u) { return document.Uint(u); }
  bool Int64(int64_t i) { return document.Int64(i); }
  bool Uint64(uint64_t u) { return document.Uint64(u); }
  bool Double(double d) { return document.Double(d); }
  bool RawNumber(const char* s, SizeType length, bool copy) { return document.RawNumber(s, length, copy); }
  bool String(const char* s, SizeType length, bool copy) { return document.String(s, length, copy); }
  bool Key(const char* s, SizeType length, bool copy) { return document.Key(s, length, copy); }
  // enter() comes first, so the document never sees the start of a level that is refused.
  bool StartObject() { return enter() && document.StartObject(); }
  bool EndObject(SizeType members) {
    --depth;
    return document.EndObject(members);
  }
  bool StartArray() { return enter() && document.StartArray(); }
  bool EndArray(SizeType elements) {
    --depth;
    return document.EndArray(elements);
  }

  // Returning false makes the reader stop with its general termination error, so tooDeep records
  // the real cause. With a limit of 256, the 256th open level passes and the 257th stops the
  // parse.
  bool enter() {
    if (++depth <= kMaxJsonDepth) return true;
    tooDeep = true;
    return false;
  }
};

struct Generator {
  const std::string& text;
  std::string* inPlace;  // null: copy the strings out of `text`
  rapidjson::ParseResult result;
  bool tooDeep = false;
  // Found before the parse: parsing in place writes NUL bytes of its own.
  size_t firstNul = text.find('\0');

  bool operator()(rapidjson::Document& document) {
    DepthLimit handler{document};
    rapidjson::Reader reader;
    if (inPlace != nullptr) {
      // This stream has no length and relies on the NUL that ends the std::string. Decoded strings
      // are written back over the buffer.
      rapidjson::InsituStringStream stream(&(*inPlace)[0]);
      result = reader.Parse<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseInsituFlag>(stream, handler);
    } else {
      // Bounded by the size, and the text stays untouched. The encoded stream steps over a leading
      // UTF-8 byte order mark.
      rapidjson::MemoryStream memory(text.data(), text.size());
      rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
      result = reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, handler);
    }
    tooDeep = handler.tooDeep;
    return !result.IsError();
  }
};

std::string populate(Generator& generator, rapidjson::Document& document) {
  document.Populate(generator);
  if (!generator.result.IsError()) return std::string();
  // Populate stores a value only when the generator returns true, so without this a document used
  // before would keep its old content after a failure.
  document.SetNull();
  if (generator.tooDeep) {
    return fmt::format("nested deeper than {} levels (at byte {})", kMaxJsonDepth, generator.result.Offset());
  }
  return parseErrorText(generator.firstNul, generator.result.Code(), generator.result.Offset());
}

}  // namespace

std::string nulByteError(size_t at) { return fmt::format("a NUL byte at byte {}: binary data, not JSON", at); }

std::string parseErrorText(size_t firstNul, rapidjson::ParseErrorCode code, size_t offset) {
  // The reader takes a NUL byte for the end of the text, and would call a
  // file of binary data empty.
  if (firstNul <= offset) return nulByteError(firstNul);
  return fmt::format("{} (at byte {})", rapidjson::GetParseError_En(code), offset);
}

std::string parseBounded(const std::string& text, rapidjson::Document& document) {
  Generator generator{text, nullptr, rapidjson::ParseResult()};
  return populate(generator, document);
}

std::string parseBoundedInPlace(std::string& buffer, rapidjson::Document& document) {
  Generator generator{buffer, &buffer, rapidjson::ParseResult()};
  return populate(generator, document);
}

}  // namespace tablesqueeze
