#pragma once
// A GDP page: how a QZ-family unit describes its settings, as named groups of
// typed elements (strings, integers, bools, masks, tables, alarms). A page is
// a sequence of items, each a name (length byte and text), a type code and
// the type's data, numbers big-endian:
//
//   '@', 'A'  nothing            'B'  group start, group number (2)
//   'C'       group end (2)      'E'  page definition: count, count texts
//   others    an element of the type (createGDPElement)
//
// Any byte string parses to a page, possibly empty: every read checks its
// bytes first, an item that does not fit ends the page (or, inside a table,
// the table) where it starts, and table rows and columns stop at the end of
// the data whatever counts it announces.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gdpdatasupport {

enum GDPFunction : uint8_t {
  ONLINE_REQ = 0,
  ONLINE_RSP = 1,
  GOTO_BOOT_REQ = 2,
  GOTO_BOOT_RSP = 3,
  READ_FLASH_PAGE_REQ = 4,
  READ_FLASH_PAGE_RSP = 5,
  WRITE_FLASH_PAGE_REQ = 6,
  WRITE_FLASH_PAGE_RSP = 7,
  ACK_REQ = 8,
  ACK_RSP = 9,
  LOG_MSG_REQ = 10,
  LOG_MSG_RSP = 11,
  GET_DATA_REQ = 12,
  GET_DATA_RSP = 13,
  SET_DATA_REQ = 14,
  SET_DATA_RSP = 15,
  GET_ALARM_REQ = 16,
  GET_ALARM_RSP = 17,
  GET_DATA_PAGE_REQ = 18,
  GET_DATA_PAGE_RSP = 19,
  SET_DATA_PAGE_REQ = 20,
  SET_DATA_PAGE_RSP = 21,
};

// Bounds-checked reads from a page, from `position` on.
class PageReader {
 public:
  PageReader(const uint8_t* data, size_t size, size_t position) : data_(data), size_(size), position_(position) {}

  size_t position() const { return position_; }
  bool has(size_t count) const { return position_ <= size_ && count <= size_ - position_; }
  bool byte(uint8_t& out);
  // 1 and 2 bytes unsigned, 4 bytes as a signed 32-bit number.
  bool value(int size, int64_t& out);
  // A length byte and that many bytes.
  bool text(std::string& out);

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_;
};

// -1: the element's data does not fit in the page.
constexpr int kShort = -1;

class GDPValue {
 public:
  virtual ~GDPValue() = default;
  virtual std::string toString() const = 0;
  virtual cJSON* toJSON() const = 0;
  virtual int64_t get() const { return 0; }
};

class GDPIntValue : public GDPValue {
 public:
  std::string toString() const override { return std::to_string(value_); }
  cJSON* toJSON() const override { return cJSON_CreateNumber(static_cast<double>(value_)); }
  int64_t get() const override { return value_; }
  void set(int64_t value) { value_ = value; }

 private:
  int64_t value_ = 0;
};

class GDPBoolValue : public GDPValue {
 public:
  std::string toString() const override { return value_ ? "1" : "0"; }
  cJSON* toJSON() const override { return cJSON_CreateBool(value_); }
  int64_t get() const override { return value_ ? 1 : 0; }
  void set(bool value) { value_ = value; }

 private:
  bool value_ = false;
};

class GDPStringValue : public GDPValue {
 public:
  std::string toString() const override { return value_; }
  // The text up to its first zero byte.
  cJSON* toJSON() const override { return cJSON_CreateString(value_.c_str()); }
  void set(std::string value) { value_ = std::move(value); }
  const std::string& text() const { return value_; }

 private:
  std::string value_;
};

class GDPElement {
 public:
  virtual ~GDPElement() = default;
  // Reads the element's data from `position`, the byte after the type code;
  // the bytes consumed, or kShort.
  virtual int parse(uint8_t type, const uint8_t* data, size_t size, size_t position);
  virtual cJSON* toJSON() const;

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  uint8_t type() const { return type_; }

 protected:
  std::string name_;
  uint8_t type_ = 0;
};

class GDPDataElement : public GDPElement {
 public:
  enum Kind { TEXT = 0, NUMBER = 1, NONE = 2 };

  virtual const GDPValue& value() const = 0;
  cJSON* toJSON() const override;
  Kind kind() const { return kind_; }
  bool writable() const { return writable_; }

 protected:
  bool writable_ = false;
  Kind kind_ = NUMBER;
};

