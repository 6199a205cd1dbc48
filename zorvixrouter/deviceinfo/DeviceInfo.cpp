/*
 * Carries the frame description between its JSON file, the attached frame and the callers that
 * query or change it. A load replaces the lists found in the file, fills the gaps with defaults,
 * repairs entries, and then hands the IP and mixer settings to their owners; a save gathers those
 * settings first and the rest under the description lock. The frame has to be attached before a
 * load, because board members and IP settings are passed on through it. Much of the remainder is
 * thin accessors that take the lock and forward to the port tables or return a copy.
 */
#include "zorvixrouter/deviceinfo/DeviceInfo.h"

#include <cstdio>

#include "platform/Log.h"
#include "zorvixrouter/deviceinfo/AuxCardTypes.h"
#include "zorvixrouter/deviceinfo/GearboxGroups.h"
#include "zorvixrouter/deviceinfo/RecordJson.h"
#include "zorvixrouter/deviceinfo/VideoFormatTables.h"

namespace zorvix::deviceinfo {

namespace {

// No frame has lists anywhere near this long; a file that does was damaged
// or forged, and reading it whole would only cost memory and save time.
constexpr int kMaxListEntries = 1024;
// Applies to writing alone: a load takes up to 1024 references, but with 20 held the file gets the
// first 16, so the next load sees 16.
constexpr std::size_t kMaxSlotReferencesWritten = 16;

// The array member `key`, or null (logged when present with another type).
const cJSON* arrayMember(const cJSON* object, const char* key) {
  // A missing key returns null without a log line, since callers treat absence as normal and keep
  // or rebuild what they have.
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  if (!item) return nullptr;
  if (!cJSON_IsArray(item)) {
    zlog(LOG_WARNING, "deviceInfo: \"%s\" is not an array, ignored", key);
    return nullptr;
  }
  return item;
}

// Every element read as a Record, up to the list limit.
template <typename Record>
std::vector<Record> readList(const cJSON* array, const char* key) {
  // The result holds one record per element read, so positions in the list match positions in the
  // file.
  std::vector<Record> list;
  int count = 0;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, array) {
    // The count goes up before the test, so 1024 entries are kept and the 1025th ends the loop
    // with one warning rather than one per surplus entry.
    if (++count > kMaxListEntries) {
      zlog(LOG_WARNING, "deviceInfo: \"%s\" holds more than %d entries, the rest ignored", key, kMaxListEntries);
      break;
    }
    Record record;
    // The result is not looked at: an element the record cannot read still takes its place as a
    // record, which keeps the later entries at their positions.
    record.loadFromJSON(element);
    list.push_back(std::move(record));
  }
  return list;
}


}  // namespace

// The callback given to the port tables looks at frame_ each time it runs, so it answers "no
// board" until attachFrame has been called and follows the real frame afterwards. It must not run
// while the tables are being constructed, because frame_ is declared after tables_ and is not
// initialised by then.
DeviceInfo::DeviceInfo(const std::string& path, router::ZorvixFrameControlInterface* frameControl,
                       DeviceInfoOwner* owner)
    : AbstractJSONTopLevelContainer(path),
      tables_(boards::SlotNameTable(), [this](int number) { return frame_ && frame_->hasBoard(number); }),
      frameControl_(frameControl),
      owner_(owner) {}

// The frame, frame control and owner are plain pointers and are not deleted here; the mixer is
// shared, so this gives up one reference to it.
DeviceInfo::~DeviceInfo() = default;

// ---- the frame and the owner ----------------------------------------------------

void DeviceInfo::attachFrame(DescriptionFrame* frame) {
  // A null frame is ignored and does not use up the one attachment.
  if (!frame) return;
  // The mixer is fetched before the lock is taken, so the frame is free to use its own locks for
  // this call.
  std::shared_ptr<DescriptionMixer> mixer = frame->mixer();
  auto guard = lock();
  // The first frame wins; a second call changes nothing, which lets toJSON and loadFromJSON use
  // the pointer after they have released the lock.
  if (frame_) return;
  frame_ = frame;
  mixer_ = std::move(mixer);
  boards::SlotNameTable names;
  frame->fillNameTables(names, fanNames_);
  // Slot ids are turned into board numbers through these names, so they have to be in place before
  // a load looks up the boards of its slots.
  tables_.setSlotNames(std::move(names));
  buildPortTables();
}

