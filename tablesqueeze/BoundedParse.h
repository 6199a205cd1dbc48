#pragma once
// RapidJSON's recursive parser (several times faster than its iterative one)
// with a nesting limit, so an outside file cannot exhaust the stack. Text
// after the first value is ignored, as the web application's reader does.
#include <rapidjson/document.h>

#include <string>

namespace tablesqueeze {

constexpr unsigned kMaxJsonDepth = 256;

// A parse that stopped at or after a NUL byte at `at` (JSON text holds none).
std::string nulByteError(size_t at);

// What is wrong with a text where a parse stopped with `code` at `offset`;
// `firstNul` is where the text's first NUL byte is (npos: none).
std::string parseErrorText(size_t firstNul, rapidjson::ParseErrorCode code, size_t offset);

// Empty on success, else what is wrong and where.
std::string parseBounded(const std::string& text, rapidjson::Document& document);

// The same, parsing in place: the document's strings point into `buffer`
// (which the parse rewrites), so no string is copied. `buffer` must outlive
// the document and not change meanwhile.
std::string parseBoundedInPlace(std::string& buffer, rapidjson::Document& document);

}  // namespace tablesqueeze
