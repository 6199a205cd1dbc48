/*
 * Handles SDI takes in which one end may be a virtual port. A take onto a virtual output records a
 * real input as its source; a take from the paired virtual input makes a real output follow that
 * source. handleSDIPortSwitch sorts the takes: the virtual cases go to handleVPAUXOutSwitch or
 * handleVPAUXInSwitch, and a direct take ends any following. Sources and followers live in the
 * frame's tables, with persisted_ as the copy of the sources that is written out, and each change
 * rewrites the matching file so that the read methods can restore it.
 */
#include "zorvixrouter/manager/VirtualAuxPorts.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/manager/VpauxFiles.h"
#include "zorvixrouter/router/RouterFrameConfig.h"

namespace zorvix::router {

namespace {

constexpr const char* kTag = "aux";
constexpr const char* kVirtualIn = "virt-in";
constexpr const char* kVirtualOut = "virt-out";

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
// Matches both virtual types and any other type that begins with "virt". The exact type is checked
// afterwards by isFrameVirtualPort, so an unknown one is refused and not taken as a real port.
bool isVirtual(const PortAddress& port) { return startsWith(port.type, "virt"); }

// "<device>.slot0.disconnect.sdi.ch1" as a take's input: the text names the
// manager's point, the fields the frame's disconnect port.
void disconnectPort(const std::string& text, PortAddress& port) {
  boards::clearPortAddress(port);
  std::snprintf(port.text, sizeof port.text, "%s", text.c_str());
  // The device is the part before the first dot: "frame1.slot0.disconnect.sdi.ch1" gives "frame1".
  // snprintf cuts a name that is too long and still terminates it.
  std::snprintf(port.device, sizeof port.device, "%s", text.substr(0, text.find('.')).c_str());
  std::snprintf(port.type, sizeof port.type, "%s", "disconnect");
  std::snprintf(port.signal, sizeof port.signal, "%s", "sdi");
  port.index = 1;
  port.channel = 1;
}

void writeFile(const char* path, const std::string& text) {
  const std::string host = rootedPath(path);
  if (replaceFileAtomically(host, text) != FileWrite::kWritten)
    zlog(LOG_ERR, "cannot replace %s (%s); the previous file stays", path, std::strerror(errno));
}

}  // namespace

// The frame is held by reference and must outlive this object. An empty apply is allowed; each
// real take then counts as not done.
VirtualAuxPorts::VirtualAuxPorts(frame::ZorvixFrame& frame, SdiApply apply) : frame_(frame), apply_(std::move(apply)) {}

// Has to be called before a virtual input without a source is taken, because getVPAUXInput then
// hands out this disconnect point.
void VirtualAuxPorts::setOwnPointName(const std::string& name) {
  disconnectSource_ = name + ".slot0.disconnect.sdi.ch1";
}

// Accepts only slot 0, index 1 to kVirtualPorts, signal "sdi" and channel 1, on a frame with a
// flex slot.
bool VirtualAuxPorts::isFrameVirtualPort(const PortAddress& port, const char* type) const {
  if (port.slot != 0 || std::strcmp(port.type, type) != 0 || port.index < 1 || port.index > int(kVirtualPorts) ||
      std::strcmp(port.signal, "sdi") != 0 || port.channel != 1 || !hasFlexSlot(frame_.slotNames()))
    return false;
  // Another spelling of the same port would be another key of the tables.
  const bool inputForm = std::strcmp(type, kVirtualIn) == 0;
  return pairedText(port, type, inputForm ? port.device : nullptr) == port.text;
}

// Builds the table key for the port of the given type with the same index, signal and channel.
// This is what pairs virtual input 3 with virtual output 3; a null device leaves the prefix off.
std::string VirtualAuxPorts::pairedText(const PortAddress& port, const char* type, const char* device) const {
  const std::string tail = fmt::format("slot0.{}[{}].{}.ch{}", type, port.index, port.signal, port.channel);
  return device != nullptr ? std::string(device) + "." + tail : tail;
}

int VirtualAuxPorts::applySdi(const PortAddress& output, const PortAddress& input) {
  // Zero means that no take happened, and the callers then leave the follower links alone.
  return apply_ ? apply_(output, input) : 0;
}

int VirtualAuxPorts::handleSDIPortSwitch(const PortAddress& output, const PortAddress& input) {
  // Read before the take, so the log and the comparison further down see the earlier source.
  const std::string old = frame_.getVpauxSource(output.text);
  if (isVirtual(output)) {
    if (isVirtual(input)) {
      boards::logTagged(kTag, "handleSDIPortSwitch refused: %s from %s, both virtual\n", output.text, input.text);
      return 0;
    }
    // The source must be a real input of this frame, and its text must be storable, because it is
    // written to the file and parsed again later.
    if (!isFrameVirtualPort(output, kVirtualOut) || !vpaux::storableText(input.text) || !frame_.isSDIInputPort(input)) {
      boards::logTagged(kTag, "handleSDIPortSwitch refused: %s from %s\n", output.text, input.text);
      return 0;
    }
    return handleVPAUXOutSwitch(output, input);
  }
  if (isVirtual(input)) {
    // The virtual input has to belong to the same device as the output. Here it is the output's
    // text that goes into the file, so that is the one checked.
    if (!isFrameVirtualPort(input, kVirtualIn) || std::strcmp(input.device, output.device) != 0 ||
        !vpaux::storableText(output.text)) {
      boards::logTagged(kTag, "handleSDIPortSwitch refused: %s from %s\n", output.text, input.text);
      return 0;
    }
    return handleVPAUXInSwitch(output, input);
  }

  const int taken = applySdi(output, input);
  boards::logTagged(kTag, "handleSDIPortSwitch out: %s OLD: %s NEW: %s\n", output.text, old.c_str(), input.text);
  // A take that did not happen leaves the output following as before.
  if (taken == 0) return 0;
  const std::string followed = frame_.getVpauxOutputSource(output.text);
  boards::logTagged(kTag, "handleSDIPortSwitch --> %s portConnectedToVPAUXIn ? %s\n", output.text,
                    followed.empty() ? "F" : "T");
  if (old == input.text) return taken;
  if (!followed.empty()) {
    // The output now has a source of its own. If the link stayed, the next take onto the paired
    // virtual output would switch this output away again.
    frame_.unlinkVpauxOutput(followed, output.text);
    writeVpauxIn();
    boards::logTagged(kTag, "handleSDIPortSwitch out: VPAUX removing %s from VIRTS (%s)\n", output.text,
                      followed.c_str());
  } else {
    boards::logTagged(kTag, "handleSDIPortSwitch out: no need to remove %s from VIRTS\n", output.text);
  }
  return taken;
}

// Records the new source, saves it, then passes it on to the outputs that follow the paired
// virtual input. For "slot0.virt-out[2]" those are the followers of virt-in[2] on the same device.
// The result is 1 once the source is recorded, whatever the followers' takes return.
int VirtualAuxPorts::handleVPAUXOutSwitch(const PortAddress& virtualOutput, const PortAddress& input) {
  boards::logTagged(kTag, "handleVPAUXOutSwitch out_port.ref: %s\n", virtualOutput.text);
  boards::logTagged(kTag, "handleVPAUXOutSwitch in_port.ref: %s\n", input.text);
  if (std::strcmp(virtualOutput.text, input.text) == 0) return 0;

  frame_.setVpauxSource(virtualOutput.text, input.text);
  // Kept in step with the frame's table, since writeVpauxOut formats the file from this map.
  persisted_[virtualOutput.text] = input.text;
  boards::logTagged(kTag, "handleVPAUXOutSwitch compare OK, updating : %s to %s\n", virtualOutput.text, input.text);
  writeVpauxOut();

  const std::string paired = pairedText(virtualOutput, kVirtualIn, virtualOutput.device);
  if (frame_.hasVpauxOutputs(paired)) {
    boards::logTagged(kTag, "handleVPAUXOutSwitch portVPAUXInStatusExists, updating : %s to %s\n", paired.c_str(),
                      input.text);
    updateVPAUXInPorts(paired, input);
  } else {
    boards::logTagged(kTag, "handleVPAUXOutSwitch no current status for : %s\n", paired.c_str());
  }
  boards::logTagged(kTag, "handleVPAUXOutSwitch returning: %d\n", 1);
  return 1;
}

int VirtualAuxPorts::updateVPAUXInPorts(const std::string& virtualInput, const PortAddress& source) {
  // A local copy of the set, so the loop stays valid even if a take changes the frame's links.
  const std::set<std::string> followers = frame_.getVpauxOutputs(virtualInput);
  if (followers.empty()) {
    boards::logTagged(kTag, "updateVPAUXInPorts -> aux_in_s: %s status is empty\n", virtualInput.c_str());
    return 0;
  }
  boards::logTagged(kTag, "updateVPAUXInPorts -> aux_in_s: %s status exists(%d)\n", virtualInput.c_str(),
                    int(followers.size()));
  for (const std::string& text : followers) {
    boards::logTagged(kTag, "updateVPAUXInPorts out_port.ref is %s\n", text.c_str());
    PortAddress output;
    // A follower read from a damaged file is never taken half-parsed.
    if (boards::parsePortPath(frame_.slotNames(), text, output) != 0) {
      boards::logTagged(kTag, "updateVPAUXInPorts skipping %s: not an output port\n", text.c_str());
      continue;
    }
    boards::logTagged(kTag, "updateVPAUXInPorts updating out_port.ref: %s <-- %s\n", output.text, source.text);
    // Followers are switched through applySdi and not handleSDIPortSwitch, which would treat this
    // as a direct take and could remove the link.
    applySdi(output, source);
  }
  return 0;
}

// Finds the real source behind an input. A real input is copied through with result 0. A virtual
// one gives 1 and the source recorded for its paired output, or the disconnect point if there is
// none.
int VirtualAuxPorts::getVPAUXInput(const PortAddress& input, PortAddress& resolved) {
  boards::logTagged(kTag, "getVPAUXInput aux_in.ref: %s\n", input.text);
  if (!isVirtual(input)) {
    boards::copyPortAddress(resolved, input);
    boards::logTagged(kTag, "getVPAUXInput aux_in.ref %s - NOT AN AUX (rv=0)! \n", input.text);
    return 0;
  }
  const std::string paired = pairedText(input, kVirtualOut, nullptr);
  boards::logTagged(kTag, "getVPAUXInput aux_out.ref: %s\n", paired.c_str());
  const std::string source = frame_.getVpauxSource(paired);
  boards::logTagged(kTag, "getVPAUXInput aux_out.ref: %s --> %s\n", paired.c_str(), source.c_str());
  if (source.empty())
    disconnectPort(disconnectSource_, resolved);
  else
    boards::parseDevicePortPath(frame_.slotNames(), source, resolved);
  boards::logTagged(kTag, "getVPAUXInput in_port.ref RETURNING: %s (rv=1)\n", resolved.text);
  return 1;
}

// Takes the output from the source that the virtual input stands for at this moment, then links
// the two so that later source changes reach it. With no source recorded yet, the output is
// switched to the disconnect point and linked all the same.
int VirtualAuxPorts::handleVPAUXInSwitch(const PortAddress& output, const PortAddress& virtualInput) {
  boards::logTagged(kTag, "handleVPAUXInSwitch out_port.ref: %s\n", output.text);
  boards::logTagged(kTag, "handleVPAUXInSwitch in_port.ref: %s\n", virtualInput.text);
  PortAddress actual;
  const int virtualSource = getVPAUXInput(virtualInput, actual);
  boards::logTagged(kTag, "handleVPAUXInSwitch in=%s actual=%s update_auxes=%d\n", virtualInput.text, actual.text,
                    virtualSource);
  if (virtualSource == 0 || !startsWith(virtualInput.type, kVirtualIn)) return 0;
  // The output follows the virtual input only once it carries its source.
  if (applySdi(output, actual) == 0) {
    boards::logTagged(kTag, "handleVPAUXInSwitch take of %s from %s failed\n", output.text, actual.text);
    return 0;
  }
  frame_.linkVpauxOutput(virtualInput.text, output.text);
  boards::logTagged(kTag, "handleVPAUXInSwitch updated AUX status (in)%s --> (out)%s\n", virtualInput.text,
                    output.text);
  boards::logTagged(kTag, "handleVPAUXInSwitch updated Phys status (out)%s <-- (phys)%s\n", output.text, actual.text);
  writeVpauxIn();
  return 1;
}

void VirtualAuxPorts::writeVpauxOut() { writeFile(vpaux::kVpauxOutPath, vpaux::formatVpauxOut(persisted_)); }

// Formats the links straight from the frame, so linkVpauxOutput or unlinkVpauxOutput has to come
// before this call for a change to be saved.
void VirtualAuxPorts::writeVpauxIn() {
  writeFile(vpaux::kVpauxInPath, vpaux::formatVpauxIn(frame_.getAllVpauxOutputs()));
}

void VirtualAuxPorts::readVpauxOut() {
  const auto text = readWholeFile(rootedPath(vpaux::kVpauxOutPath));
  if (!text) return;
  vpaux::parseVpauxOut(*text, [this](const std::string& output, const std::string& input) {
    // Both copies are filled. The file is rewritten whole on each change, so an entry missing from
    // persisted_ would be lost at the next take onto a virtual output.
    persisted_[output] = input;
    frame_.setVpauxSource(output, input);
  });
}

// Restores the links only and switches no output. The first callback just logs its line; the
// second one adds a follower. A file that cannot be read leaves the links as they are.
void VirtualAuxPorts::readVpauxIn() {
  const auto text = readWholeFile(rootedPath(vpaux::kVpauxInPath));
  if (!text) return;
  vpaux::parseVpauxIn(
      *text, [](const std::string& input, const std::string& rest) {
        std::printf("VPAUXES: %s -- %s\n", input.c_str(), rest.c_str());
      },
      [this](const std::string& input, const std::string& output) {
        frame_.linkVpauxOutput(input, output);
        std::printf("VPAUXES: %s ++ %s\n", input.c_str(), output.c_str());
      });
  std::fflush(stdout);
}

}  // namespace zorvix::router