DescriptionFrame* DeviceInfo::getFrame() const {
  auto guard = lock();
  return frame_;
}

void DeviceInfo::scheduleSave() {
  if (owner_) owner_->scheduleSave();
}

bool DeviceInfo::isFiveRu() const { return frameControl_ && frameControl_->frameId() == router::kFR5; }

int DeviceInfo::frameId() const { return frameControl_ ? frameControl_->frameId() : router::kFrameUnknown; }

// The lock is recursive, so `f` may call other members of this object on the same thread. It must
// not call save or load, which take the save lock first.
void DeviceInfo::withTables(const std::function<void(PortTables&)>& f) {
  auto guard = lock();
  f(tables_);
}

// ---- the file -----------------------------------------------------------------

cJSON* DeviceInfo::syncsToJSON() const {
  // Description lock first, reference lock second; taking them the other way round elsewhere could
  // deadlock against this.
  auto guard = lock();
  std::lock_guard<std::mutex> references(referenceMutex_);
  return json::listToJSON(syncs_);
}

cJSON* DeviceInfo::triggersToJSON() const {
  auto guard = lock();
  std::lock_guard<std::mutex> triggers(triggerMutex_);
  return json::listToJSON(triggers_);
}

// The order of the calls is the order of the members in the file. The nested syncsToJSON and
// triggersToJSON take the description lock again, which works because it is recursive.
void DeviceInfo::addFrameAndSlotMembers(cJSON* object) const {
  json::addText(object, "type", type_);
  json::addText(object, "firmware", firmware_);
  json::addText(object, "panel_type", panelType_);
  json::addI32(object, "fan_speed_percent", fanSpeedPercent_);
  json::addI32(object, "default_ref_std", defaultRefStd_);
  cJSON_AddItemToObject(object, "ref", syncsToJSON());
  cJSON_AddItemToObject(object, "triggers", triggersToJSON());
  cJSON_AddItemToObject(object, "usb", json::listToJSON(usb_));
  cJSON_AddItemToObject(object, "psu", json::listToJSON(psus_));
  cJSON_AddItemToObject(object, "fans", json::listToJSON(fans_));
  cJSON_AddItemToObject(object, "alarms", json::listToJSON(alarms_));
  cJSON_AddItemToObject(object, "auxinfo", json::listToJSON(tables_.aux.slots));
  cJSON* slots = cJSON_CreateArray();
  for (const boards::ZorvixSlot& slot : tables_.slots) {
    cJSON* item = slot.toJSON();
    if (!item) continue;
    // A slot's own record does not hold the board's settings. The board adds them to the slot's
    // object, provided the id maps to a number of 1 or more and a board is present there.
    const int number = tables_.slotNames().findSlotIndex(slot.id);
    if (frame_ && number >= 1 && frame_->hasBoard(number)) frame_->addBoardMember(number, item);
    cJSON_AddItemToArray(slots, item);
  }
  cJSON_AddItemToObject(object, "slots", slots);
  cJSON_AddItemToObject(object, "auxaudiosizes", json::listToJSON(tables_.aux.audioSizes));
  cJSON_AddItemToObject(object, "sfpports", json::listToJSON(tables_.sfpInfo));
}

