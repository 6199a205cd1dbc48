#pragma once
// Writes JSON text in exactly the layout of cJSON's formatted printer (tab
// indents, "key":<tab>value, ", " between array elements) without building a
// cJSON tree first: the packed tables are large and building, then printing,
// one node per port costs more than the whole rest of the packing.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tablesqueeze {

class CJsonText {
 public:
  void startObject();
  void endObject();
  void startArray();
  void endArray();
  // The member name of the next value (inside an object).
  void key(std::string_view name);
  void number(int64_t value);
  void string(std::string_view text);
  // A whole cJSON tree, laid out as cJSON would print it here.
  void tree(const cJSON* item);

  void reserve(size_t bytes) { out_.reserve(bytes); }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool object;
    bool empty;
  };
  void beforeValue();
  void indent(size_t depth);
  void cjsonNumber(double value);

  std::string out_;
  std::vector<Level> levels_;
};

}  // namespace tablesqueeze
