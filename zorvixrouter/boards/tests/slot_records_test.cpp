/*
 * Exercises the records kept for a board slot: its ports, their audio and SDI channels, and the
 * auxiliary card's ports. Tests build a slot with addPorts or addAuxCardPorts, change it through
 * setters that take port and channel names, and read back values, JSON or the packed words meant
 * for the hardware. Setters answer true only when something changed, and getters have a fixed
 * answer for names they do not find. The JSON tests cover what is written, what is ignored on
 * loading and how a slot survives the round trip.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "zorvixrouter/boards/JsonMemberName.h"
#include "zorvixrouter/boards/ZorvixSlot.h"

namespace zorvix::boards {
namespace {

// Takes ownership of the tree and frees it on return. Pass it only a fresh result of toJSON; a
// tree that a CJSONPtr already owns would be freed twice.
std::string printed(cJSON* tree) {
  CJSONPtr owner(tree);
  return jsonToString(owner.get());
}

// slot3 with two SDI inputs of 16 audio channels each.
ZorvixSlot hdSlot() {
  ZorvixSlot slot("slot3");
  // The arguments are connector, type, number of ports, video signal, audio channels per port,
  // channel id prefix and audio category.
  slot.addPorts("hdbnc", "in", 2, "sdi", 16, "ch", "audio");
  return slot;
}

TEST(ZorvixPort, WritesOnlyWhatDiffersFromADefaultPort) {
  ZorvixPort port;
  port.id = "in[1]";
  port.type = "in";
  EXPECT_EQ(printed(port.toJSON()), R"({"id":"in[1]","type":"in","channels":[]})");
  port.connectorType = "sfp";
  // 8 is the default level, so the output gains only the connector type.
  port.eqLevel = 8;
  EXPECT_EQ(printed(port.toJSON()), R"({"id":"in[1]","connector_type":"sfp","type":"in","channels":[]})");
  port.signalPresence = true;
  // The delay is written although it is 0, because 0 is not its default. Leaving out zeros instead
  // of defaults would lose this setting.
  port.framesyncDelay = 0;
  port.lsyncTimeDiff = 7;  // live status, never written
  EXPECT_EQ(printed(port.toJSON()),
            R"({"id":"in[1]","connector_type":"sfp","type":"in","signal_presence":1,)"
            R"("framesync_delay":0,"channels":[]})");
}

// Of the five channel entries one goes to the SDI list and two to the audio list. The "aes" entry
// and the bare string are dropped without failing the load.
TEST(ZorvixPort, LoadsSettingsAndSortsChannelsByCategory) {
  CJSONPtr json = parseCJSONPtr(R"({"id":"in[2]","type":"in","eq_enabled":1,"async_audio":true,
      "eq_level":"x","framesync_delay":5,"signal_presence":1,"video_signal":"1080i 50",
      "tpg_color":"#102030","channels":[
        {"id":"ch1","category":"sdi"},{"id":"ch1","category":"audio","gain":3,"signal":"PCM"},
        {"id":"ch2","category":"audio"},{"id":"ch1","category":"aes"},"junk"]})");
  ZorvixPort port;
  ASSERT_EQ(port.loadFromJSON(json.get()), 0);
  EXPECT_EQ(port.id, "in[2]");
  EXPECT_TRUE(port.eqEnabled);
  EXPECT_FALSE(port.asyncAudio);  // only the number 1 sets a flag
  EXPECT_EQ(port.eqLevel, 8);     // wrongly typed: kept
  EXPECT_EQ(port.framesyncDelay, 5);
  EXPECT_FALSE(port.signalPresence);  // status is not loaded
  // The video signal in the JSON is ignored like the other status values, so the port keeps its
  // default text. The "PCM" of the audio channel is treated the same way below.
  EXPECT_EQ(port.videoSignal, "No Signal");
  EXPECT_EQ(port.tpgColor, "#102030");
  EXPECT_EQ(port.sdiChannels.size(), 1u);
  ASSERT_EQ(port.audioChannels.size(), 2u);
  EXPECT_EQ(port.audioChannels[0].gain, 3);
  EXPECT_EQ(port.audioChannels[0].signal, "No Signal");
  EXPECT_EQ(port.loadFromJSON(nullptr), -1);
}

// The id is made of type and index, and the channel labels put the slot name in front of it. A
// video signal of "sdi" gives one SDI channel; an empty one gives none.
TEST(ZorvixPort, ConstructionAndUpdateShapeTheChannels) {
  ZorvixPort port("hdbnc", "AUXA-out", 1, "sdi", 3, "ch", "audio", "slot2");
  EXPECT_EQ(port.id, "AUXA-out[1]");
  ASSERT_EQ(port.sdiChannels.size(), 1u);
  EXPECT_EQ(port.sdiChannels[0].label, "slot2.AUXA-out[1].sdi.ch1");
  ASSERT_EQ(port.audioChannels.size(), 3u);
  EXPECT_EQ(port.audioChannels[2].label, "slot2.AUXA-out[1].audio.ch3");
  // Marks the first channel, so that the update below can show that it extends the list instead of
  // building it anew.
  port.audioChannels[0].gain = 9;

  port.update("bnc", "AUXA-out", 1, "", 5, "ch", "audio", "slot2");
  EXPECT_TRUE(port.sdiChannels.empty());
  ASSERT_EQ(port.audioChannels.size(), 5u);
  EXPECT_EQ(port.audioChannels[0].gain, 9);  // existing channels kept
  EXPECT_EQ(port.audioChannels[4].id, "ch5");
  // Shrinking cuts the list to the new count, and 0 empties it.
  port.update("bnc", "AUXA-out", 1, "", 2, "ch", "audio", "slot2");
  EXPECT_EQ(port.audioChannels.size(), 2u);
  port.update("bnc", "AUXA-out", 1, "", 0, "ch", "audio", "slot2");
  EXPECT_TRUE(port.audioChannels.empty());
}

TEST(ZorvixSlot, ByNameAccessFindsPortsInTheirListOnly) {
  ZorvixSlot slot = hdSlot();
  slot.addAuxCardPorts("hdbnc", "AUXA-in", "", 56, "ch", "audio");
  EXPECT_TRUE(slot.setPortParam("in[2]", "gearbox", 3));
  // The same value again answers false. False therefore does not mean failure by itself: an
  // unknown key gives it too, as the getter's -1 shows below.
  EXPECT_FALSE(slot.setPortParam("in[2]", "gearbox", 3));
  EXPECT_EQ(slot.getPortParam("in[2]", "gearbox"), 3);
  EXPECT_TRUE(slot.setPortParam("in[1]", "eq_enabled", 1));
  EXPECT_EQ(slot.getPortParam("in[1]", "eq_enabled"), 1);
  EXPECT_FALSE(slot.setPortParam("in[1]", "no_such_key", 1));
  EXPECT_EQ(slot.getPortParam("in[1]", "no_such_key"), -1);
  EXPECT_EQ(slot.getPortParam("in[9]", "gearbox"), -1);
  EXPECT_TRUE(slot.setPortParam("AUXA-in[1]", "trigger", 2));
  EXPECT_EQ(slot.getPortParam("AUXA-in[1]", "trigger"), 2);

  EXPECT_TRUE(slot.setPortStringParam("in[1]", "video_signal", "1080p 50"));
  EXPECT_FALSE(slot.setPortStringParam("in[1]", "video_signal", "1080p 50"));
  // The string setter refuses a numeric key such as "eq_level", even when the text is a number.
  EXPECT_FALSE(slot.setPortStringParam("in[1]", "eq_level", "3"));
  EXPECT_EQ(slot.getPortStringParam("in[1]", "video_signal"), "1080p 50");
  EXPECT_EQ(slot.getPortStringParam("in[7]", "video_signal"), "");
  EXPECT_EQ(slot.updateTimingReading("in[7]", "timing_line", 5), 3);
  // An unknown reading name gives 3, as an unknown port does. A known reading that keeps jumping
  // also gives 3, so the number alone does not tell the cause.
  EXPECT_EQ(slot.updateTimingReading("in[1]", "timing_frame", 5), 3);

  std::vector<std::string> inputs;
  // The return value is the number of names, with the slot's own inputs ahead of those of the
  // auxiliary card.
  EXPECT_EQ(slot.listInputPorts(inputs), 3);
  EXPECT_EQ(inputs, (std::vector<std::string>{"in[1]", "in[2]", "AUXA-in[1]"}));
}

TEST(ZorvixSlot, ChannelSettingsAndSummedPairs) {
  ZorvixSlot slot = hdSlot();
  // Summing belongs to a pair of channels, ch3 with ch4, so setting one sets both.
  EXPECT_TRUE(slot.setPortChannelParam("in[1]", "ch3", "sum", 1));
  EXPECT_EQ(slot.getPortChannelParam("in[1]", "ch4", "audio", "sum"), 1);
  EXPECT_FALSE(slot.setPortChannelParam("in[1]", "ch4", "sum", 1));  // already set through its partner
  // The channel is looked up within its category. The port has a ch3 for audio but none for SDI,
  // hence -1.
  EXPECT_EQ(slot.getPortChannelParam("in[1]", "ch3", "sdi", "sum"), -1);
  EXPECT_EQ(slot.getPortChannelParam("in[1]", "ch17", "audio", "sum"), -1);
  EXPECT_FALSE(slot.setPortChannelParam("in[1]", "ch1", "label", 1));

  EXPECT_TRUE(slot.setPortChannelString("in[1]", "ch2", "signal", "PCM"));
  EXPECT_EQ(slot.getPortChannelString("in[1]", "ch2", "audio", "signal"), "PCM");
  // A label is not readable as a channel string; the answer is empty, although addPorts gave the
  // channel a label.
  EXPECT_EQ(slot.getPortChannelString("in[1]", "ch2", "audio", "label"), "");

  EXPECT_TRUE(slot.setPortAllChannelsParam("in[2]", "delay", 40));
  EXPECT_FALSE(slot.setPortAllChannelsParam("in[2]", "delay", 40));
  // Gain is not among the settings that can be given to the whole port at once, so nothing
  // changes.
  EXPECT_FALSE(slot.setPortAllChannelsParam("in[2]", "gain", 4));
  EXPECT_EQ(slot.getPortChannelDelay("in[2]", 16), 40);
  // This getter takes the channel number, not its id. Channel 17 does not exist and reads 0, the
  // same as a channel without delay.
  EXPECT_EQ(slot.getPortChannelDelay("in[2]", 17), 0);
  std::vector<int> delays;
  std::string type;
  EXPECT_EQ(slot.getPortChannels("in[2]", delays, type), 16);
  EXPECT_EQ(delays, std::vector<int>(16, 40));
  EXPECT_EQ(type, "in");
}

TEST(ZorvixSlot, HardwareWords) {
  ZorvixSlot slot = hdSlot();
  slot.setPortChannelParam("in[1]", "ch1", "gain", 5);
  slot.setPortChannelParam("in[1]", "ch1", "invert", 1);
  slot.setPortChannelParam("in[1]", "ch2", "gain", 0x85);
  slot.setPortChannelParam("in[1]", "ch2", "sum", 1);
  // Either channel of the pair yields the pair's word. Both 16-bit halves end in 05, since gain
  // 0x85 loses its 0x80 bit; bits 31 and 14 come from the sum and invert settings. A missing
  // channel or port gives 0.
  EXPECT_EQ(slot.getPortChannelPairWord("in[1]", "ch2"), 0x80054005u);
  EXPECT_EQ(slot.getPortChannelPairWord("in[1]", "ch17"), 0u);
  EXPECT_EQ(slot.getPortChannelPairWord("in[5]", "ch1"), 0u);

  // The last channel of an odd count has no partner.
  ZorvixSlot odd("slot1");
  odd.addPorts("hdbnc", "in", 1, "sdi", 3, "ch", "audio");
  odd.setPortChannelParam("in[1]", "ch3", "gain", 7);
  EXPECT_EQ(odd.getPortChannelPairWord("in[1]", "ch3"), 0u);
  EXPECT_EQ(odd.getPortToneWord("in[1]", "ch1"), 0u);  // group of eight incomplete

  slot.setPortChannelParam("in[1]", "ch9", "tonefreq", 1);
  slot.setPortChannelParam("in[1]", "ch10", "tonemode", 2);
  slot.setPortChannelParam("in[1]", "ch16", "tonefreq", 3);
  // Any channel from ch9 to ch16 gives the word of that group, with four bits per channel starting
  // at the lowest. Frequency fills the lower two bits and mode the upper two: ch9 gives 1, ch10
  // gives 2 << 2 = 8, and ch16 gives 3 in the top four bits, together 0x30000081.
  EXPECT_EQ(slot.getPortToneWord("in[1]", "ch12"), 0x30000081u);
  EXPECT_EQ(slot.getPortToneWord("in[1]", "ch1"), 0u);
}

// The colour word holds Y from bit 20, Cr from bit 10 and Cb from bit 0. White is 940 << 20 | 512
// << 10 | 512 = 0x3AC80200. Format 2 means HD and 1 SD, while 0 follows the port's video signal,
// so the same red gives two different words. A malformed colour gives 0, and so does black.
TEST(ZorvixSlot, TestPatternWords) {
  ZorvixSlot slot = hdSlot();
  struct Case {
    const char* colour;
    int format;
    const char* signal;
    uint32_t word;
  };
  const Case cases[] = {
      {"#FFFFFF", 2, "1080i 50", 0x3AC80200u},  // HD white: Y 940, Cr 512, Cb 512
      {"#FFFFFF", 1, "1080i 50", 0x3AC80200u},  // SD white: the same grey axis
      {"#FF0000", 0, "1080i 50", (250u << 20) | (960u << 10) | 409u},  // BT.709 red
      {"#FF0000", 0, "576i 50", (326u << 20) | (960u << 10) | 361u},   // BT.601 red
      {"#000000", 2, "1080i 50", 0u},
      {"FFFFFF", 2, "1080i 50", 0u},
      {"#FFFFF", 2, "1080i 50", 0u},
      {"#FFFFFFF", 2, "1080i 50", 0u},
      {"#GG0000", 2, "1080i 50", 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    // The results of these setters are not checked, because they answer false whenever a case
    // repeats the value of the one before it.
    slot.setPortStringParam("in[1]", "tpg_color", c.colour);
    slot.setPortParam("in[1]", "tpg_video_format", c.format);
    slot.setPortStringParam("in[1]", "video_signal", c.signal);
    EXPECT_EQ(slot.getPortTpgWord("in[1]", "tpg_color"), c.word);
  }
  slot.setPortParam("in[1]", "tpg_video_format", 0x12345);
  // Only the low 16 bits of the format are used: option 0 turns 0x12345 into 0x2345. The other
  // options add their own bits above that, and the unknown option 9 behaves like option 1.
  const std::pair<int, uint32_t> options[] = {{0, 0x2345}, {1, 0x112345}, {2, 0x512345}, {3, 0x132345}, {9, 0x112345}};
  for (const auto& [option, word] : options) {
    slot.setPortParam("in[1]", "tpg_option", option);
    EXPECT_EQ(slot.getPortTpgWord("in[1]", "tpg_option"), word) << option;
  }
  EXPECT_EQ(slot.getPortTpgWord("in[3]", "tpg_option"), 0u);
}

TEST(ZorvixSlot, TimingReadingsSettleAfterThreeSteadyValues) {
  ZorvixSlot slot = hdSlot();
  // The first reading counts as settled, state 2. Readings close to the previous one then give 1,
  // 1 and on the third 2; jumps give 0, 0 and from the third on 3. After 1400 the values 1401,
  // 1402 and 1403 therefore lead through 1, 1 to 2, and a single jump to 1500 drops the state to
  // 0.
  const std::pair<int, int> readings[] = {{1000, 2}, {1003, 1}, {1005, 1}, {1002, 2}, {1100, 0},
                                          {1200, 0}, {1300, 3}, {1400, 3}, {1401, 1}, {1402, 1},
                                          {1403, 2}, {1500, 0}};
  for (const auto& [value, state] : readings) {
    EXPECT_EQ(slot.updateTimingReading("in[1]", "timing_line", value), state) << value;
  }
  EXPECT_EQ(slot.updateTimingReading("in[1]", "timing_pixel", 5), 2);  // a state of its own
}

// The ports are added out of order on purpose. The list puts outputs before inputs and A before B,
// whatever the order of the calls, and AUXC is not taken in. A second AUXA-out replaces the
// channel layout of the first instead of adding a port.
TEST(ZorvixSlot, AuxCardPortsKeepTheirOrder) {
  ZorvixSlot slot("slot1");
  slot.addAuxCardPorts("hdbnc", "AUXB-out", "sdi", 16, "ch", "audio");
  slot.addAuxCardPorts("hdbnc", "AUXA-in", "sdi", 16, "ch", "audio");
  slot.addAuxCardPorts("hdbnc", "AUXA-out", "sdi", 16, "ch", "audio");
  slot.addAuxCardPorts("hdbnc", "AUXB-in", "sdi", 16, "ch", "audio");
  slot.addAuxCardPorts("hdbnc", "AUXC-in", "sdi", 16, "ch", "audio");
  slot.addAuxCardPorts("hdbnc", "AUXA-out", "", 56, "ch", "audio");  // updated in place
  std::vector<std::string> ids;
  for (const auto& port : slot.auxPorts) ids.push_back(port.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"AUXA-out[1]", "AUXB-out[1]", "AUXA-in[1]", "AUXB-in[1]"}));
  EXPECT_TRUE(slot.auxPorts[0].sdiChannels.empty());
  EXPECT_EQ(slot.auxPorts[0].audioChannels.size(), 56u);

  // Removes the output and the input of the named card together and leaves the other card's ports
  // in order.
  slot.removeAuxPortPair("AUXA");
  ids.clear();
  for (const auto& port : slot.auxPorts) ids.push_back(port.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"AUXB-out[1]", "AUXB-in[1]"}));
  slot.clear();
  EXPECT_EQ(slot.boardType, "blank");
  EXPECT_TRUE(slot.auxPorts.empty());
}

TEST(ZorvixSlot, JsonRoundTripAndOldBoardTypeName) {
  ZorvixSlot slot = hdSlot();
  slot.boardType = "sfp-io";
  slot.addAuxCardPorts("sfp", "AUXA-in", "sdi", 16, "ch", "audio");
  slot.setPortParam("in[1]", "gearbox", 1);
  slot.setPortChannelParam("in[2]", "ch5", "gain", 12);
  CJSONPtr json(slot.toJSON());
  ZorvixSlot copy;
  ASSERT_EQ(copy.loadFromJSON(json.get()), 0);
  // Comparing the printed texts covers every written field at once. The first tree is still owned
  // by json, so it goes to jsonToString directly and not through printed.
  EXPECT_EQ(printed(copy.toJSON()), jsonToString(json.get()));
  EXPECT_EQ(copy.getPortParam("in[1]", "gearbox"), 1);
  EXPECT_EQ(copy.getPortChannelParam("in[2]", "ch5", "audio", "gain"), 12);

  // The older spelling of the board type is replaced on loading. The 7 among the ports is skipped,
  // and the missing software version keeps its default.
  CJSONPtr old = parseCJSONPtr(R"({"id":"slot5","boardtype":"hdbnc-io-myob","ports":[7,{"id":"in[1]"}]})");
  ZorvixSlot loaded;
  ASSERT_EQ(loaded.loadFromJSON(old.get()), 0);
  EXPECT_EQ(loaded.boardType, "hdbnc-io-miob");
  EXPECT_EQ(loaded.ports.size(), 1u);
  EXPECT_EQ(loaded.software, "1.0");
}

TEST(ZorvixSlot, PortsSummaryMarksWhatIsNotFound) {
  ZorvixSlot slot("slot1");
  slot.addPorts("hdbnc", "out", 2, "sdi", 2, "ch", "audio");
  // Both arguments count from 0, so (1, 1) selects out[2] and its ch2. With two ports, port 2 is
  // already out of range.
  EXPECT_EQ(printed(slot.portsToJSON(1, 1)),
            R"({"ports":[{"channels":[{"id":"ch2","category":"audio","gain":0}]}]})");
  EXPECT_EQ(printed(slot.portsToJSON(2, -1)), R"({"ports":[{"data":"NOT FOUND"}]})");
  // Port -1 selects all ports, and each one reports the missing channel for itself.
  EXPECT_EQ(printed(slot.portsToJSON(-1, 5)),
            R"({"ports":[{"channels":[{"data":"NOT FOUND"}]},{"channels":[{"data":"NOT FOUND"}]}]})");
  EXPECT_TRUE(slot.hasMultiChannelPorts());
  // With one audio channel left on each port, the slot no longer counts as multi-channel.
  slot.setAllPortsAudioChannels(1, "ch", "audio");
  EXPECT_FALSE(slot.hasMultiChannelPorts());
  slot.boardType = "ctrl-12ru";
  EXPECT_TRUE(slot.isControlOrPowerBoard());
}

TEST(JsonMemberName, SplitsTheFirstTwoParts) {
  CJSONPtr json = parseCJSONPtr(R"({"name":"slot3.port1.x","bad":"slot3","num":3})");
  // Only the first two parts are returned; the "x" after them is dropped.
  EXPECT_EQ(splitMemberName(json.get(), "name"), std::make_pair(std::string("slot3"), std::string("port1")));
  // A value without a dot, a value that is no string and a member name in the wrong case all end
  // in the same exception, so callers have one failure to handle.
  EXPECT_THROW(splitMemberName(json.get(), "bad"), std::out_of_range);
  EXPECT_THROW(splitMemberName(json.get(), "num"), std::out_of_range);
  EXPECT_THROW(splitMemberName(json.get(), "Name"), std::out_of_range);
}

}  // namespace
}  // namespace zorvix::boards
