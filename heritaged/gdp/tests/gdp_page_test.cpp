// Pages of typed elements: parse, look up and render.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "heritaged/gdp/GDPDataSupport.h"

using namespace gdpdatasupport;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) {
  Bytes out{static_cast<uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes groupStart(const std::string& name, uint16_t number = 0xFF00) {
  return text(name) + Bytes{'B', static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
}
const Bytes kGroupEnd{0, 'C', 0xFF, 0x00};

// The page's JSON, printed without blanks.
std::string json(const GDPPage& page) {
  cJSON* object = page.toJSON();
  char* printed = cJSON_PrintUnformatted(object);
  std::string out = printed;
  cJSON_free(printed);
  cJSON_Delete(object);
  return out;
}

std::string pageJSON(const Bytes& bytes) { return json(*GDPDeviceData::parsePage(bytes)); }

// The JSON of one element in a group "G".
std::string elementJSON(const Bytes& element) {
  const std::string all = pageJSON(groupStart("G") + element + kGroupEnd);
  const std::string head = "{\"G\":{\"groupEnum\":65280";
  if (all.rfind(head, 0) != 0) return "unexpected: " + all;
  return all.substr(head.size(), all.size() - head.size() - 2);
}

}  // namespace

TEST(GDPPageTest, DeviceDetailsPage) {
  const Bytes payload = groupStart("Device Details") + text("Serial Num") + Bytes{1} + text("ABC") + kGroupEnd;
  auto page = GDPDeviceData::parsePage(payload);
  EXPECT_EQ(json(*page),
            "{\"Device Details\":{\"groupEnum\":65280,\"Serial Num\":{\"typeEnum\":1,\"constant\":true,"
            "\"maxLength\":3,\"value\":\"ABC\"}}}");
  GDPGroup* group = page->findGroup("Device Details");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->number(), 0xFF00);
  auto* serial = dynamic_cast<GDPDataElement*>(group->findElement("Serial Num"));
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->value().toString(), "ABC");
  EXPECT_EQ(serial->value().get(), 0);
  EXPECT_EQ(page->findGroup("Other"), nullptr);
  EXPECT_EQ(group->findElement("Other"), nullptr);
}

TEST(GDPPageTest, GroupsAndItems) {
  const Bytes loose = text("Loose") + Bytes{8, 7};
  // Elements before the first 'B' are dropped.
  EXPECT_EQ(pageJSON(loose + groupStart("G", 1) + text("x") + Bytes{8, 1} + kGroupEnd),
            "{\"G\":{\"groupEnum\":1,\"x\":{\"typeEnum\":8,\"signed\":false,\"value\":1}}}");
  // Without 'C' no group is part of the page.
  EXPECT_EQ(pageJSON(groupStart("G") + text("x") + Bytes{8, 1}), "{}");
  // A second 'B' drops the open group; '@' and 'A' items are skipped; a page
  // definition is kept but not rendered.
  auto page = GDPDeviceData::parsePage(groupStart("Dropped") + text("a") + Bytes{'@'} + text("b") + Bytes{'A'} +
                                       groupStart("Kept", 2) + kGroupEnd + text("Pages") + Bytes{'E', 2} +
                                       text("one") + text("two"));
  EXPECT_EQ(json(*page), "{\"Kept\":{\"groupEnum\":2}}");
  ASSERT_NE(page->definition, nullptr);
  EXPECT_EQ(page->definition->pageNames, (std::vector<std::string>{"one", "two"}));
  cJSON* definition = page->definition->toJSON();
  char* printed = cJSON_PrintUnformatted(definition);
  EXPECT_STREQ(printed, "{\"pageNames\":[\"one\",\"two\"]}");
  cJSON_free(printed);
  cJSON_Delete(definition);
}

