/*
 * Turns the bytes of a GDP page into a tree of groups and typed elements, and renders that tree as
 * cJSON. The page parser walks the items with one running position, asks createGDPElement for the
 * class of each type code and lets that element read its own data through a PageReader. An element
 * never moves the parser's position itself: it returns the bytes it used, or kShort, which ends
 * the page with what was read so far. Rendering works on the finished tree and needs no page
 * bytes.
 */
#include "heritaged/gdp/GDPDataSupport.h"

#include "protoframework/BigEndianWords.h"

namespace gdpdatasupport {

namespace {

// These codes carry a count and that many label texts in front of the value.
bool isChoice(uint8_t type) { return type == 39 || type == 40 || type == 45; }
// These codes carry a minimum and a maximum in front of the value, each as wide as the value.
bool isRanged(uint8_t type) { return type >= 32 && type <= 37; }

// Tables may hold tables as column types; the page comes from a unit, so the
// nesting is bounded to keep the stack bounded.
constexpr int kMaxTableNesting = 8;
// Nested tables are parsed through separate GDPTableElement objects, so the depth is kept outside
// them; being per thread, parses on different threads do not add to each other's depth.
thread_local int tableNesting = 0;

}  // namespace

// ---- PageReader --------------------------------------------------------------

bool PageReader::byte(uint8_t& out) {
  if (!has(1)) return false;
  out = data_[position_++];
  return true;
}

bool PageReader::value(int size, int64_t& out) {
  // A refused size or missing bytes leave both the position and `out` as they were.
  if (size != 1 && size != 2 && size != 4) return false;
  if (!has(static_cast<size_t>(size))) return false;
  const uint8_t* at = data_ + position_;
  if (size == 1) {
    out = at[0];
  } else if (size == 2) {
    out = at[0] << 8 | at[1];
  } else {
    // The cast gives the sign: FF FF FF FE becomes -2, while the two bytes FF FE above become
    // 65534.
    out = static_cast<int32_t>(readUint32BE(at));
  }
  position_ += static_cast<size_t>(size);
  return true;
}

bool PageReader::text(std::string& out) {
  if (!has(1)) return false;
  const size_t length = data_[position_];
  // Length byte and text are checked together before anything moves, so a text that does not fit
  // leaves the reader on its length byte.
  if (!has(1 + length)) return false;
  out.assign(reinterpret_cast<const char*>(data_ + position_ + 1), length);
  position_ += 1 + length;
  return true;
}

// ---- Elements ----------------------------------------------------------------

int GDPElement::parse(uint8_t type, const uint8_t*, size_t, size_t) {
  type_ = type;
  return 1;
}

// The caller owns the returned tree and must delete it or attach it to a parent, which then owns
// it. The same holds for the other toJSON methods here.
cJSON* GDPElement::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "typeEnum", type_);
  return object;
}

cJSON* GDPDataElement::toJSON() const {
  cJSON* object = GDPElement::toJSON();
  // Present only on elements that cannot be written; a writable one has no such member at all.
  if (!writable_) cJSON_AddTrueToObject(object, "constant");
  return object;
}

void GDPIntegerElement::takeType(uint8_t type) {
  type_ = type;
  kind_ = NUMBER;
  ranged_ = isRanged(type);
  if (type >= 2 && type <= 13) {
    // Each size comes as an even and an odd code, the even one writable, signed codes first. Type
    // 11 gives index (11 - 2) % 6 = 3, so 2 bytes; it is unsigned as it is at least 8, and odd, so
    // constant.
    static const int kSizes[] = {1, 1, 2, 2, 4, 4};
    size_ = kSizes[(type - 2) % 6];
    unsigned_ = type >= 8;
    writable_ = type % 2 == 0;
  } else if (ranged_) {
    static const int kSizes[] = {1, 2, 4};
    // Type 36 gives index (36 - 32) % 3 = 1, so 2 bytes, and is unsigned as it is at least 35.
    size_ = kSizes[(type - 32) % 3];
    unsigned_ = type >= 35;
    writable_ = false;
  } else if (type >= 14 && type <= 21) {
    // The bool and mask classes use this branch: their parse methods call takeType as well, and
    // masks depend on the size set here.
    size_ = type <= 17 ? 1 : type <= 19 ? 2 : 4;
    unsigned_ = true;
    writable_ = type == 14;
  } else {  // choices
    size_ = 1;
    unsigned_ = true;
    writable_ = false;
  }
}

