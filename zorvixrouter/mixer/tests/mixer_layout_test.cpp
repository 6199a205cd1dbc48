// Partition layouts without hardware: the default builds, configurations
// from a bus SET, stored partitions, and the port ranges the frame asks about.
#include <gtest/gtest.h>

#include "platform/testing/ScratchRoot.h"
#include "zorvixrouter/mixer/Mixer.h"
#include "zorvixrouter/mixer/tests/MixerTestSupport.h"

using namespace zorvix::mixer;
using namespace zorvix::mixer::testing;
using zorvix::testkit::LogCapture;

namespace {

// Returns the port numbers by value, so a test can compare them with a plain vector in one line.
std::vector<int> ports(const Channel& strip) { return strip.getPortNumbers(); }

// "name: first-last" of each bus of a partition.
std::vector<std::string> buses(const MixerPartition& partition) {
  std::vector<std::string> out;
  for (const auto& bus : partition.outputStrips()) {
    // front() and back() need a bus with at least one port. The string shows just the ends of the
    // range, so a stereo bus on ports 3 and 4 reads "AUX 1: 3-4".
    out.push_back(bus->name() + ": " + std::to_string(ports(*bus).front()) + "-" + std::to_string(ports(*bus).back()));
  }
  return out;
}

// Wraps the array in an object and detaches it again, because loadPartitions looks at the item's
// own key and a bare parsed array has none. The detached item keeps the key "deviceMixer" and
// outlives the root, which is freed on return.
CJSONPtr deviceMixerItem(const std::string& array) {
  CJSONPtr root = parse("{\"deviceMixer\":" + array + "}");
  return CJSONPtr(cJSON_DetachItemFromObject(root.get(), "deviceMixer"));
}

}  // namespace

// With one partition the 32 stereo buses take outputs 1-64 and the 64 stereo strips take inputs
// 1-128. The bus at position i sits on ports 2i+1 and 2i+2, so position 30 (AUX 30) is on 61-62.
TEST(MixerLayout, OnePartitionHasAMasterThirtyAuxesAMonitorAndSixtyFourStereoStrips) {
  Mixer mixer(nullptr, nullptr);
  mixer.buildPartitions(1);
  ASSERT_EQ(mixer.partitions().size(), 1u);
  const MixerPartition& p = mixer.partitions()[0];
  EXPECT_EQ(p.name(), "Partition 1");
  ASSERT_EQ(p.inputStrips().size(), 64u);
  ASSERT_EQ(p.outputStrips().size(), 32u);
  EXPECT_EQ(mixer.inputStrips().size(), 64u);
  EXPECT_EQ(mixer.outputStrips().size(), 32u);
  EXPECT_EQ(p.inputStrips()[0]->name(), "Channel 1");
  EXPECT_EQ(ports(*p.inputStrips()[0]), (std::vector<int>{1, 2}));
  EXPECT_EQ(p.inputStrips()[63]->name(), "Channel 64");
  EXPECT_EQ(ports(*p.inputStrips()[63]), (std::vector<int>{127, 128}));
  const std::vector<std::string> names = buses(p);
  EXPECT_EQ(names[0], "Master 1: 1-2");
  EXPECT_EQ(names[1], "AUX 1: 3-4");
  EXPECT_EQ(names[30], "AUX 30: 61-62");
  EXPECT_EQ(names[31], "Monitor 1: 63-64");
  for (const auto& bus : p.outputStrips()) {
    // Each bus has its own full set of sends, one per input strip and on the same input ports.
    // ASSERT stops the test here, because the next lines index position 63.
    ASSERT_EQ(bus->children().size(), 64u);
    EXPECT_EQ(bus->children()[63]->name(), "OutInput 64");
    EXPECT_EQ(ports(*bus->children()[63]), (std::vector<int>{127, 128}));
    // A send knows its bus by the bus's id, not by its position in the list.
    EXPECT_EQ(bus->children()[0]->busNumber(), bus->id());
  }
  EXPECT_EQ(mixer.runningThreads(), 0) << "no thread before the mixer is initialised";
}