TEST(GDPPageTest, ElementTable) {
  struct Case {
    const char* name;
    Bytes element;
    std::string json;  // the members after "groupEnum"
    int64_t get;
  };
  const std::vector<Case> cases = {
      {"unsigned byte 0xFF", text("v") + Bytes{8, 0xFF}, ",\"v\":{\"typeEnum\":8,\"signed\":false,\"value\":255}", 255},
      {"signed byte 0xFF reads unsigned", text("v") + Bytes{2, 0xFF},
       ",\"v\":{\"typeEnum\":2,\"signed\":true,\"value\":255}", 255},
      {"constant 2 bytes", text("v") + Bytes{11, 0x12, 0x34},
       ",\"v\":{\"typeEnum\":11,\"constant\":true,\"signed\":false,\"value\":4660}", 0x1234},
      {"4 bytes FF FF FF FF", text("v") + Bytes{12, 0xFF, 0xFF, 0xFF, 0xFF},
       ",\"v\":{\"typeEnum\":12,\"signed\":false,\"value\":-1}", -1},
      {"type 4 has no range", text("v") + Bytes{4, 0x00, 0x05},
       ",\"v\":{\"typeEnum\":4,\"signed\":true,\"value\":5}", 5},
      {"type 33 reads min and max first", text("v") + Bytes{33, 0x00, 0x01, 0x00, 0x64, 0x00, 0x32},
       ",\"v\":{\"typeEnum\":33,\"constant\":true,\"signed\":true,\"min\":1,\"max\":100,\"value\":50}", 50},
      {"choice skips its texts", text("v") + Bytes{39, 2} + text("off") + text("on") + Bytes{1},
       ",\"v\":{\"typeEnum\":39,\"constant\":true,\"signed\":false,\"value\":1}", 1},
      {"bool", text("v") + Bytes{14, 7}, ",\"v\":{\"typeEnum\":14,\"value\":true}", 0},
      {"constant bool", text("v") + Bytes{15, 0}, ",\"v\":{\"typeEnum\":15,\"constant\":true,\"value\":false}", 0},
      {"mask", text("v") + Bytes{18, 0x01, 0x02}, ",\"v\":{\"typeEnum\":18,\"constant\":true,\"value\":258}", 0},
      {"writable string", text("v") + Bytes{0} + text("hi"),
       ",\"v\":{\"typeEnum\":0,\"maxLength\":2,\"value\":\"hi\"}", 0},
      {"string shows up to a zero byte", text("v") + Bytes{1, 4, 'a', 0, 'b', 'c'},
       ",\"v\":{\"typeEnum\":1,\"constant\":true,\"maxLength\":4,\"value\":\"a\"}", 0},
      {"alarm", text("v") + Bytes{44, 0x00, 0x03, 0x00, 0x01, 2} + text("hot"),
       ",\"v\":{\"classEnum\":3,\"state\":1,\"urgency\":2,\"message\":\"hot\",\"alarmDetails\":{}}", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(elementJSON(c.element), c.json);
    auto page = GDPDeviceData::parsePage(groupStart("G") + c.element + kGroupEnd);
    ASSERT_NE(page->findGroup("G"), nullptr);
    GDPElement* element = page->findGroup("G")->findElement("v");
    ASSERT_NE(element, nullptr);
    auto* data = dynamic_cast<GDPDataElement*>(element);
    if (c.get == -2) {
      EXPECT_EQ(data, nullptr);
    } else {
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->value().get(), c.get);
    }
  }
}

// Codes without a class add nothing and consume only the type byte: the
// bytes after them are read as the next item.
TEST(GDPPageTest, CodesWithoutAClass) {
  for (int code : {22, 25, 31, 41, 42, 43, 47, 63, 200}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(elementJSON(text("none") + Bytes{static_cast<uint8_t>(code)} + text("v") + Bytes{8, 9}),
              ",\"v\":{\"typeEnum\":8,\"signed\":false,\"value\":9}");
  }
}

