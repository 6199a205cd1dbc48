// Strips without hardware: gain words, port masks, the processors' register
// words and setters, the stored and live JSON forms and single parameters.
#include <gtest/gtest.h>

#include "platform/testing/ScratchRoot.h"
#include "zorvixrouter/mixer/tests/MixerTestSupport.h"

using namespace zorvix::mixer;
using namespace zorvix::mixer::testing;
using zorvix::testkit::LogCapture;

namespace {

// Builds strips, buses and processors in memory, changes them through setters, JSON or single
// parameters, and compares the resulting register words and text with literals. The JSON tests run
// toJSON, print, parse and loadFromJSON in turn, so a strip can be compared with a copy rebuilt
// from its own text. Member order is part of that form, so keys walks the children in their stored
// order, and a null object gives an empty list that shows up as a mismatch. Each test builds its
// own strips, and those that check messages create a LogCapture before the load.
std::vector<std::string> keys(const cJSON* object) {
  std::vector<std::string> out;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, object) out.emplace_back(item->string);
  return out;
}

using Keys = std::vector<std::string>;

}  // namespace

// The side opposite the balance is scaled by 100 minus its amount and rounded to nearest: 241 at
// 50 gives 120.5, so 121 on the left, and 331 at -1 gives 327.69, so 328 on the right. Bit 15 is
// added after scaling, which is why a side at 0 still reads 0x8000 when muted.
TEST(MixerGainWords, BalanceTakesFromTheOtherSideAndMuteSetsBit15OnBoth) {
  struct Case {
    int fader, balance;
    bool mute;
    uint32_t left, right;
  } cases[] = {
      {241, -100, false, 241, 0},           {241, 50, false, 121, 241},
      {241, 100, false, 0, 241},            {241, 0, true, 0x8000 | 241, 0x8000 | 241},
      {241, -100, true, 0x8000 | 241, 0x8000}, {331, -1, false, 331, 328},
  };
  for (const Case& c : cases) {
    auto bus = outputStrip(nullptr, Channel::kAux, 2, {3, 4});
    auto send = addSend(nullptr, *bus, 1, {1, 2});
    send->setFader(c.fader);
    send->setBalance(c.balance);
    send->setMute(c.mute);
    EXPECT_EQ(send->stereoGainWords(), std::make_pair(c.left, c.right)) << c.fader << " " << c.balance;
    // The plain gain word carries fader and mute alone; balance enters only through the stereo
    // pair.
    EXPECT_EQ(send->gainWord(), uint32_t(c.fader) | (c.mute ? 0x8000u : 0u));
  }
  auto bus = outputStrip(nullptr, Channel::kMaster, 1, {1, 2});
  bus->setFader(100);
  // The argument forces bit 15 although the bus itself is not muted, so a caller can silence the
  // word without touching the stored state.
  EXPECT_EQ(bus->gainWord(true), 0x8000u | 100);
  // Setters clamp and report only a requested change.
  EXPECT_TRUE(bus->setFader(1000));
  EXPECT_EQ(bus->fader(), 331);
  // The comparison is with the stored value. After 1000 was cut to 331, asking for 331 is no
  // change.
  EXPECT_FALSE(bus->setFader(331));
  EXPECT_TRUE(bus->setBalance(-500));
  EXPECT_EQ(bus->balance(), -100);
  // Names are trimmed before they are judged: blanks alone are refused, and "Studio" equals the
  // stored name once the spaces around it are gone.
  EXPECT_FALSE(bus->setName("   "));
  EXPECT_TRUE(bus->setName("  Studio  "));
  EXPECT_EQ(bus->name(), "Studio");
  EXPECT_FALSE(bus->setName("Studio"));
}