class GDPIntegerElement : public GDPDataElement {
 public:
  int parse(uint8_t type, const uint8_t* data, size_t size, size_t position) override;
  cJSON* toJSON() const override;
  const GDPValue& value() const override { return value_; }
  int size() const { return size_; }
  bool ranged() const { return ranged_; }
  int32_t minimum() const { return minimum_; }
  int32_t maximum() const { return maximum_; }

 protected:
  // Size, signedness, writability and range of an integer type code.
  void takeType(uint8_t type);

  bool ranged_ = false;
  int32_t minimum_ = 0;
  int32_t maximum_ = 0;
  int size_ = 1;
  bool unsigned_ = true;
  GDPIntValue value_;
};

// Its parse leaves the integer value at 0: `value().get()` is 0, the JSON
// shows the bool.
class GDPBoolElement : public GDPIntegerElement {
 public:
  int parse(uint8_t type, const uint8_t* data, size_t size, size_t position) override;
  cJSON* toJSON() const override;

 private:
  GDPBoolValue bool_;
};

class GDPMaskElement : public GDPIntegerElement {
 public:
  int parse(uint8_t type, const uint8_t* data, size_t size, size_t position) override;
  cJSON* toJSON() const override;

 private:
  GDPIntValue mask_;
};

class GDPStringElement : public GDPDataElement {
 public:
  GDPStringElement() { kind_ = TEXT; }
  int parse(uint8_t type, const uint8_t* data, size_t size, size_t position) override;
  cJSON* toJSON() const override;
  const GDPValue& value() const override { return value_; }
  int maxLength() const { return maxLength_; }

 private:
  uint8_t maxLength_ = 0;
  GDPStringValue value_;
};

class GDPTableColumn {
 public:
  cJSON* toJSON() const;

  std::string header;
  std::unique_ptr<GDPElement> type;  // none for column 0
  std::vector<std::unique_ptr<GDPValue>> values;
};

class GDPTableValue : public GDPValue {
 public:
  // The JSON of columns 1 on, printed.
  std::string toString() const override;
  cJSON* toJSON() const override;

  std::vector<GDPTableColumn> columns;  // column 0 included
};

class GDPTableElement : public GDPDataElement {
 public:
  GDPTableElement() { kind_ = NONE; }
  // A table that runs out of data ends where it ran out, keeping what it read.
  int parse(uint8_t type, const uint8_t* data, size_t size, size_t position) override;
  cJSON* toJSON() const override;
  const GDPValue& value() const override { return table_; }
  const GDPTableValue& table() const { return table_; }
  bool resizable() const { return resizable_; }
  int maxRows() const { return maxRows_; }
  int rows() const { return rows_; }

 private:
  bool resizable_ = false;
  int maxRows_ = 0;
  int rows_ = 0;
  GDPTableValue table_;
};

class GDPAlarm : public GDPElement {
 public:
  int parse(uint8_t type, const uint8_t* data, size_t size, size_t position) override;
  cJSON* toJSON() const override;

  uint16_t classNumber = 0;
  uint16_t state = 0;
  uint8_t urgency = 0;
  std::string message;
};

class GDPPageDefinition : public GDPElement {
 public:
  int parse(uint8_t type, const uint8_t* data, size_t size, size_t position) override;
  cJSON* toJSON() const override;

  std::vector<std::string> pageNames;
};

class GDPGroup {
 public:
  GDPGroup(std::string name, uint16_t number) : name_(std::move(name)), number_(number) {}
  // The first element of that name, or null.
  GDPElement* findElement(const std::string& name) const;
  cJSON* toJSON() const;

  const std::string& name() const { return name_; }
  uint16_t number() const { return number_; }
  const std::vector<std::unique_ptr<GDPElement>>& elements() const { return elements_; }
  void add(std::unique_ptr<GDPElement> element) { elements_.push_back(std::move(element)); }

 private:
  std::string name_;
  uint16_t number_;
  std::vector<std::unique_ptr<GDPElement>> elements_;
};

class GDPPage {
 public:
  // The first group of that name, or null.
  GDPGroup* findGroup(const std::string& name) const;
  // One member per group; the page definition is not rendered.
  cJSON* toJSON() const;

  std::vector<std::unique_ptr<GDPGroup>> groups;
  std::unique_ptr<GDPPageDefinition> definition;
};

// The element class of a type code with its defaults, or null.
std::unique_ptr<GDPElement> createGDPElement(uint8_t type);

class GDPDeviceData {
 public:
  static std::unique_ptr<GDPPage> parsePage(const std::vector<uint8_t>& bytes);
  static std::unique_ptr<GDPPage> parsePage(const uint8_t* data, size_t size);
};

}  // namespace gdpdatasupport