cJSON* DeviceInfo::toJSON() const {
  // The frame's and the mixer's own settings are theirs: read before the
  // description lock so that neither waits on the other.
  DescriptionFrame* frame = getFrame();
  std::shared_ptr<DescriptionMixer> mixer;
  {
    // Copying the shared pointer keeps the mixer alive while it is used below without the lock.
    auto guard = lock();
    mixer = mixer_;
  }
  // These trees belong to this function until they are added to the object further down, so an
  // early return in between would have to delete them.
  cJSON* pluffnet = frame ? frame->ipSettings("pluffnet") : nullptr;
  cJSON* pluffsystem = frame ? frame->ipSystemSettings() : nullptr;
  cJSON* pluffptp = frame ? frame->systemPtpSettings() : nullptr;
  cJSON* pluffportptp = frame ? frame->ipSettings("pluffportptp") : nullptr;
  cJSON* strips = mixer ? mixer->channelStripsToJSON(1) : nullptr;

  // From here on the description is read in one hold of the lock, so its lists agree with each
  // other; the settings fetched above may be slightly older.
  auto guard = lock();
  cJSON* object = cJSON_CreateObject();
  addFrameAndSlotMembers(object);
  cJSON* references = cJSON_CreateArray();
  for (std::size_t i = 0; i < tables_.slotReferences.size() && i < kMaxSlotReferencesWritten; ++i) {
    cJSON_AddItemToArray(references, cJSON_CreateNumber(tables_.slotReferences[i]));
  }
  cJSON_AddItemToObject(object, "slotReferences", references);
  cJSON_AddItemToObject(object, "pluffnet", json::orEmptyArray(pluffnet));
  cJSON_AddItemToObject(object, "pluffsystem", json::orEmptyObject(pluffsystem));
  cJSON_AddItemToObject(object, "pluffptp", json::orEmptyObject(pluffptp));
  cJSON_AddItemToObject(object, "pluffportptp", json::orEmptyArray(pluffportptp));
  // Written for readers of the file; loadFromJSON does not take "hvki" back, nor "type",
  // "firmware" and "panel_type".
  cJSON* hvki = cJSON_CreateArray();
  cJSON_AddItemToArray(hvki, hvki_.first.toJSON());
  cJSON_AddItemToArray(hvki, hvki_.second.toJSON());
  cJSON_AddItemToObject(object, "hvki", hvki);
  // Left out when there is no mixer tree; a later load that finds no "deviceMixer" builds the
  // partitions afresh.
  if (strips) cJSON_AddItemToObject(object, "deviceMixer", strips);
  return object;
}

int DeviceInfo::save(const std::string& path, bool keepOld) {
  // Taken before the description lock that toJSON needs. A caller already holding the description
  // lock would reverse that order and could deadlock with another save, and a save started from
  // within a save or load would block on itself.
  std::lock_guard<std::mutex> saving(saveMutex_);
  CJSONPtr root(cJSON_CreateObject());
  cJSON* content = toJSON();  // under the description lock, released on return
  double fileVersion;
  {
    auto guard = lock();
    fileVersion = version;
  }
  cJSON_AddNumberToObject(root.get(), "version", fileVersion);
  // The root takes over the content, so its smart pointer frees the whole tree once the file is
  // written.
  cJSON_AddItemToObject(root.get(), getObjectName().c_str(), content);
  // Just the save lock is held here, so a slow disk delays other saves and loads but not the
  // getters and setters.
  return writeFile(path, root.get(), keepOld);
}

int DeviceInfo::load() {
  // The same lock as in save, so this object does not read the file while it is writing it.
  std::lock_guard<std::mutex> saving(saveMutex_);
  return AbstractJSONTopLevelContainer::load();
}