// Ports count from 1 and each unit holds 32 of them. Port p is in unit (p - 1) / 32 at bit (p - 1)
// % 32, so 7 and 8 give bits 6 and 7, or 0xC0, while 33 starts unit 1 at bit 0.
TEST(MixerPorts, UnitMaskAndClipBitsComeFromThePortNumbers) {
  auto strip = inputStrip(nullptr, 4, {7, 8});
  EXPECT_EQ(strip->getPortNumbers(), (std::vector<int>{7, 8}));
  EXPECT_EQ(strip->unitIndex(), 0);
  EXPECT_EQ(strip->portMask(), 0xC0u);
  EXPECT_EQ(strip->eqClipWordIndex(), 0);
  EXPECT_EQ(strip->eqClipMask(1), 0u) << "the equaliser is off";
  EXPECT_EQ(strip->enabledPortMask("eq"), 0u);
  strip->equalizer()->setBoolParam("enable", true);
  // A clip word covers eight ports with four bits each, one per band. Ports 7 and 8 own bits
  // 24..27 and 28..31, so band 1 is bits 25 and 29, or 0x22000000. Ports 127 and 128 land in word
  // 126 / 8 = 15.
  EXPECT_EQ(strip->eqClipMask(1), 0x22000000u);
  EXPECT_EQ(strip->enabledPortMask("eq"), 0xC0u);
  // Each processor answers for its own enable flag, so turning the equaliser on leaves the gate's
  // mask at 0.
  EXPECT_EQ(strip->enabledPortMask("noisegate"), 0u);

  auto last = inputStrip(nullptr, 64, {127, 128});
  EXPECT_EQ(last->unitIndex(), 3);
  EXPECT_EQ(last->portMask(), 0xC0000000u);
  EXPECT_EQ(last->eqClipWordIndex(), 15);
  auto mono = inputStrip(nullptr, 33, {33});
  EXPECT_EQ(mono->unitIndex(), 1);
  EXPECT_EQ(mono->portMask(), 1u);

  // An empty name is skipped; a name without a bracketed number counts as 0.
  Channel odd(nullptr, Channel::kSend, 0, "x", 1, 1, 1, {"", "slot0.mixer-in.audio", "[5]", "a[ 12]b"});
  // Text has to stand before the bracket: "[5]" gives 0, while "a[ 12]b" gives 12 despite the
  // blank. The zeros then put the strip out of range, since ports start at 1.
  EXPECT_EQ(odd.getPortNumbers(), (std::vector<int>{0, 0, 12}));
  EXPECT_FALSE(odd.portsInRange());
}

TEST(MixerProcessorWords, PreprocessorServesAPairOfInputsPerWord) {
  auto stereo = inputStrip(nullptr, 1, {1, 2});
  Preprocessor& pre = *stereo->preprocessor();
  EXPECT_EQ(pre.registerWord({1, 2}), 0u);
  pre.setIntParam("preGain", -3);
  pre.setBoolParam("leftPhaseInvert", true);
  pre.setBoolParam("rightPhaseInvert", true);
  pre.setBoolParam("inputSum", true);
  // Each half-word holds one input, the left in the low half. The gain is 7-bit two's complement,
  // so -3 is 0x7D; bit 14 of each half is the phase flag, and bit 31 is the sum. That gives 0x407D
  // below and 0xC07D above.
  EXPECT_EQ(pre.registerWord({1, 2}), 0xC07D407Du);

  Preprocessor mono(nullptr, 5);
  EXPECT_TRUE(mono.setIntParam("preGain", 100));
  EXPECT_EQ(mono.getIntParam("preGain"), 40);
  mono.setBoolParam("leftPhaseInvert", true);
  mono.setBoolParam("inputSum", true);  // a single input has no sum
  // With one input the left phase flag serves whichever half the port occupies: odd port 5 takes
  // the low half, even port 6 the high one. The gain is the clamped 40, or 0x28.
  EXPECT_EQ(mono.registerWord({5}), 0x4028u);
  EXPECT_EQ(mono.registerWord({6}), 0x40280000u);
  // An unknown parameter name is refused by the setter.
  EXPECT_FALSE(mono.setIntParam("gain", 1));
}