int GDPIntegerElement::parse(uint8_t type, const uint8_t* data, size_t size, size_t position) {
  takeType(type);
  PageReader reader(data, size, position);
  if (isChoice(type)) {
    uint8_t count = 0;
    if (!reader.byte(count)) return kShort;
    // The labels are not kept; they are read only to reach the value behind them.
    std::string label;
    for (int i = 0; i < count; ++i) {
      if (!reader.text(label)) return kShort;
    }
  }
  if (ranged_) {
    int64_t minimum = 0;
    int64_t maximum = 0;
    if (!reader.value(size_, minimum) || !reader.value(size_, maximum)) return kShort;
    minimum_ = static_cast<int32_t>(minimum);
    maximum_ = static_cast<int32_t>(maximum);
  }
  int64_t value = 0;
  if (!reader.value(size_, value)) return kShort;
  value_.set(value);
  // A choice with the labels "On" and "Off" uses 1 + 3 + 4 + 1 = 9 bytes, a 2-byte ranged number 2
  // + 2 + 2 = 6.
  return static_cast<int>(reader.position() - position);
}

cJSON* GDPIntegerElement::toJSON() const {
  cJSON* object = GDPDataElement::toJSON();
  cJSON_AddBoolToObject(object, "signed", !unsigned_);
  if (ranged_) {
    cJSON_AddNumberToObject(object, "min", minimum_);
    cJSON_AddNumberToObject(object, "max", maximum_);
  }
  cJSON_AddNumberToObject(object, "value", static_cast<double>(value_.get()));
  return object;
}

int GDPBoolElement::parse(uint8_t type, const uint8_t* data, size_t size, size_t position) {
  takeType(type);
  PageReader reader(data, size, position);
  uint8_t value = 0;
  if (!reader.byte(value)) return kShort;
  bool_.set(value != 0);
  return 1;
}

cJSON* GDPBoolElement::toJSON() const {
  // Starts from GDPDataElement's JSON, not the integer's, which would already add a "value" member
  // taken from the unused integer value.
  cJSON* object = GDPDataElement::toJSON();
  cJSON_AddItemToObject(object, "value", bool_.toJSON());
  return object;
}

int GDPMaskElement::parse(uint8_t type, const uint8_t* data, size_t size, size_t position) {
  takeType(type);
  PageReader reader(data, size, position);
  int64_t value = 0;
  if (!reader.value(size_, value)) return kShort;
  mask_.set(value);
  // value() succeeded, so it moved exactly size_ bytes: 1, 2 or 4 by the type code.
  return size_;
}

cJSON* GDPMaskElement::toJSON() const {
  // Skips the integer's JSON for the same reason as the bool: "value" must come from mask_ and
  // appear once.
  cJSON* object = GDPDataElement::toJSON();
  cJSON_AddItemToObject(object, "value", mask_.toJSON());
  return object;
}

// A length that points past the end of the data leaves the text empty and counts one byte as used,
// so this alone does not end the page. kShort is returned only when the length byte itself is
// missing.
int GDPStringElement::parse(uint8_t type, const uint8_t* data, size_t size, size_t position) {
  type_ = type;
  writable_ = type == 0;
  PageReader reader(data, size, position);
  if (!reader.byte(maxLength_)) return kShort;
  // The text is read when it lies wholly inside the data, up to its last byte.
  if (!reader.has(maxLength_)) return 1;
  value_.set(std::string(reinterpret_cast<const char*>(data + position + 1), maxLength_));
  return 1 + maxLength_;
}