// Works member by member: a list that is absent or of the wrong type keeps its present content,
// except for the audio sizes and SFP ports, which go back to their defaults. Values changed before
// a bad member stay changed, as there is no rollback.
int DeviceInfo::loadFromJSON(const cJSON* item) {
  if (!cJSON_IsObject(item)) {
    // Nothing of the frame is in it: the owner builds the description from
    // the hardware instead of running on an empty one.
    zlog(LOG_ERR, "deviceInfo: the description is not a JSON object");
    return -1;
  }
  const cJSON* portPtp = nullptr;
  const cJSON* systemPtp = nullptr;
  const cJSON* mixerObject = nullptr;
  DescriptionFrame* frame = nullptr;
  std::shared_ptr<DescriptionMixer> mixer;
  {
    auto guard = lock();
    int32_t percent = fanSpeedPercent_;
    // Values from 40 to 100 are kept, limits included; 30 or 120 becomes 65. A file without the
    // member leaves the present speed alone.
    if (json::readI32(item, "fan_speed_percent", percent)) fanSpeedPercent_ = percent < 40 || percent > 100 ? 65 : percent;
    json::readI32(item, "default_ref_std", defaultRefStd_);

    if (const cJSON* refs = arrayMember(item, "ref")) {
      std::vector<Sync> list = readList<Sync>(refs, "ref");
      // A 5-RU frame has two references, so a file that lists one gets the second from the
      // hardware. An empty list stays empty. isFiveRu is true only with a frame control present,
      // so the pointer needs no further test.
      if (isFiveRu() && list.size() == 1) {
        Sync second;
        second.state = static_cast<uint32_t>(frameControl_->getRef2State());
        second.format = frameControl_->getRef2Format();
        list.push_back(second);
      }
      // The list is parsed and completed first, so the reference lock covers nothing longer than
      // the move.
      std::lock_guard<std::mutex> references(referenceMutex_);
      syncs_ = std::move(list);
    }
    if (const cJSON* triggers = arrayMember(item, "triggers")) {
      std::vector<Trigger> list = readList<Trigger>(triggers, "triggers");
      std::lock_guard<std::mutex> lockTriggers(triggerMutex_);
      triggers_ = std::move(list);
    }
    if (const cJSON* list = arrayMember(item, "usb")) usb_ = readList<USB>(list, "usb");
    if (const cJSON* list = arrayMember(item, "psu")) psus_ = readList<PSU>(list, "psu");
    if (const cJSON* list = arrayMember(item, "fans")) fans_ = readList<Fan>(list, "fans");
    if (const cJSON* list = arrayMember(item, "alarms")) {
      alarms_ = readList<Alarm>(list, "alarms");
      // Runs only when the file had an "alarms" array; otherwise the present alarms stay as they
      // are.
      normaliseAlarms();
    }
    if (const cJSON* list = arrayMember(item, "auxinfo")) tables_.aux.slots = readList<AUXInfoSlot>(list, "auxinfo");

    if (const cJSON* slots = arrayMember(item, "slots")) {
      // Cleared before reading, so an empty "slots" array leaves no slots, while a missing one
      // keeps the old records.
      tables_.slots.clear();
      int count = 0;
      const cJSON* element = nullptr;
      cJSON_ArrayForEach(element, slots) {
        if (++count > kMaxListEntries) {
          zlog(LOG_WARNING, "deviceInfo: \"slots\" holds more than %d entries, the rest ignored", kMaxListEntries);
          break;
        }
        boards::ZorvixSlot slot;
        // A skipped entry still counts towards the limit, and the slots after it move up one
        // position.
        if (slot.loadFromJSON(element) != 0) {
          zlog(LOG_WARNING, "deviceInfo: a slot entry is not an object, skipped");
          continue;
        }
        const int number = tables_.slotNames().findSlotIndex(slot.id);
        // The board picks its own members out of the same slot element, mirroring addBoardMember
        // on the way out. Without an attached frame those members are passed over.
        if (frame_ && number >= 1 && frame_->hasBoard(number)) frame_->readBoardMember(number, element);
        tables_.slots.push_back(std::move(slot));
      }
    }
    if (const cJSON* list = arrayMember(item, "auxaudiosizes")) {
      tables_.aux.audioSizes = readList<AudioInfo>(list, "auxaudiosizes");
    } else {
      tables_.resetAudioInfo();
    }
    if (const cJSON* list = arrayMember(item, "sfpports")) {
      tables_.sfpInfo = readList<SFPInfo>(list, "sfpports");
    } else {
      tables_.resetSfpInfo();
    }
    // Has to follow the "auxinfo", audio size and SFP steps, because it corrects the AUX cards and
    // SFP entries and writes changed card types into the audio sizes.
    normaliseAuxAndSfp();

    if (const cJSON* list = arrayMember(item, "slotReferences")) {
      tables_.slotReferences.clear();
      const cJSON* element = nullptr;
      cJSON_ArrayForEach(element, list) {
        if (static_cast<int>(tables_.slotReferences.size()) >= kMaxListEntries) break;
        // An entry that is not a number becomes 0 instead of being dropped, so the others keep
        // their positions: [1, "x", 2] is read as 1, 0, 2.
        tables_.slotReferences.push_back(cJSON_IsNumber(element) ? element->valueint : 0);
      }
    }
    // Covers an empty array in the file as well as a missing one when nothing was held before.
    if (tables_.slotReferences.empty()) tables_.resetSlotReferences();

    // These pointers borrow from `item`, which the caller keeps alive for the whole call, so they
    // can still be used after the lock is released.
    portPtp = arrayMember(item, "pluffportptp");
    systemPtp = cJSON_GetObjectItemCaseSensitive(item, "pluffptp");
    mixerObject = cJSON_GetObjectItemCaseSensitive(item, "deviceMixer");
    frame = frame_;
    mixer = mixer_;
  }
  // The IP boards and the mixer keep their own settings: handed over without
  // the description lock.
  if (frame && portPtp) frame->applyIpSettings("pluffportptp", portPtp);
  if (frame && cJSON_IsObject(systemPtp)) frame->applySystemPtp(systemPtp);
  // Partitions are built new when the file has no "deviceMixer" or when the mixer does not accept
  // it; without a mixer neither happens.
  if (mixer && !(mixerObject && mixer->loadPartitions(mixerObject))) mixer->buildPartitions(1);
  return 0;
}