TEST(MixerProcessorWords, DefaultGateAndCompressorWords) {
  NoiseGate gate(nullptr, 1);
  // The order of the seven words is part of the check, because the array is compared as a whole.
  EXPECT_EQ(gate.registerWords(), (std::array<uint32_t, 7>{87381, 8388, 7476, 174, 0xFF7778, 8, 174}));

  Compressor comp(nullptr, 1);
  EXPECT_EQ(comp.registerValue("peakAttackTime"), 0x1FFFFu);
  EXPECT_EQ(comp.registerValue("gainAttackTime"), 12966u);
  EXPECT_EQ(comp.registerValue("peakReleaseTime"), 5349u);
  EXPECT_EQ(comp.registerValue("gainReleaseTime"), 5349u);
  EXPECT_EQ(comp.registerValue("compression"), 0u);
  EXPECT_EQ(comp.registerValue("threshold"), 0u);
  // An unknown name reads as 0, the same as a real 0 such as the default threshold, so a misspelt
  // name does not show up as an error.
  EXPECT_EQ(comp.registerValue("other"), 0u);
  EXPECT_TRUE(comp.setIntParam("attack", 1));  // a requested change, clamped to the stored 2
  EXPECT_EQ(comp.getIntParam("attack"), 2);
  EXPECT_FALSE(comp.setIntParam("attack", 2));
  EXPECT_TRUE(comp.setIntParam("attack", 9999));
  // A longer attack gives a smaller word: 12966 at the lowest setting, 136 once 9999 has been
  // clamped to the highest.
  EXPECT_EQ(comp.registerValue("gainAttackTime"), 136u);
  comp.setDoubleParam("threshold", -12);
  comp.setDoubleParam("compression", 4);
  // The values are in steps of 2^-17. The threshold is a base-2 logarithm: -12 / 20 * log2(10) =
  // -1.99316, times 131072 is -261247, kept as two's complement. The compression is 1 - 1/4 =
  // 0.75, times 131072 = 98304.
  EXPECT_EQ(comp.registerValue("threshold"), uint32_t(-261247));
  EXPECT_EQ(comp.registerValue("compression"), 98304u);
  EXPECT_TRUE(comp.setDoubleParam("makeup", 30));
  EXPECT_EQ(comp.getDoubleParam("makeup"), 24);
}

TEST(MixerJson, EachStripKindHasItsMembersInOrderInBothForms) {
  auto input = inputStrip(nullptr, 3, {5, 6});
  // The argument picks the form: 1 for the stored one, 0 for the live one. The caller owns the
  // returned tree, so the smart pointer takes it at once.
  CJSONPtr stored(input->toJSON(1));
  EXPECT_EQ(keys(stored.get()), (Keys{"type", "id", "ports", "name", "eq", "noisegate", "complimiter", "preproc"}));
  EXPECT_EQ(keys(cJSON_GetObjectItem(stored.get(), "eq")), (Keys{"enable", "bands"}));
  EXPECT_EQ(keys(cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(stored.get(), "eq"), "bands"), 1)),
            (Keys{"id", "name", "gain", "frequency", "qvalue"}));
  EXPECT_EQ(keys(cJSON_GetObjectItem(stored.get(), "noisegate")),
            (Keys{"enable", "threshold", "attack", "release", "gainReduction"}));
  EXPECT_EQ(keys(cJSON_GetObjectItem(stored.get(), "complimiter")),
            (Keys{"enable", "threshold", "attack", "release", "compression", "makeup"}));
  EXPECT_EQ(keys(cJSON_GetObjectItem(stored.get(), "preproc")),
            (Keys{"preGain", "leftPhaseInvert", "rightPhaseInvert", "inputSum"}));
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(stored.get(), "ports")),
            R"(["slot0.mixer-in[5].audio.ch1","slot0.mixer-in[6].audio.ch1"])");
  // Band ids in the text count from 1, so index 2 carries id 3, whereas the band number in an oid
  // counts from 0.
  EXPECT_EQ(jsonToString(cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(stored.get(), "eq"), "bands"), 2)),
            R"({"id":3,"name":"Mid Shelf 2","gain":0,"frequency":1500,"qvalue":1.4})");

  // The live form drops "type" and adds the readings: meters and solo on the strip, "active" on
  // the gate, "gainReduction" and "clip" on the compressor, and "clip" on each band.
  CJSONPtr live(input->toJSON(0));
  EXPECT_EQ(keys(live.get()), (Keys{"id", "ports", "name", "eq", "noisegate", "complimiter", "preproc", "leftmeter",
                                    "rightmeter", "solo"}));
  EXPECT_EQ(keys(cJSON_GetObjectItem(live.get(), "noisegate")).back(), "active");
  EXPECT_EQ(keys(cJSON_GetObjectItem(live.get(), "complimiter")),
            (Keys{"enable", "threshold", "attack", "release", "compression", "makeup", "gainReduction", "clip"}));
  EXPECT_EQ(keys(cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(live.get(), "eq"), "bands"), 0)).back(),
            "clip");

  auto bus = outputStrip(nullptr, Channel::kMaster, 1, {1, 2});
  addSend(nullptr, *bus, 1, {1, 2});
  // Sends are stored inside their bus, under "inputs", and without a name. The text is compared
  // whole, so a change of member order or number format fails here too.
  EXPECT_EQ(print(bus->toJSON(1)),
            R"({"type":2,"id":1,"ports":["slot0.mixer-out[1].audio.ch1","slot0.mixer-out[2].audio.ch1"],)"
            R"("outputtype":1,"name":"Bus 1","fader":0,"mute":0,"inputs":[{"type":3,"id":1,)"
            R"("ports":["slot0.mixer-in[1].audio.ch1","slot0.mixer-in[2].audio.ch1"],)"
            R"("enable":1,"mute":0,"fader":0,"balance":0}]})");
  CJSONPtr busLive(bus->toJSON(0));
  EXPECT_EQ(keys(busLive.get()),
            (Keys{"id", "ports", "outputtype", "name", "fader", "mute", "inputs", "leftmeter", "rightmeter", "solo"}));
  EXPECT_EQ(keys(cJSON_GetArrayItem(cJSON_GetObjectItem(busLive.get(), "inputs"), 0)),
            (Keys{"id", "ports", "enable", "mute", "fader", "balance", "leftmeter", "rightmeter"}));
}