// Two partitions get 16 buses each: a Master, 14 AUXes and a Monitor. Names and ports run on, so
// the second partition starts at output 16 x 2 + 1 = 33, and its first AUX is number 15.
TEST(MixerLayout, PartitionsNumberTheirBusesAndStripsOnAcrossPartitions) {
  Mixer mixer(nullptr, nullptr);
  mixer.buildPartitions(2);
  ASSERT_EQ(mixer.partitions().size(), 2u);
  const std::vector<std::string> first = buses(mixer.partitions()[0]);
  const std::vector<std::string> second = buses(mixer.partitions()[1]);
  ASSERT_EQ(first.size(), 16u);
  EXPECT_EQ(first[0], "Master 1: 1-2");
  EXPECT_EQ(first[14], "AUX 14: 29-30");
  EXPECT_EQ(first[15], "Monitor 1: 31-32");
  EXPECT_EQ(second[0], "Master 2: 33-34");
  EXPECT_EQ(second[1], "AUX 15: 35-36");
  EXPECT_EQ(second[14], "AUX 28: 61-62");
  EXPECT_EQ(second[15], "Monitor 2: 63-64");
  const auto& strip = mixer.partitions()[1].inputStrips()[0];
  EXPECT_EQ(strip->name(), "Channel 33");
  // The id starts again at 1 in each partition while the name counts on, so a strip is identified
  // by partition id and strip id together.
  EXPECT_EQ(strip->id(), 1);
  EXPECT_EQ(strip->partitionId(), 2);
  // The first partition's 32 stereo strips use inputs 1-64, so this one starts at 65.
  EXPECT_EQ(ports(*strip), (std::vector<int>{65, 66}));
  EXPECT_EQ(ports(*mixer.partitions()[1].outputStrips()[0]->children()[0]), (std::vector<int>{65, 66}));

  // A rebuild replaces the earlier partitions: 32 remain, not 34. Sharing 32 buses among 32
  // partitions leaves one each, which has to be the Master, so there is no Monitor.
  mixer.buildPartitions(32);
  ASSERT_EQ(mixer.partitions().size(), 32u);
  for (MixerPartition& p : mixer.partitions()) {
    ASSERT_EQ(p.outputStrips().size(), 1u);
    EXPECT_TRUE(p.getMaster());
    EXPECT_FALSE(p.getMonitor());
  }
  // Zero partitions is a valid request that empties the mixer-wide strip list as well as the
  // partitions.
  mixer.buildPartitions(0);
  EXPECT_TRUE(mixer.partitions().empty());
  EXPECT_TRUE(mixer.inputStrips().empty());
  EXPECT_EQ(mixer.runningThreads(), 0);
}

// Indexes count from 1. Each group is tried at its last valid index and one past it, with 0 and a
// negative index for the low end; an unknown or empty type is out of range whatever the index.
TEST(MixerLayout, PortRangesOfTheThreeGroups) {
  Mixer mixer(nullptr, nullptr);
  struct Case {
    const char* type;
    int index;
    bool inRange;
  } cases[] = {{"mixer-out", 65, false}, {"mixer-out", 64, true},  {"mixerd-out", 128, true},
               {"mixer-in", 129, false}, {"mixer-in", 128, true},  {"mixerd-out", 129, false},
               {"sdi-in", 1, false},     {"", 1, false},          {"mixer-in", 0, false},
               {"mixer-out", -3, false}};
  for (const Case& c : cases) EXPECT_EQ(mixer.isPortIndexInRange(c.type, c.index), c.inRange) << c.type << c.index;
  int inputs, outputs, direct;
  // The three counts come back through the arguments and match the upper limits tested above: 128
  // for mixer-in, 64 for mixer-out and 128 for mixerd-out.
  Mixer::getResourceCounts(inputs, outputs, direct);
  EXPECT_EQ(std::vector<int>({inputs, outputs, direct}), std::vector<int>({128, 64, 128}));
}