// The caller holds the description lock. A file with a single alarm of type 3 ends as 14, 17, 3
// and nine entries of type 0, twelve in all. An empty list becomes twelve entries of type 0, and a
// list longer than twelve is not cut.
void DeviceInfo::normaliseAlarms() {
  // Position 0 is always "System Error (readonly)" and position 1 "Storage
  // Space" once the file held any alarm; an empty list gets neither.
  if (!alarms_.empty() && alarms_[0].type != 14) alarms_.insert(alarms_.begin(), Alarm(14, 2, 0));
  // The size test comes first because a list of one entry has no position 1 to read. A list
  // holding just type 17 has had 14 put before it by now, so its 17 already sits in the right
  // place.
  if (!alarms_.empty() && !(alarms_.size() > 1 && alarms_[1].type == 17)) {
    alarms_.insert(alarms_.begin() + 1, Alarm(17, 2, 0));
  }
  while (alarms_.size() < 12) alarms_.push_back(Alarm(0, 2, 0));
}

// Brings card and SFP types from the file to the spelling the rest of the code uses. The caller
// holds the description lock.
void DeviceInfo::normaliseAuxAndSfp() {
  // Appended to the slot id to form the id of an audio size entry: card 0 of "slot3" is
  // "slot3.AUXA", card 1 is "slot3.AUXB".
  static const char* const kCardIds[2] = {".AUXA", ".AUXB"};
  for (AUXInfoSlot& slot : tables_.aux.slots) {
    for (int card = 0; card < 2; ++card) {
      AUXInfo* info = slot.card(card);
      if (!info || info->configuredType == "None") continue;
      // "Use Detect" is turned into "None" rather than passed to normalizeAuxType.
      const std::string type =
          info->configuredType == "Use Detect" ? std::string("None") : AuxCardTypes::normalizeAuxType(info->configuredType);
      // The audio size entry is touched only when the card's type really changed, so a file that
      // already has the normal spelling leaves it as loaded.
      if (info->setConfiguredType(type)) tables_.aux.setAudioInfoConfig(slot.id + kCardIds[card], type);
    }
  }
  for (SFPInfo& sfp : tables_.sfpInfo) sfp.setConfig(AuxCardTypes::normalizeAuxType(sfp.configsfp));
}

// ---- plain values -------------------------------------------------------------

std::string DeviceInfo::getType() const {
  auto guard = lock();
  return type_;
}

void DeviceInfo::setFirmware(const std::string& text) {
  auto guard = lock();
  firmware_ = text;
}

int32_t DeviceInfo::getFanSpeedPercent() const {
  auto guard = lock();
  return fanSpeedPercent_;
}

// Stores the value unchecked, unlike the load: a speed of 30 set here is saved as 30 but comes
// back as 65, so callers should stay within 40 to 100.
void DeviceInfo::setFanSpeedPercent(int32_t percent) {
  auto guard = lock();
  fanSpeedPercent_ = percent;
}

int32_t DeviceInfo::getDefaultRefStd() const {
  auto guard = lock();
  return defaultRefStd_;
}

void DeviceInfo::setDefaultRefStd(int32_t value) {
  auto guard = lock();
  defaultRefStd_ = value;
}

void DeviceInfo::setControllerTemperature(int32_t t) {
  auto guard = lock();
  controllerTemperature_ = t;
}

void DeviceInfo::setSlotTemperature(int slotIndex, int32_t t) {
  auto guard = lock();
  // The list has 16 entries, so indexes 0 to 15 are stored and others are dropped. The sign is
  // tested before the cast, which would turn -1 into a huge number.
  if (slotIndex >= 0 && static_cast<std::size_t>(slotIndex) < slotTemperatures_.size()) slotTemperatures_[slotIndex] = t;
}