// Settings are moved off their defaults first; otherwise a member the loader ignored would still
// give equal text.
TEST(MixerJson, StoredFormsReloadToTheSameText) {
  auto input = inputStrip(nullptr, 3, {5, 6});
  input->setName("Vocals");
  input->equalizer()->setBoolParam("enable", true);
  input->equalizer()->setBand(2, 4.5, 2200, 2);
  input->noiseGate()->setDoubleParam("threshold", -30.5);
  input->noiseGate()->setIntParam("release", 300);
  input->compressor()->setBoolParam("enable", true);
  input->compressor()->setDoubleParam("compression", 3);
  input->preprocessor()->setIntParam("preGain", -12);
  input->preprocessor()->setBoolParam("rightPhaseInvert", true);
  input->setSolo(true);
  const std::string text = print(input->toJSON(1));
  // The copy starts with no name and no ports, so both must come from the text; the id 3 is given
  // to match the original's.
  Channel copy(nullptr, Channel::kInputStrip, 0, "", 3, -1, 1, {});
  CJSONPtr stored = parse(text);
  ASSERT_TRUE(copy.loadFromJSON(stored.get(), 1));
  EXPECT_EQ(print(copy.toJSON(1)), text);
  EXPECT_EQ(copy.getPortNumbers(), (std::vector<int>{5, 6}));

  auto bus = outputStrip(nullptr, Channel::kAux, 4, {7, 8});
  bus->setFader(200);
  bus->setMute(true);
  auto send = addSend(nullptr, *bus, 1, {5, 6});
  send->setFader(150);
  send->setBalance(-20);
  const std::string busText = print(bus->toJSON(1));
  Channel busCopy(nullptr, Channel::kOutputStrip, 0, "", 4, -1, 1, {});
  CJSONPtr busStored = parse(busText);
  ASSERT_TRUE(busCopy.loadFromJSON(busStored.get(), 1));
  EXPECT_EQ(print(busCopy.toJSON(1)), busText);
  ASSERT_EQ(busCopy.children().size(), 1u);
  // The stored send holds neither a bus number nor a name. The bus supplies its own id, 4, and the
  // name is made up during the load.
  EXPECT_EQ(busCopy.children()[0]->busNumber(), 4);
  EXPECT_EQ(busCopy.children()[0]->name(), "OutInput 1");
}

// Loading does not roll back. Only "inputSum" is missing, yet the members before it and the
// processors loaded earlier keep the new values, so after a false result the strip is a mixture
// and must not be taken as unchanged.
TEST(MixerJson, AMissingPreprocessorMemberFailsAfterTheOthersWereApplied) {
  LogCapture log;
  Channel strip(nullptr, Channel::kInputStrip, 0, "", 1, -1, 1, {});
  CJSONPtr stored = parse(R"({"ports":["slot0.mixer-in[1].audio.ch1"],"name":"Mic",
      "eq":{"bands":[]},"noisegate":{"enable":1,"attack":10,"release":50},
      "complimiter":{"enable":0,"threshold":-6,"attack":3,"release":40,"compression":2,"makeup":1},
      "preproc":{"preGain":-5,"leftPhaseInvert":1,"rightPhaseInvert":1}})");
  EXPECT_FALSE(strip.loadFromJSON(stored.get(), 1));
  EXPECT_TRUE(log.contains("Mixer Channel: Input preprocessor load failed"));
  EXPECT_EQ(strip.preprocessor()->getIntParam("preGain"), -5);
  EXPECT_TRUE(strip.preprocessor()->getBoolParam("leftPhaseInvert"));
  EXPECT_TRUE(strip.preprocessor()->getBoolParam("rightPhaseInvert"));
  EXPECT_EQ(strip.noiseGate()->getIntParam("attack"), 10);
  EXPECT_EQ(strip.compressor()->getDoubleParam("threshold"), -6);
}