cJSON* GDPStringElement::toJSON() const {
  cJSON* object = GDPDataElement::toJSON();
  cJSON_AddNumberToObject(object, "maxLength", maxLength_);
  cJSON_AddItemToObject(object, "value", value_.toJSON());
  return object;
}

// ---- Tables ------------------------------------------------------------------

cJSON* GDPTableColumn::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "header", header.c_str());
  // A table cut short before this column's type was read shows the header with an empty "values"
  // array and no "colType".
  if (type != nullptr) cJSON_AddItemToObject(object, "colType", type->toJSON());
  cJSON* cells = cJSON_AddArrayToObject(object, "values");
  for (const auto& value : values) cJSON_AddItemToArray(cells, value->toJSON());
  return object;
}

cJSON* GDPTableValue::toJSON() const {
  cJSON* array = cJSON_CreateArray();
  // Column 0 has a header in the page but neither type nor cells, so rendering starts at 1; a
  // table without columns gives an empty array.
  for (size_t i = 1; i < columns.size(); ++i) cJSON_AddItemToArray(array, columns[i].toJSON());
  return array;
}

std::string GDPTableValue::toString() const {
  cJSON* array = toJSON();
  char* printed = cJSON_PrintUnformatted(array);
  // The text is copied before cJSON's buffer is freed; a failed print gives an empty string.
  std::string text = printed != nullptr ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(array);
  return text;
}

// Reads the row and column counts, then all headers, then the column types, then the cells row by
// row. Running out of data returns the bytes used so far instead of kShort, so the caller keeps
// the partial table. Only too deep nesting gives kShort: eight tables may lie inside each other,
// the ninth is refused before it reads anything.
int GDPTableElement::parse(uint8_t type, const uint8_t* data, size_t size, size_t position) {
  type_ = type;
  resizable_ = type == 46;
  PageReader reader(data, size, position);
  auto consumed = [&] { return static_cast<int>(reader.position() - position); };
  if (tableNesting >= kMaxTableNesting) return kShort;
  struct Nesting {
    // The destructor undoes the count on each of the many returns below; a missed decrement would
    // shrink the allowed depth for every later page on this thread.
    Nesting() { ++tableNesting; }
    ~Nesting() { --tableNesting; }
  } nesting;

  int64_t number = 0;
  if (resizable_) {
    if (!reader.value(2, number)) return consumed();
    maxRows_ = static_cast<int>(number);
  }
  int64_t rows = 0;
  uint8_t columns = 0;
  if (!reader.value(2, rows) || !reader.byte(columns)) return consumed();
  // The announced count, which can be larger than the number of rows actually read.
  rows_ = static_cast<int>(rows);
  for (int c = 0; c < columns; ++c) {
    GDPTableColumn column;
    if (!reader.text(column.header)) return consumed();
    table_.columns.push_back(std::move(column));
  }
  bool anyCells = false;
  for (size_t c = 1; c < table_.columns.size(); ++c) {
    uint8_t code = 0;
    if (!reader.byte(code)) return consumed();
    std::unique_ptr<GDPElement> columnType = createGDPElement(code);
    // An unknown code has no known data length, so the cells cannot be located and the table ends
    // here.
    if (columnType == nullptr) return consumed();
    // The type is parsed as a full element, with its own range, labels and value, before any cell.
    const int length = columnType->parse(code, data, size, reader.position());
    if (length == kShort) return consumed();
    // The column type read with a reader of its own, so this one is rebuilt behind the bytes it
    // used.
    reader = PageReader(data, size, reader.position() + static_cast<size_t>(length));
    auto* typed = dynamic_cast<GDPDataElement*>(columnType.get());
    // Nested tables (kind NONE) and alarms (not a GDPDataElement) contribute no cells.
    anyCells = anyCells || (typed != nullptr && typed->kind() != GDPDataElement::NONE);
    table_.columns[c].type = std::move(columnType);
  }
  // Every row with a cell consumes data, so the rows stop at its end.
  if (!anyCells) return consumed();
  for (int64_t row = 0; row < rows; ++row) {
    for (size_t c = 1; c < table_.columns.size(); ++c) {
      auto* typed = dynamic_cast<GDPDataElement*>(table_.columns[c].type.get());
      if (typed == nullptr || typed->kind() == GDPDataElement::NONE) continue;
      if (typed->kind() == GDPDataElement::TEXT) {
        // A text cell brings its own length byte; the column's maxLength is not consulted.
        std::string text;
        if (!reader.text(text)) return consumed();
        auto cell = std::make_unique<GDPStringValue>();
        cell->set(std::move(text));
        // Cells are added one at a time, so when the data ends inside a row the earlier columns
        // hold one value more than the later ones.
        table_.columns[c].values.push_back(std::move(cell));
      } else {
        // Bool and mask columns come here too, as they derive from the integer element; their
        // cells are stored as plain numbers of the type's size.
        const auto* integer = dynamic_cast<GDPIntegerElement*>(typed);
        int64_t value = 0;
        if (integer == nullptr || !reader.value(integer->size(), value)) return consumed();
        auto cell = std::make_unique<GDPIntValue>();
        cell->set(value);
        table_.columns[c].values.push_back(std::move(cell));
      }
    }
  }
  // Type 38 with 2 rows, the headers "" and "Lvl" and a column of type 8 uses 3 for the counts, 1
  // + 4 for the headers, 2 for the type and its value and 2 for the cells: 12 bytes.
  return consumed();
}