int32_t DeviceInfo::getSlotTemperature(int slotIndex) const {
  auto guard = lock();
  // A result of 0 can mean a reading of 0, no reading yet or an index outside the list.
  return slotIndex >= 0 && static_cast<std::size_t>(slotIndex) < slotTemperatures_.size() ? slotTemperatures_[slotIndex]
                                                                                         : 0;
}

void DeviceInfo::setHeadFormat(const std::string& head, int32_t code) {
  auto guard = lock();
  headFormats_[head] = code;
}

int32_t DeviceInfo::getHeadFormat(const std::string& head) const {
  auto guard = lock();
  // Uses find so that asking for an unknown head does not add an entry to the map.
  const auto it = headFormats_.find(head);
  return it == headFormats_.end() ? 0 : it->second;
}

std::vector<Sync> DeviceInfo::getSyncs() const {
  auto guard = lock();
  std::lock_guard<std::mutex> references(referenceMutex_);
  // The copy is complete before the two locks are released, since local guards are destroyed after
  // the return value is built.
  return syncs_;
}

std::vector<Trigger> DeviceInfo::getTriggers() const {
  auto guard = lock();
  std::lock_guard<std::mutex> triggers(triggerMutex_);
  return triggers_;
}

std::vector<USB> DeviceInfo::getUsb() const {
  auto guard = lock();
  return usb_;
}

std::vector<PSU> DeviceInfo::getPsus() const {
  auto guard = lock();
  return psus_;
}

std::vector<Fan> DeviceInfo::getFans() const {
  auto guard = lock();
  return fans_;
}

std::vector<Alarm> DeviceInfo::getAlarms() const {
  auto guard = lock();
  return alarms_;
}

// Changes to the returned slots do not reach the description; use withTables to alter the records
// themselves.
std::vector<boards::ZorvixSlot> DeviceInfo::getSlots() const {
  auto guard = lock();
  return tables_.slots;
}

std::vector<AUXInfoSlot> DeviceInfo::getAuxInfo() const {
  auto guard = lock();
  return tables_.aux.slots;
}

std::vector<AudioInfo> DeviceInfo::getAudioInfo() const {
  auto guard = lock();
  return tables_.aux.audioSizes;
}

std::vector<SFPInfo> DeviceInfo::getSfpInfo() const {
  auto guard = lock();
  return tables_.sfpInfo;
}

std::vector<int32_t> DeviceInfo::getSlotReferences() const {
  auto guard = lock();
  return tables_.slotReferences;
}

DeviceInfo::HvkiPair DeviceInfo::getHvkiDetails() const {
  auto guard = lock();
  return hvki_;
}

// ---- port tables ---------------------------------------------------------------

void DeviceInfo::buildSlotPorts(boards::ZorvixSlot& slot) const {
  // The lock in this and the forwarders below keeps callers from seeing the tables halfway through
  // a load, which clears and refills the slots in a single hold.
  auto guard = lock();
  tables_.buildSlotPorts(slot);
}

bool DeviceInfo::updatePortTables(bool force) {
  auto guard = lock();
  return tables_.updatePortTables(force);
}

void DeviceInfo::resetSfpInfo() {
  auto guard = lock();
  tables_.resetSfpInfo();
}

void DeviceInfo::resetAudioInfo() {
  auto guard = lock();
  tables_.resetAudioInfo();
}

void DeviceInfo::resetSlotReferences() {
  auto guard = lock();
  tables_.resetSlotReferences();
}

int32_t DeviceInfo::getSlotReference(const std::string& slot) const {
  auto guard = lock();
  return tables_.getSlotReference(slot);
}

uint32_t DeviceInfo::getSlotReferenceMask(int slotIndex) const {
  auto guard = lock();
  return tables_.getSlotReferenceMask(slotIndex);
}

// Needs no lock because the groups are a fixed table. The namespace is spelled out because the
// bare name would find this member and call itself without end.
std::vector<int> DeviceInfo::getPortGroup(int port) const { return deviceinfo::getPortGroup(port); }