TEST(GDPPageTest, Tables) {
  // Three columns: a header-only column 0, an integer column and a text column.
  const Bytes table = text("t") + Bytes{38, 0x00, 0x03, 3} + text("Row") + text("Level") + text("Name") +
                      Bytes{10, 0x00, 0x00} + Bytes{0} + text("") + Bytes{0x00, 0x01} + text("SDI") +
                      Bytes{0x00, 0x02} + text("AES") + Bytes{0x00, 0x04} + text("MADI");
  EXPECT_EQ(elementJSON(table),
            ",\"t\":{\"resizable\":false,\"columns\":["
            "{\"header\":\"Level\",\"colType\":{\"typeEnum\":10,\"signed\":false,\"value\":0},\"values\":[1,2,4]},"
            "{\"header\":\"Name\",\"colType\":{\"typeEnum\":0,\"maxLength\":0,\"value\":\"\"},"
            "\"values\":[\"SDI\",\"AES\",\"MADI\"]}]}");
  auto page = GDPDeviceData::parsePage(groupStart("G") + table + kGroupEnd);
  auto* element = dynamic_cast<GDPTableElement*>(page->findGroup("G")->findElement("t"));
  ASSERT_NE(element, nullptr);
  const auto* value = dynamic_cast<const GDPTableValue*>(&element->value());
  ASSERT_NE(value, nullptr);
  const auto& columns = value->columns;
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].header, "Row");
  std::vector<int64_t> levels;
  for (const auto& cell : columns[1].values) levels.push_back(cell->get());
  EXPECT_EQ(levels, (std::vector<int64_t>{1, 2, 4}));
  EXPECT_EQ(element->value().get(), 0);
  EXPECT_EQ(value->toString().rfind("[{\"header\":\"Level\",", 0), 0u);
  EXPECT_EQ(element->rows(), 3);

  // A resizable table renders its maximum rows.
  EXPECT_EQ(elementJSON(text("t") + Bytes{46, 0x00, 0x10, 0x00, 0x00, 1} + text("Only")),
            ",\"t\":{\"resizable\":true,\"maxRows\":16,\"columns\":[]}");
}

// Nothing is read past the data: short items end the page where they start,
// a short table ends where it ran out and keeps what it read.
TEST(GDPPageTest, ShortData) {
  // A string whose text ends exactly at the last byte is read whole.
  auto page = GDPDeviceData::parsePage(groupStart("G") + kGroupEnd + text("G2") + Bytes{'B', 0, 1} + text("s") +
                                       Bytes{1} + text("end"));
  EXPECT_EQ(page->groups.size(), 1u);
  {
    const Bytes last = groupStart("G") + text("s") + Bytes{1} + text("end");
    // Parse the element alone and check what it consumed.
    GDPStringElement element;
    const size_t at = last.size() - 4;
    EXPECT_EQ(element.parse(1, last.data(), last.size(), at), 4);
    EXPECT_EQ(element.value().toString(), "end");
    EXPECT_EQ(element.parse(1, last.data(), last.size() - 1, at), 1);
    EXPECT_EQ(element.parse(1, last.data(), at, at), kShort);
  }
  // Every element type cut anywhere in its data parses without reading past
  // the end (run under the sanitizers) and adds no group.
  const std::vector<Bytes> elements = {
      text("v") + Bytes{12, 1, 2, 3, 4},
      text("v") + Bytes{34, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 5},
      text("v") + Bytes{40, 2} + text("off") + text("on") + Bytes{1},
      text("v") + Bytes{44, 0, 3, 0, 1, 2} + text("hot"),
      text("v") + Bytes{46, 0, 9, 0, 2, 2} + text("a") + text("b") + Bytes{1, 4} + Bytes{2, 'x', 'y', 1, 'z'},
      text("v") + Bytes{'E', 2} + text("one") + text("two"),
      text("v") + Bytes{'B', 1},
  };
  for (const Bytes& element : elements) {
    const Bytes whole = groupStart("G") + element;
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      std::vector<uint8_t> heap(whole.begin(), whole.begin() + static_cast<long>(cut));
      auto part = GDPDeviceData::parsePage(heap);
      EXPECT_TRUE(part->groups.empty());
    }
  }
  // A table announcing 65,535 rows and 255 columns ends with the data.
  const Bytes huge = groupStart("G") + text("t") + Bytes{38, 0xFF, 0xFF, 255} + text("a") + text("b") + kGroupEnd;
  auto hugePage = GDPDeviceData::parsePage(huge);
  auto* table = dynamic_cast<GDPTableElement*>(hugePage->findGroup("G") != nullptr
                                                    ? hugePage->findGroup("G")->findElement("t")
                                                    : nullptr);
  // Its 255 headers swallow the rest of the data, the group end included.
  EXPECT_EQ(table, nullptr);
  // Rows with cells stop at the end of the data.
  const Bytes rows = groupStart("G") + text("t") + Bytes{38, 0xFF, 0xFF, 2} + text("a") + text("b") + Bytes{8, 0} +
                     Bytes{1, 2, 3};
  GDPTableElement cells;
  const size_t at = groupStart("G").size() + text("t").size() + 1;
  EXPECT_EQ(cells.parse(38, rows.data(), rows.size(), at), static_cast<int>(rows.size() - at));
  EXPECT_EQ(cells.table().columns[1].values.size(), 3u);
}