cJSON* GDPTableElement::toJSON() const {
  // Built from an empty object, so a table shows neither "typeEnum" nor "constant".
  cJSON* object = cJSON_CreateObject();
  cJSON_AddBoolToObject(object, "resizable", resizable_);
  if (resizable_) cJSON_AddNumberToObject(object, "maxRows", maxRows_);
  cJSON_AddItemToObject(object, "columns", table_.toJSON());
  return object;
}

// ---- Alarms and page definitions -----------------------------------------------

int GDPAlarm::parse(uint8_t type, const uint8_t* data, size_t size, size_t position) {
  type_ = type;
  PageReader reader(data, size, position);
  int64_t classValue = 0;
  int64_t stateValue = 0;
  // The || chain reads from left to right, so its order is the order of the fields in the page and
  // must not change. A message "Hot" makes the alarm 2 + 2 + 1 + 4 = 9 bytes long.
  if (!reader.value(2, classValue) || !reader.value(2, stateValue) || !reader.byte(urgency) ||
      !reader.text(message)) {
    return kShort;
  }
  classNumber = static_cast<uint16_t>(classValue);
  state = static_cast<uint16_t>(stateValue);
  return static_cast<int>(reader.position() - position);
}

cJSON* GDPAlarm::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "classEnum", classNumber);
  cJSON_AddNumberToObject(object, "state", state);
  cJSON_AddNumberToObject(object, "urgency", urgency);
  cJSON_AddStringToObject(object, "message", message.c_str());
  cJSON_AddItemToObject(object, "alarmDetails", cJSON_CreateObject());
  return object;
}

int GDPPageDefinition::parse(uint8_t type, const uint8_t* data, size_t size, size_t position) {
  type_ = type;
  PageReader reader(data, size, position);
  uint8_t count = 0;
  if (!reader.byte(count)) return kShort;
  for (int i = 0; i < count; ++i) {
    std::string name;
    // One name that does not fit fails the whole definition, and parsePage then drops it.
    if (!reader.text(name)) return kShort;
    pageNames.push_back(std::move(name));
  }
  return static_cast<int>(reader.position() - position);
}

cJSON* GDPPageDefinition::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON* names = cJSON_AddArrayToObject(object, "pageNames");
  for (const std::string& name : pageNames) cJSON_AddItemToArray(names, cJSON_CreateString(name.c_str()));
  return object;
}

// ---- Groups and pages ----------------------------------------------------------

GDPElement* GDPGroup::findElement(const std::string& name) const {
  // Names need not be unique: the first match wins. The group keeps ownership of the element.
  for (const auto& element : elements_) {
    if (element->name() == name) return element.get();
  }
  return nullptr;
}