bool DeviceInfo::applyPortParamToGroup(const std::string& slot, const std::string& portRef, const std::string& key,
                                       int value, int& changedGroup, std::string& changedKind) {
  char kind[64] = {};
  int number = 0;
  // "in[3]" gives the kind "in" and the number 3; "in" alone fills one field and is refused. The
  // width of 63 leaves room in the buffer for the closing zero. The count does not depend on the
  // final bracket.
  if (std::sscanf(portRef.c_str(), "%63[^[][%d]", kind, &number) != 2) return false;
  const std::string base = kind;
  if (base != "in" && base != "out") return false;
  auto guard = lock();
  boards::ZorvixSlot* record = tables_.findSlot(slot);
  if (!record) return false;
  bool changed = false;
  // Goes through the whole group even after a change, so that all its ports end with the same
  // value. A port without a group gives an empty list, and the call returns false.
  for (int member : deviceinfo::getPortGroup(number)) {
    if (record->setPortParam(base + "[" + std::to_string(member) + "]", key, value)) changed = true;
  }
  if (changed) {
    // The two outputs are written on a change only; after a false result they still hold whatever
    // the caller put in them.
    changedGroup = getPortGroupNumber(number);
    changedKind = base;
  }
  return changed;
}

VideoFormatInfo DeviceInfo::getVideoFormatInfo(int n) const {
  // Goes from the reference's format code to its name and from the name to the line structure.
  // syncFormat does its own locking, so none is taken here.
  return getFormatGeometry(getReferenceFormatName(syncFormat(n)));
}

VideoFormatInfo DeviceInfo::getPortVideoFormat(const std::string& slot, const std::string& port) const {
  auto guard = lock();
  return tables_.getPortVideoFormat(slot, port);
}

bool DeviceInfo::setPortVideoFormat(const std::string& slot, const std::string& port, const std::string& key,
                                    uint32_t code) {
  auto guard = lock();
  return tables_.setPortVideoFormat(slot, port, key, code);
}

bool DeviceInfo::applyPortParam(const std::string& slot, const std::string& port, const std::string& channel,
                                const std::string& key, int value) {
  auto guard = lock();
  return tables_.applyPortParam(slot, port, channel, key, value);
}

int DeviceInfo::getAudioDelayPorts(const std::string& slot, std::vector<std::string>& names) const {
  auto guard = lock();
  return tables_.getAudioDelayPorts(slot, names);
}

void DeviceInfo::setSlotSoftware(const std::string& slot, const std::string& text) {
  auto guard = lock();
  tables_.setSlotSoftware(slot, text);
}

std::string DeviceInfo::getPortChannelParam(const std::string& slot, const std::string& port,
                                            const std::string& channel, const std::string& group,
                                            const std::string& key) const {
  auto guard = lock();
  return tables_.getPortChannelParam(slot, port, channel, group, key);
}

uint32_t DeviceInfo::getChannelPairWord(const std::string& slot, const std::string& port,
                                        const std::string& channel) const {
  auto guard = lock();
  return tables_.getChannelPairWord(slot, port, channel);
}

uint32_t DeviceInfo::getChannelGroupWord(const std::string& slot, const std::string& port,
                                         const std::string& channel) const {
  auto guard = lock();
  return tables_.getChannelGroupWord(slot, port, channel);
}

int DeviceInfo::getChannelValue(const std::string& slot, const std::string& port, int n) const {
  auto guard = lock();
  const boards::ZorvixSlot* record = tables_.findSlot(slot);
  // An unknown slot and a channel without delay both read 0, so a caller that must tell them apart
  // has to look the slot up first.
  return record ? record->getPortChannelDelay(port, n) : 0;
}

int DeviceInfo::getChannelList(const std::string& slot, const std::string& port, std::vector<int>& delays,
                               std::string& type) const {
  auto guard = lock();
  return tables_.getChannelList(slot, port, delays, type);
}

uint32_t DeviceInfo::getPortTpgParam(const std::string& slot, const std::string& port, const std::string& key) const {
  auto guard = lock();
  return tables_.getPortTpgParam(slot, port, key);
}

bool DeviceInfo::setPortIntParam(const std::string& slot, const std::string& port, const std::string& key,
                                 int value) {
  auto guard = lock();
  return tables_.setPortIntParam(slot, port, key, value);
}

int DeviceInfo::getPortIntParam(const std::string& slot, const std::string& port, const std::string& key) const {
  auto guard = lock();
  return tables_.getPortIntParam(slot, port, key);
}