// Processors load in the order equaliser, gate, compressor, preprocessor, and the first failure
// ends the load. Each failing case therefore holds valid members up to the one it is about. A
// missing "enable" is accepted, but a missing "bands" or an attack given as a string is not.
TEST(MixerJson, FlagsLoadOnlyFromTheNumberOneAndFailuresAreLogged) {
  struct Case {
    const char* text;
    bool loads;
    const char* logged;
  } cases[] = {
      {R"({"eq":{"enable":1,"bands":[]},"noisegate":{"enable":2,"attack":2,"release":5},
          "complimiter":{"enable":true,"threshold":0,"attack":2,"release":5,"compression":1,"makeup":0},
          "preproc":{"preGain":0,"leftPhaseInvert":1,"rightPhaseInvert":0,"inputSum":0}})",
       true, ""},
      {R"({"eq":{"enable":1}})", false, "Input EQ load failed"},
      {R"({"eq":{"bands":[]},"noisegate":{"enable":0,"attack":"2","release":5}})", false,
       "Input noise gate load failed"},
      {R"({"eq":{"bands":[]},"noisegate":{"enable":0,"attack":2,"release":5},"complimiter":{}})", false,
       "Input compressor load failed"},
      {R"({"ports":["slot0.mixer-in[129].audio.ch1"]})", false, "a port lies outside the mixer"},
      {R"({"ports":["slot0.mixer-in[0].audio.ch1"]})", false, "a port lies outside the mixer"},
  };
  for (const Case& c : cases) {
    // A capture per case keeps a message from an earlier case from satisfying this one.
    LogCapture log;
    Channel strip(nullptr, Channel::kInputStrip, 0, "", 1, -1, 1, {});
    CJSONPtr stored = parse(c.text);
    // A typing error in the literal would parse to null, so the test stops here rather than blame
    // the loader.
    ASSERT_TRUE(stored) << c.text;
    EXPECT_EQ(strip.loadFromJSON(stored.get(), 1), c.loads) << c.text;
    if (*c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << c.text;
    }
    if (c.loads) {
      EXPECT_TRUE(strip.equalizer()->enabled());
      EXPECT_FALSE(strip.noiseGate()->enabled()) << "2 is not a set flag";
      EXPECT_FALSE(strip.compressor()->enabled()) << "true is not the number 1";
      EXPECT_TRUE(strip.preprocessor()->getBoolParam("leftPhaseInvert"));
    }
  }
}