// Both partitions get half of the ports, 64 inputs and 32 outputs, and "stereo" gives the ports
// per strip: 64 / 2 = 32 strips in the first, 64 / 1 = 64 in the second. The Master and Monitor
// indexes are positions counted from 0 in the partition's own bus list.
TEST(MixerConfiguration, SettingsChooseTheBusesAndTheStripWidth) {
  RecordingClient client;
  Mixer mixer(nullptr, &client);
  mixer.buildPartitions(1);
  CJSONPtr settings = parse(R"([{"id":1,"name":"Studio A","stereo":2,"masterindex":0,"monitorindex":0},
                                {"id":2,"name":"Studio B","stereo":1,"masterindex":3,"monitorindex":1}])");
  EXPECT_TRUE(mixer.configurePartitions(settings.get()));
  ASSERT_EQ(mixer.partitions().size(), 2u);
  MixerPartition& a = mixer.partitions()[0];
  MixerPartition& b = mixer.partitions()[1];
  EXPECT_EQ(a.name(), "Studio A");
  EXPECT_FALSE(a.getMonitor()) << "both indexes 0: the Master only";
  EXPECT_EQ(a.inputStrips().size(), 32u);
  EXPECT_EQ(ports(*a.inputStrips()[31]), (std::vector<int>{63, 64}));
  ASSERT_EQ(b.inputStrips().size(), 64u);
  EXPECT_EQ(ports(*b.inputStrips()[0]), (std::vector<int>{65}));
  EXPECT_EQ(ports(*b.inputStrips()[63]), (std::vector<int>{128}));
  // Strip names count strips, not ports. The first partition has 32 strips, so this one is Channel
  // 33 although it sits on input 65.
  EXPECT_EQ(b.inputStrips()[0]->name(), "Channel 33");
  const std::vector<std::string> names = buses(b);
  // The first partition has no Monitor, so its 16 buses are one Master and AUX 1 to 15. The second
  // therefore starts with AUX 16, and its Monitor is still number 1.
  EXPECT_EQ(names[0], "AUX 16: 33-34");
  EXPECT_EQ(names[1], "Monitor 1: 35-36");
  // Position 3 is the configured masterindex; its ports are 33 + 2 x 3 = 39 and 40.
  EXPECT_EQ(names[3], "Master 2: 39-40");
  // Sends follow the strip width too: the last one is mono on input 128.
  EXPECT_EQ(ports(*b.outputStrips()[0]->children()[63]), (std::vector<int>{128}));
  const auto sent = client.withOid("params.mixerPartition");
  // One notification in all: the buildPartitions call above sent none, although the client was
  // already attached.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("oidParam":"mixerPartition","data":[{"id":1,"name":"Studio A","stereo":2,)"),
            std::string::npos);
}

// An empty array and a null pointer are handled alike. Both succeed and leave the two partitions
// in place, and each call sends its own notification, hence two in the end.
TEST(MixerConfiguration, AnEmptyArrayKeepsTheLayoutButNotifiesAndWrites) {
  LogCapture log;
  RecordingClient client;
  Mixer mixer(nullptr, &client);
  mixer.buildPartitions(2);
  CJSONPtr empty = parse("[]");
  EXPECT_TRUE(mixer.configurePartitions(empty.get()));
  EXPECT_TRUE(mixer.configurePartitions(nullptr));
  EXPECT_EQ(mixer.partitions().size(), 2u);
  EXPECT_TRUE(log.contains("Configuring partitions (count = 0)"));
  EXPECT_TRUE(log.contains("Mixer Setup: writeSettingsToHW was run"));
  EXPECT_EQ(client.withOid("params.mixerPartition").size(), 2u);
}

// Validation covers the whole array before anything is applied. The first case has a good element
// ahead of a bad one, and still no part of it takes effect.
TEST(MixerConfiguration, ElementsWithoutAnIdOrWithABadWidthRefuseTheWholeConfiguration) {
  // A width must be the number 1 or 2 and an id must be a number. Strings holding digits are not
  // converted, and an element that is not an object is refused as well.
  const char* refused[] = {
      R"([{"id":1,"stereo":2},{"name":"x","stereo":2}])",
      R"([{"id":1,"stereo":0}])",
      R"([{"id":1,"stereo":-2}])",
      R"([{"id":1,"stereo":3}])",
      R"([{"id":1,"stereo":"2"}])",
      R"([{"id":"1","stereo":2}])",
      R"([{"id":1}])",
      R"([5])",
  };
  for (const char* text : refused) {
    // The log, client and mixer are new for each case, so a message or layout left by an earlier
    // case cannot satisfy the checks.
    LogCapture log;
    RecordingClient client;
    Mixer mixer(nullptr, &client);
    mixer.buildPartitions(1);
    CJSONPtr settings = parse(text);
    EXPECT_FALSE(mixer.configurePartitions(settings.get())) << text;
    EXPECT_EQ(mixer.partitions().size(), 1u) << text;
    EXPECT_EQ(mixer.inputStrips().size(), 64u) << text;
    EXPECT_TRUE(client.withOid("params.mixerPartition").empty()) << text;
    EXPECT_TRUE(log.contains("Mixer: Partition settings refused")) << text;
    // The refusal comes before the hardware write begins, not after a partial one.
    EXPECT_FALSE(log.contains("writeSettingsToHW started")) << text;
  }
}