std::string DeviceInfo::getPortStringParam(const std::string& slot, const std::string& port,
                                           const std::string& key) const {
  auto guard = lock();
  return tables_.getPortStringParam(slot, port, key);
}

bool DeviceInfo::setPortStringParam(const std::string& slot, const std::string& port, const std::string& key,
                                    const std::string& text) {
  auto guard = lock();
  return tables_.setPortStringParam(slot, port, key, text);
}

int DeviceInfo::setPortTiming(const std::string& slot, const std::string& port, const std::string& key, int value) {
  auto guard = lock();
  return tables_.setPortTiming(slot, port, key, value);
}

// ---- AUX cards and sizes --------------------------------------------------------

std::string DeviceInfo::getAuxCardType(const std::string& slot, int card) const {
  auto guard = lock();
  const AUXInfoSlot* cards = tables_.aux.findSlot(slot);
  // An unknown slot gives an empty string, which differs from the "None" of a card configured as
  // absent.
  return cards ? AuxCards::getAuxCardType(*cards, card) : std::string();
}

bool DeviceInfo::isAuxCardMadi(const std::string& slot, int card) const {
  auto guard = lock();
  return tables_.aux.isAuxCardMadi(slot, card);
}

bool DeviceInfo::isAuxPortMadi(const std::string& slot, const std::string& portName) const {
  auto guard = lock();
  return tables_.aux.isAuxPortMadi(slot, portName);
}

bool DeviceInfo::isAuxCardConfigured(const std::string& slot, int card) const {
  auto guard = lock();
  return tables_.aux.isAuxCardConfigured(slot, card);
}

// Each of these card queries locks by itself, so two calls in a row may straddle a change. Hold
// lock() around them when the answers have to match.
bool DeviceInfo::getAuxCardFlag(const std::string& slot, int card) const {
  auto guard = lock();
  return tables_.aux.getAuxCardFlag(slot, card);
}

int DeviceInfo::getAuxCardKind(const std::string& slot, int card) const {
  auto guard = lock();
  return tables_.aux.getAuxCardKind(slot, card);
}

bool DeviceInfo::auxCardHasOutput(const std::string& slot, int card) const {
  auto guard = lock();
  return tables_.aux.auxCardHasOutput(slot, card);
}

bool DeviceInfo::auxCardHasInput(const std::string& slot, int card) const {
  auto guard = lock();
  return tables_.aux.auxCardHasInput(slot, card);
}

int DeviceInfo::getAuxCardChannels(const std::string& slot, int card) const {
  auto guard = lock();
  return tables_.aux.getAuxCardChannels(slot, card);
}

// False covers an unknown slot, a card number the slot does not have and a type that was already
// set. The type is stored as given, without normalizeAuxType, and the audio size entry is not
// updated, so a caller that needs both also calls setAudioInfoConfig.
bool DeviceInfo::setAuxCardType(const std::string& slot, int card, const std::string& type) {
  auto guard = lock();
  AUXInfoSlot* cards = tables_.aux.findSlot(slot);
  AUXInfo* info = cards ? cards->card(card) : nullptr;
  return info && info->setConfiguredType(type);
}

void DeviceInfo::addAudioInfo(const std::string& id, int32_t size) {
  auto guard = lock();
  tables_.aux.addAudioInfo(id, size);
}

bool DeviceInfo::setAudioInfoSize(const std::string& id, int32_t value) {
  auto guard = lock();
  return tables_.aux.setAudioInfoSize(id, value);
}

// Makes the same call on the AUX tables as the load's clean-up, which passes ids such as
// "slot3.AUXB". Nothing is returned, so the caller does not learn whether an entry changed.
void DeviceInfo::setAudioInfoConfig(const std::string& id, const std::string& text) {
  auto guard = lock();
  tables_.aux.setAudioInfoConfig(id, text);
}

uint32_t DeviceInfo::getAudioSizeForSlot(const std::string& slot) const {
  auto guard = lock();
  return tables_.aux.getAudioSizeForSlot(slot);
}

int DeviceInfo::getAuxAudioChannelCount(const std::string& slot, const std::string& cardId) const {
  auto guard = lock();
  return tables_.aux.getAuxAudioChannelCount(slot, cardId);
}

}  // namespace zorvix::deviceinfo