cJSON* GDPGroup::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "groupEnum", number_);
  // cJSON appends without looking for the name, so elements with equal names all appear in the
  // output.
  for (const auto& element : elements_) cJSON_AddItemToObject(object, element->name().c_str(), element->toJSON());
  return object;
}

GDPGroup* GDPPage::findGroup(const std::string& name) const {
  for (const auto& group : groups) {
    if (group->name() == name) return group.get();
  }
  return nullptr;
}

cJSON* GDPPage::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  for (const auto& group : groups) cJSON_AddItemToObject(object, group->name().c_str(), group->toJSON());
  return object;
}

std::unique_ptr<GDPElement> createGDPElement(uint8_t type) {
  // Each test relies on the ones before it having returned: `type <= 21` means 16 to 21 here. The
  // codes must stay in step with takeType, which sets size and writability for the same ranges.
  if (type <= 1) return std::make_unique<GDPStringElement>();
  if (type <= 13) return std::make_unique<GDPIntegerElement>();
  if (type <= 15) return std::make_unique<GDPBoolElement>();
  if (type <= 21) return std::make_unique<GDPMaskElement>();
  if (type <= 31) return nullptr;
  if (type <= 37 || isChoice(type)) return std::make_unique<GDPIntegerElement>();
  if (type == 38 || type == 46) return std::make_unique<GDPTableElement>();
  if (type == 44) return std::make_unique<GDPAlarm>();
  return nullptr;
}

// ---- The page parser -------------------------------------------------------------

std::unique_ptr<GDPPage> GDPDeviceData::parsePage(const std::vector<uint8_t>& bytes) {
  return parsePage(bytes.data(), bytes.size());
}

std::unique_ptr<GDPPage> GDPDeviceData::parsePage(const uint8_t* data, size_t size) {
  auto page = std::make_unique<GDPPage>();
  std::unique_ptr<GDPGroup> open;
  size_t position = 0;
  while (position < size) {
    const size_t nameLength = data[position];
    // The type code sits at position + nameLength + 1 and must lie inside the data. With position
    // 10 and a 3-byte name, the type is at 14 and the item's data starts at 15.
    if (position + nameLength + 1 >= size) break;
    std::string name(reinterpret_cast<const char*>(data + position + 1), nameLength);
    const uint8_t type = data[position + nameLength + 1];
    position += nameLength + 2;
    PageReader reader(data, size, position);
    int64_t number = 0;
    switch (type) {
      case '@':
      case 'A':
        break;
      case 'B':
        if (!reader.value(2, number)) return page;
        // The group is held in `open` and joins the page only at its 'C' item.
        open = std::make_unique<GDPGroup>(std::move(name), static_cast<uint16_t>(number));
        position += 2;
        break;
      case 'C':
        if (!reader.has(2)) return page;
        // The move leaves `open` null, so elements that follow belong to no group until the next
        // 'B'.
        if (open != nullptr) page->groups.push_back(std::move(open));
        position += 2;
        break;
      case 'E': {
        auto definition = std::make_unique<GDPPageDefinition>();
        const int length = definition->parse(type, data, size, position);
        if (length == kShort) return page;
        definition->setName(std::move(name));
        // A later definition replaces an earlier one.
        page->definition = std::move(definition);
        position += static_cast<size_t>(length);
        break;
      }
      default: {
        std::unique_ptr<GDPElement> element = createGDPElement(type);
        // This break leaves the switch, not the loop: an unknown type counts as having no data,
        // and the next item is read right after its code.
        if (element == nullptr) break;
        const int length = element->parse(type, data, size, position);
        if (length == kShort) return page;
        element->setName(std::move(name));
        // Outside a group the element is dropped, but it still had to be parsed to learn where the
        // next item starts.
        if (open != nullptr) open->add(std::move(element));
        position += static_cast<size_t>(length);
        break;
      }
    }
  }
  return page;
}

}  // namespace gdpdatasupport
