// A matrices.json packed and expanded again by the program gives every
// matrix back with the same ports and labels.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tablesqueeze/tests/MatricesFixture.h"

namespace tablesqueeze {
namespace {

using testing::matricesFile;
using testing::matrix;
using testing::portEntry;
using testing::runTablesqueeze;
using zorvix::testkit::ScratchRoot;

using PortsByMatrix = std::map<std::string, std::multiset<std::pair<std::string, std::string>>>;

// Collects each matrix's port and label pairs under its name. The multiset ignores the order of
// ports but still counts repeats. Ids are appended in file order when a list is passed.
PortsByMatrix portsByMatrix(const std::string& text, std::vector<int>* ids = nullptr) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  PortsByMatrix result;
  for (const auto& m : document["Config"]["Matrices"].GetArray()) {
    // Taking the entry before the port loop keeps a matrix without ports in the result, so losing
    // it would be noticed.
    auto& ports = result[m["name"].GetString()];
    for (const auto& p : m["ports"].GetArray()) ports.emplace(p["port"].GetString(), p["label"].GetString());
    if (ids != nullptr) ids->push_back(m["id"].GetInt());
  }
  return result;
}

// Both ends are included and channels run from 1, so first 0, last 3 and 2 channels give 8
// entries.
std::vector<std::string> range(const std::string& device, const std::string& slot, const std::string& prefix,
                               int first, int last, const std::string& type, int channels,
                               const std::map<std::string, std::string>& labels = {}) {
  std::vector<std::string> entries;
  for (int n = first; n <= last; ++n) {
    for (int c = 1; c <= channels; ++c) {
      const std::string port = device + "." + slot + "." + prefix + "[" + std::to_string(n) + "]." + type + ".ch" +
                               std::to_string(c);
      // Labels are looked up by the full port text. A port not listed passes an empty label, which
      // portEntry replaces by the port text.
      const auto label = labels.find(port);
      entries.push_back(portEntry(port, label == labels.end() ? "" : label->second));
    }
  }
  return entries;
}

// Joins runs of ports into the list of one matrix.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MatricesRoundTrip, PackThenExpandGivesThePortsAndLabelsBack) {
  ScratchRoot root;
  // The data includes port number 0, a slot that is a word, a label with escaped quotes, one with
  // braces, and Desk outputs 1 and 3 with 2 left out.
  const std::string original = matricesFile({
      matrix("Cam.SDI", "S1", 10,
             range("Cam", "3", "in", 0, 3, "SDI", 2, {{"Cam.3.in[2].SDI.ch1", "Presenter \\\"A\\\""}})),
      matrix("Cam.AES", "S1", 11,
             range("Cam", "4", "in", 1, 2, "AES", 4) +
                 range("Cam", "4", "out", 0, 1, "AES", 1, {{"Cam.4.out[1].AES.ch1", "PA {left}"}})),
      matrix("Desk.SDI", "S2", 12,
             range("Desk", "1", "out", 1, 1, "SDI", 1) +
                 range("Desk", "1", "out", 3, 3, "SDI", 1, {{"Desk.1.out[3].SDI.ch1", "Desk main"}}) +
                 range("Desk", "mix", "virt-in", 0, 0, "SDI", 1)),
  });
  root.write("/web/matrices.json", original);
  zorvix::testkit::makeDirs(root.path("/db"));
  const testing::ProgramRun packed =
      runTablesqueeze(root, {"-f", "matrices", "-p", "-s", "/web", "-i", "matrices.json", "-d", "/db"});
  ASSERT_EQ(packed.status, 0) << packed.output;
  // Expanding reads the packed files from /db and needs no -i. The -o list selects what is
  // written: userPortLabels.json is not in it and must be absent at the end.
  const testing::ProgramRun expanded =
      runTablesqueeze(root, {"-f", "matrices", "-u", "-s", "/db", "-d", "/back", "-o",
                             "matrices.json,availableInputs.json,availableOutputs.json,portLabels.json"});
  ASSERT_EQ(expanded.status, 0) << expanded.output;

  // Every matrix with the same ports and labels. The ids are new, numbered
  // in the order of the names; "type" is not kept; and a run of like ports is
  // kept as a range, so the gap between Desk's out[1] and out[3] comes back
  // filled.
  PortsByMatrix expected = portsByMatrix(original);
  // The filled-in port had no label in the input, so it comes back labelled with its own text.
  expected["Desk.SDI"].emplace("Desk.1.out[2].SDI.ch1", "Desk.1.out[2].SDI.ch1");
  std::vector<int> ids;
  // This call also fills ids, so it has to run before the check below.
  EXPECT_EQ(portsByMatrix(root.read("/back/matrices.json"), &ids), expected);
  // By name the order is Cam.AES, Cam.SDI, Desk.SDI, so the original ids 11, 10 and 12 become 0, 1
  // and 2.
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));

  // Sources and destinations by their port names; unique ports by serial.
  const std::string inputs = root.read("/back/availableInputs.json");
  const std::string outputs = root.read("/back/availableOutputs.json");
  // In these lists "k" is the label and "v" the port text; quotes in a label are escaped again on
  // writing.
  EXPECT_NE(inputs.find(R"({"k":"Presenter \"A\"","v":"Cam.3.in[2].SDI.ch1"})"), std::string::npos);
  EXPECT_NE(inputs.find(R"("v":"Desk.mix.virt-in[0].SDI.ch1")"), std::string::npos);
  EXPECT_EQ(inputs.find("out["), std::string::npos);
  EXPECT_NE(outputs.find(R"({"k":"PA {left}","v":"Cam.4.out[1].AES.ch1"})"), std::string::npos);
  // This pattern also matches "virt-in[", so virtual inputs are kept out of the outputs too.
  EXPECT_EQ(outputs.find("in["), std::string::npos);
  // Here "k" is the label and "v" the port with its device name replaced by the serial, so Desk
  // becomes S2.
  EXPECT_NE(root.read("/back/portLabels.json").find(R"({"k":"Desk.1.out[3].SDI.ch1","v":"S2.1.out[3].SDI.ch1"})"),
            std::string::npos);
  EXPECT_FALSE(root.exists("/back/userPortLabels.json"));
}

}  // namespace
}  // namespace tablesqueeze
