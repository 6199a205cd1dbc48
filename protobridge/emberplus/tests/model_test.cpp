// The provider tree: connects, lookups, paths and notifications.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "protobridge/emberplus/Model.h"
#include "protobridge/emberplus/tests/emberplus_test_support.h"

using namespace model;
using emberplustest::RecordingSink;
using emberplustest::TwoLevelTree;

TEST(EmberModel, OneToNConnectKeepsTheFirstSourceAndNotifiesEachChange) {
  TwoLevelTree tree(8, 10);
  matrix::Matrix& m = *tree.matrices[0];
  tree.sink.clear();
  // The sink writes one entry per connect as matrix path, colon, target, so this call with two
  // sources leaves the single entry "1.1.0:3". Source 7 is dropped without an error.
  m.connect(m.findTarget(3), {m.findSource(5), m.findSource(7)});
  ASSERT_EQ(m.findTarget(3)->sources.size(), 1u);
  EXPECT_EQ(m.findTarget(3)->sources[0]->number, 5);
  EXPECT_EQ(tree.sink.connections, (std::vector<std::string>{"1.1.0:3"}));

  m.connect(m.findTarget(3), {m.findSource(5)});
  EXPECT_EQ(tree.sink.connections.size(), 2u) << "the same source again is still a change";

  // An empty source list is not a disconnect: it changes nothing and notifies nobody, so the count
  // stays at 2 and source 5 remains.
  m.connect(m.findTarget(3), {});
  EXPECT_EQ(tree.sink.connections.size(), 2u);
  EXPECT_EQ(m.findTarget(3)->sources[0]->number, 5);
}

TEST(EmberModel, ConnectRefusesSignalsOfAnotherMatrix) {
  // Both matrices are 4 by 4, so target 1 and source 0 exist in each. A refusal therefore depends
  // on which matrix owns the signal, not on its number.
  TwoLevelTree tree(4, 4);
  matrix::Matrix& a = *tree.matrices[0];
  matrix::Matrix& b = *tree.matrices[1];
  try {
    a.connect(b.findTarget(1), {a.findSource(0)});
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    // The exception's text names the argument that was refused.
    EXPECT_STREQ(e.what(), "target");
  }
  try {
    // Only the first source is checked.
    a.connect(a.findTarget(1), {b.findSource(0), a.findSource(1)});
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "sources");
  }
  EXPECT_NO_THROW(a.connect(a.findTarget(1), {a.findSource(1), b.findSource(0)}));
  // Numbers run from 0 to 3 here, so -1 and 4 are the nearest ones outside. Callers get a null
  // pointer, not an exception.
  EXPECT_EQ(a.findTarget(-1), nullptr);
  EXPECT_EQ(a.findSource(4), nullptr);
}

TEST(EmberModel, FindElementAndPaths) {
  TwoLevelTree tree(4, 4);
  EXPECT_EQ(findElement(*tree.root, {1, 1, 0}), tree.matrices[0]);
  EXPECT_EQ(findElement(*tree.root, {1, 9}), nullptr);
  // Paths leave out the root's own number, so the empty path is the root itself.
  EXPECT_EQ(findElement(*tree.root, {}), tree.root.get());
  EXPECT_TRUE(tree.root->path().empty());
  Element* label = findElement(*tree.root, {1, 1, 0, 1, 10, 1, 3});
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->identifier(), "t-3");
  EXPECT_EQ(label->path(), (Path{1, 1, 0, 1, 10, 1, 3}));
  // The labels path is the matrix path 1.1.1 followed by 1.10. Target labels sit below it under 1,
  // as in 1.1.0.1.10.1.3 for target 3 of matrix 0.
  EXPECT_EQ(tree.matrices[1]->labelsPath(), (Path{1, 1, 1, 1, 10}));
}

TEST(EmberModel, ParametersNotifyOnlyChanges) {
  TwoLevelTree tree(4, 4);
  auto* label = static_cast<StringParameter*>(findElement(*tree.root, {1, 1, 0, 1, 10, 1, 3}));
  tree.sink.clear();
  // The return value says whether the value changed, and the sink hears of it only then.
  EXPECT_FALSE(label->setValue(label->value()));
  EXPECT_TRUE(tree.sink.strings.empty());
  EXPECT_TRUE(label->setValue("CAM 3"));
  EXPECT_EQ(tree.sink.strings, (std::vector<std::string>{"1.1.0.1.10.1.3=CAM 3"}));

  RecordingSink sink;
  Node root(0, "", nullptr);
  auto* gain = root.add<IntegerParameter>(1, "gain", &sink, 0, -10, 10);
  EXPECT_TRUE(gain->setValue(4));
  EXPECT_FALSE(gain->setValue(4));
  EXPECT_EQ(sink.integers, (std::vector<std::string>{"1=4"}));
}

TEST(EmberModel, InvokeChecksArgumentsAndResults) {
  Node root(0, "", nullptr);
  int calls = 0;
  auto* add = root.add<Function>(
      1, "add", std::vector<TupleDescription>{{1, "a"}, {1, "b"}}, std::vector<TupleDescription>{{1, "sum"}},
      [&calls](const std::vector<Function::Value>& in, std::vector<Function::Value>& out) {
        ++calls;
        out.push_back(std::get<int64_t>(in[0]) + std::get<int64_t>(in[1]));
      });
  std::vector<Function::Value> results;
  EXPECT_FALSE(add->invoke({int64_t{1}}, results));
  // The count is right here and only the second type is wrong. Both refusals must come before the
  // body runs, which the call counter shows.
  EXPECT_FALSE(add->invoke({int64_t{1}, std::string("2")}, results));
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(add->invoke({int64_t{1}, int64_t{2}}, results));
  EXPECT_EQ(std::get<int64_t>(results.at(0)), 3);

  // This function takes no arguments, so only the check of its results, made after the body has
  // run, can fail it.
  auto* bad = root.add<Function>(2, "bad", std::vector<TupleDescription>{}, std::vector<TupleDescription>{{3, "s"}},
                                 [](const std::vector<Function::Value>&, std::vector<Function::Value>& out) {
                                   out.push_back(int64_t{1});
                                 });
  EXPECT_FALSE(bad->invoke({}, results)) << "a result of the wrong type";
}