// Outputs end at 64 and inputs at 128, so 65 fails on the bus itself and 200 on its send. One send
// that fails to load fails the whole bus, and the message names the send's id, 7.
TEST(MixerJson, BusesAndSendsOutsideTheMixerLeaveTheBusOut) {
  struct Case {
    const char* text;
    const char* logged;
  } cases[] = {
      {R"({"ports":["slot0.mixer-out[65].audio.ch1"]})", "a port lies outside the mixer (type = 2"},
      {R"({"ports":["slot0.mixer-out[1].audio.ch1"],"inputs":[{"type":3,"id":7,"ports":["slot0.mixer-in[200].audio.ch1"]}]})",
       "Output load failed! ID = 7"},
      {R"({"inputs":[{"id":2}]})", "Output load failed 0"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Channel bus(nullptr, Channel::kOutputStrip, 0, "", 1, -1, 1, {});
    CJSONPtr stored = parse(c.text);
    EXPECT_FALSE(bus.loadFromJSON(stored.get(), 1)) << c.text;
    EXPECT_TRUE(log.contains(c.logged)) << c.text;
  }
  // A stored level beyond the fader's codes is kept to them.
  Channel bus(nullptr, Channel::kOutputStrip, 0, "", 1, -1, 1, {});
  CJSONPtr stored = parse(R"({"fader":40000,"mute":1,"solo":1})");
  ASSERT_TRUE(bus.loadFromJSON(stored.get(), 1));
  // Unclamped, 40000 is 0x9C40 and would reach into bit 15, the mute bit. The stored solo flag is
  // not taken over, and a bus without "ports" or "inputs" still loads.
  EXPECT_EQ(bus.gainWord(), 0x8000u | 331);
  EXPECT_FALSE(bus.solo());
}

// False means nothing was changed, whether the value was refused or equal to the current one. The
// stored text is taken before the calls and compared after them, which would also reveal a change
// made in spite of a false result.
TEST(MixerParams, InputStripsRefuseLevelsAndBadValuesChangeNothing) {
  auto strip = inputStrip(nullptr, 6, {11, 12});
  const std::vector<std::string> oid = {"params", "audiomixers", "0", "channelstrips", "5"};
  const std::string before = print(strip->toJSON(1));
  struct Case {
    const char* parameter;
    const char* item;
  } refused[] = {
      {"fader", R"({"data":100})"},
      {"balance", R"({"data":-50})"},
      {"mute", R"({"data":true})"},
      {"name", R"({"data":5})"},
      {"name", R"({"data":"  "})"},
      {"complimiter.attack", R"({"data":"10"})"},
      {"complimiter.unknown", R"({"data":1})"},
      {"noisegate.enable", R"({"data":"on"})"},
      {"complimiter", R"({"data":1})"},
      {"preproc.preGain", R"({"data":3})"},
      {"eq.gain", R"({"data":3})"},  // no band in the oid
      {"eq.shape", R"({"data":3})"},
      {"noisegate.attack", R"({"data":2})"},  // unchanged
  };
  for (const Case& c : refused) {
    CJSONPtr item = parse(c.item);
    EXPECT_FALSE(strip->handleParam(item.get(), oid, c.parameter, 1, nullptr)) << c.parameter << " " << c.item;
  }
  // The band has to be a number from 0 to 3; a text such as "x9" must not be read as some band.
  for (const char* band : {"-1", "4", "x9"}) {
    std::vector<std::string> parts = {"params", "audiomixers", "0", "channelstrips", "5", "eq", "bands", band};
    CJSONPtr item = parse(R"({"data":3})");
    EXPECT_FALSE(strip->handleParam(item.get(), parts, "eq.gain", 1, nullptr)) << band;
  }
  EXPECT_EQ(print(strip->toJSON(1)), before);

  // The member named like the key comes before "data"; the band from part 7.
  std::vector<std::string> band2 = {"params", "audiomixers", "0", "channelstrips", "5", "eq", "bands", "2"};
  CJSONPtr gain = parse(R"({"gain":-4.5,"data":9})");
  EXPECT_TRUE(strip->handleParam(gain.get(), band2, "eq.gain", 1, nullptr));
  EXPECT_EQ(strip->equalizer()->band(2).gain, -4.5);
  EXPECT_FALSE(strip->handleParam(gain.get(), band2, "eq.gain", 1, nullptr));
  // The value may also stand under the full parameter name, and the enable flag belongs to the
  // whole equaliser, so the band in the oid plays no part.
  CJSONPtr enable = parse(R"({"eq.enable":1})");
  EXPECT_TRUE(strip->handleParam(enable.get(), band2, "eq.enable", 1, nullptr));
  EXPECT_TRUE(strip->equalizer()->enabled());
  CJSONPtr name = parse(R"({"name":"Guitar"})");
  EXPECT_TRUE(strip->handleParam(name.get(), oid, "name", 1, nullptr));
  EXPECT_EQ(strip->name(), "Guitar");
}

// Positions in an oid count from 0: strip 3 of mixer 2 becomes channelstrips.2 under
// audiomixers.1.
TEST(MixerStatus, PollerBodiesNameTheStripByPosition) {
  auto strip = inputStrip(nullptr, 3, {5, 6}, 2);
  strip->noiseGate()->setActive(true);
  EXPECT_EQ(print(strip->noiseGateStatusJSON("active")),
            R"({"deviceMixer":{"oid":"params.audiomixers.1.channelstrips.2.noisegate.active","oidParam":"active",)"
            R"("parameter":"noisegate.active","data":1}})");
  EXPECT_EQ(print(strip->compressorStatusJSON("clip")),
            R"({"deviceMixer":{"oid":"params.audiomixers.1.channelstrips.2.complimiter.clip","oidParam":"clip",)"
            R"("parameter":"complimiter.clip","data":0}})");
  EXPECT_TRUE(strip->equalizer()->setBandClip(3, true));
  // The setter reports only a change of state, so a clip that lasts can be announced once instead
  // of at every poll.
  EXPECT_FALSE(strip->equalizer()->setBandClip(3, true));
  // "parameter" leaves the band out, so a receiver has to take it from the oid.
  EXPECT_EQ(print(strip->eqBandStatusJSON("clip", 3)),
            R"({"deviceMixer":{"oid":"params.audiomixers.1.channelstrips.2.eq.bands.3.clip","oidParam":"clip",)"
            R"("parameter":"eq.clip","data":1}})");
}