// Stores a changed layout, loads it into an empty mixer and compares the text of both. Then it
// loads damaged data and checks what is left out and what is logged.
TEST(MixerStoredForm, PartitionsReloadToTheSameBytesAndBrokenOnesAreLeftOut) {
  Mixer mixer(nullptr, nullptr);
  mixer.buildPartitions(2);
  // The changes touch a strip in one partition and a send nested under a bus in the other, so a
  // loader that fell back to default values at either level would give different text.
  mixer.partitions()[0].inputStrips()[3]->setName("Drums");
  mixer.partitions()[1].outputStrips()[2]->children()[5]->setFader(120);
  CJSONPtr stored(mixer.channelStripsToJSON(1));
  const std::string text = jsonToString(stored.get());

  // No buildPartitions here: names, strips, buses and sends must all come from the stored text.
  Mixer again(nullptr, nullptr);
  CJSONPtr item = deviceMixerItem(text);
  EXPECT_TRUE(again.loadPartitions(item.get()));
  CJSONPtr reloaded(again.channelStripsToJSON(1));
  EXPECT_EQ(jsonToString(reloaded.get()), text);
  // The mixer-wide lists are refilled by a load too: 2 x 32 strips and 2 x 16 buses.
  EXPECT_EQ(again.inputStrips().size(), 64u);
  EXPECT_EQ(again.outputStrips().size(), 32u);

  LogCapture log;
  Mixer partial(nullptr, nullptr);
  // The first element lacks an id and is dropped whole. The second has an id and stays, although
  // none of its strips can be parsed: damage inside a partition costs the strip, not the
  // partition.
  CJSONPtr broken = deviceMixerItem(R"([{"name":"no id","stereo":2},
      {"id":4,"name":"Kept","stereo":2,"channelstrips":[{"type":0},{"type":1,"id":1,"eq":{}},{"type":2,"id":2}],
       "outputstrips":[{"type":1,"id":1}]}])");
  // The load succeeds because one partition could be kept.
  EXPECT_TRUE(partial.loadPartitions(broken.get()));
  ASSERT_EQ(partial.partitions().size(), 1u);
  EXPECT_EQ(partial.partitions()[0].name(), "Kept");
  EXPECT_TRUE(partial.partitions()[0].inputStrips().empty());
  EXPECT_TRUE(partial.partitions()[0].outputStrips().empty()) << "an input strip is no bus";
  EXPECT_TRUE(log.contains("Mixer: Output parsing failed - unknown type"));
  EXPECT_TRUE(log.contains("Mixer: Broken mixer partition data - ID not found!"));
  // A missing id is logged as 0.
  EXPECT_TRUE(log.contains("Mixer: Failed loading partition! id: 0, name:no id"));
  EXPECT_TRUE(log.contains("Mixer: Input parsing failed - unknown type"));
  EXPECT_TRUE(log.contains("Mixer: Input parsing failed! partition ID = 4, Channel ID = 1"));
  // The count is of the partitions kept, not of the elements read.
  EXPECT_TRUE(log.contains("Mixer Partition Parsed | found 1"));

  // Only the description's "deviceMixer" item is taken.
  CJSONPtr other = parse(R"({"mixer":[{"id":1}]})");
  // The value is an array with an id, but its key is "mixer", and the key decides.
  EXPECT_FALSE(partial.loadPartitions(cJSON_GetObjectItem(other.get(), "mixer")));
  EXPECT_FALSE(partial.loadPartitions(nullptr));
  // An empty stored array is a failed load, unlike an empty array given to configurePartitions,
  // which succeeds.
  CJSONPtr none = deviceMixerItem("[]");
  EXPECT_FALSE(partial.loadPartitions(none.get()));
}
