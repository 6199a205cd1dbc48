/*
 * Supplies the doubles and builders for tests of the Ember+ provider. Model changes reach a sink
 * that stores them as short text lines, while bus messages and consumer traffic are recorded under
 * a mutex, so that a test can block until enough has arrived and then inspect copies. The
 * recording link and the socket reader both turn raw bytes into S101 packets first and then into
 * glow roots, which may span several packets. The request builders go the other way and pass
 * through the provider's own encoder, so their bytes can be sent as they are.
 */
#pragma once
// Fixtures of the Ember+ provider tests: a sink that records what the tree
// reports, and a tree shaped as the manager builds it.
#include <memory>
#include <string>
#include <vector>

#include "protobridge/emberplus/Model.h"

namespace emberplustest {

// Joins the numbers with dots: {1, 1, 0} gives "1.1.0" and the empty path gives "". The separator
// is chosen by whether text is still empty, so none leads or trails.
inline std::string dotted(const model::Path& path) {
  std::string text;
  for (int n : path) text += (text.empty() ? "" : ".") + std::to_string(n);
  return text;
}

class RecordingSink : public model::NotificationSink {
 public:
  void matrixConnectionChanged(model::matrix::Matrix& matrix, const model::matrix::Signal& target) override {
    // Keeps the target's number but not its new sources, so connecting target 2 of the matrix at
    // 1.1.0 is stored as "1.1.0:2". A test that cares about the source has to look at the target
    // itself.
    connections.push_back(dotted(matrix.path()) + ":" + std::to_string(target.number));
  }
  void integerValueChanged(const model::Path& path, int value) override {
    integers.push_back(dotted(path) + "=" + std::to_string(value));
  }
  void stringValueChanged(const model::Path& path, const std::string& text) override {
    strings.push_back(dotted(path) + "=" + text);
  }
  void clear() {
    connections.clear();
    integers.clear();
    strings.clear();
  }
  // Entries stay in the order of the calls. Nothing locks these lists, so changes and checks have
  // to be made on one thread or be ordered by the test.
  std::vector<std::string> connections, integers, strings;
};

// root / 1 "router" / 1 "Zorvix" / L "matrix L" with contents/labels/targets
// and sources, labelled "D<i>" and "S<i>", for two levels.
struct TwoLevelTree {
  TwoLevelTree(int targets, int sources, int levels = 2) : root(std::make_unique<model::Node>(0, "", nullptr)) {
    auto* router = root->add<model::Node>(1, "router");
    auto* zorvix = router->add<model::Node>(1, "Zorvix");
    zorvix->setDescription("Zorvix");
    for (int level = 0; level < levels; ++level) {
      // The level serves as the matrix's number, counted from 0, so the second level sits at
      // 1.1.1. The root's own number does not appear in paths.
      auto* m = zorvix->add<model::matrix::OneToNLinearMatrix>(level, "matrix " + std::to_string(level), &sink,
                                                              targets, sources);
      // Targets hang below labels as 1 and sources as 2, so the label "D2" of level 0 has the path
      // 1.1.0.1.10.1.2. Tests spell such paths out, and changing a number here breaks them.
      auto* labels = m->add<model::Node>(1, "contents")->add<model::Node>(10, "labels");
      auto* t = labels->add<model::Node>(1, "targets");
      auto* s = labels->add<model::Node>(2, "sources");
      for (int i = 0; i < targets; ++i)
        t->add<model::StringParameter>(i, "t-" + std::to_string(i), &sink)->setValue("D" + std::to_string(i));
      for (int i = 0; i < sources; ++i)
        s->add<model::StringParameter>(i, "s-" + std::to_string(i), &sink)->setValue("S" + std::to_string(i));
      // Ties the matrix to its label tree. The converter writes this path as the base path of the
      // matrix's "Primary" label entry.
      m->setLabelsPath(labels->path());
      matrices.push_back(m);
    }
  }
  // Declared before root and therefore destroyed after it, because the matrices and label
  // parameters below root were handed this sink's address.
  RecordingSink sink;
  std::unique_ptr<model::Node> root;
  // Borrowed pointers, indexed by level; root owns the matrices.
  std::vector<model::matrix::OneToNLinearMatrix*> matrices;
};

}  // namespace emberplustest

// ---- manager and link doubles ----
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "ember/S101.h"
#include "protobridge/emberplus/EmberPlusConnection.h"
#include "protobridge/emberplus/EmberPlusConnectionManager.h"
#include "protoframework/ThirdPartyDBCache.h"
#include "platform/testing/WaitUntil.h"

namespace emberplustest {

// An upper bound, stretched by kSlowBuild. The waits return as soon as their condition holds, so
// only a failing test spends this long.
constexpr std::chrono::seconds kDeadline{30 * zorvix::testkit::kSlowBuild};
using zorvix::testkit::waitUntil;

// Holds copies, so that it stays usable after the message it was taken from is gone.
struct Sent {
  unsigned verb;
  std::string path;
  std::string body;  // without its "id"
  std::string id;
};

// Records what is sent on the bus; `onSend` may answer at once.
class RecordingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    // Works on a duplicate because the "id" is deleted next, and the sender's message must keep
    // its own. The id is still available in Sent::id, so tests can compare bodies without knowing
    // it.
    CJSONPtr body(cJSON_Duplicate(message.getBody(), true));
    cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
    Sent sent{message.getVerb(), message.getPath(), jsonToString(body), message.getUniqueID()};
    {
      // The lock covers only the push. It is released before onSend runs, so the callback may call
      // sent() or send another message without deadlocking on this non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(sent);
    }
    changed_.notify_all();
    if (onSend) onSend(sent);
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    subscriptions_.push_back(path);
  }
  std::vector<std::string> subscriptions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscriptions_;
  }

  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // Waits until `count` messages were sent; false at the deadline.
  bool waitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts everything since construction, as sent_ is never cleared. The predicate is tested
    // before waiting, so messages sent before this call count too.
    return changed_.wait_for(lock, kDeadline, [&] { return sent_.size() >= count; });
  }

  // Runs on the sending thread before sendMessage returns. It is read without the lock, so assign
  // it before other threads start sending.
  std::function<void(const Sent&)> onSend;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sent> sent_;
  std::vector<std::string> subscriptions_;
};

// A consumer link that keeps every glow message it is sent, decoded.
class RecordingConnection : public EmberPlusConnection {
 public:
  RecordingConnection(ITolkInternalClient* bus, EmberPlusConnectionManager* manager, TolkaStatusCache* cache)
      : EmberPlusConnection(bus, manager) {
    setUniqueID("recorder");
    setStatusCache(cache);
  }
  // Detaches and stops listening here rather than leaving it to the base class: once this body
  // ends, the mutex, decoder and lists that sendData uses are destroyed.
  ~RecordingConnection() override {
    detachFromManager();
    stopListening();
  }
  int getMaxLevels() override { return 0; }
  int getMaxDestinations() override { return 0; }

  bool sendData(const std::vector<uint8_t>& bytes) override {
    // Held for the whole decode. The callbacks below run inside feed() on this thread, so they
    // touch the members directly and must not call the locking accessors.
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(bytes);
    decoder_.feed(bytes.data(), bytes.size(), [this](const std::vector<uint8_t>& contents) {
      auto packet = ember::s101::parsePacket(contents);
      if (!packet) return;
      // Packets with another command, such as keep-alives, are kept apart and do not count towards
      // waitForRoots().
      if (packet->command != ember::s101::kCommandEmber) {
        others_.push_back(*packet);
        return;
      }
      // A first packet starts a new message, so leftovers of an unfinished one are dropped. Later
      // packets of the same message continue in reader_, and a message split over three packets
      // adds one root.
      if (packet->flags & ember::s101::kFlagFirst) reader_.reset();
      reader_.feed(
          packet->payload.data(), packet->payload.size(),
          [this](ember::glow::Root&& root) { roots_.push_back(std::move(root)); },
          [](const char* what) { ADD_FAILURE() << "undecodable message: " << what; });
    });
    // Signals after every call, even one that completed no root; the waiter's predicate sorts that
    // out.
    changed_.notify_all();
    return true;
  }

  // Returns a copy, so a test can walk it while other threads go on sending.
  std::vector<ember::glow::Root> roots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return roots_;
  }
  std::vector<std::vector<uint8_t>> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<ember::s101::Packet> otherPackets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return others_;
  }
  bool waitForRoots(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return roots_.size() >= count; });
  }
  void clear() {
    // Empties the records but not decoder_ or reader_. A message half received before this call
    // can still finish afterwards and then counts as a new root.
    std::lock_guard<std::mutex> lock(mutex_);
    roots_.clear();
    frames_.clear();
    others_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ember::s101::FrameDecoder decoder_;
  ember::glow::RootReader reader_;
  std::vector<std::vector<uint8_t>> frames_;
  std::vector<ember::glow::Root> roots_;
  std::vector<ember::s101::Packet> others_;
};

// A manager on these doubles whose builds wait briefly for the frame and
// not at all for the database.
inline std::unique_ptr<EmberPlusConnectionManager> quickManager(RecordingBus& bus, TolkaStatusCache& cache,
                                                                ThirdPartyDBCache& labels) {
  // The manager gets the addresses of all three, so the caller must keep them alive until the
  // manager is destroyed.
  auto manager = std::make_unique<EmberPlusConnectionManager>(&bus, &cache, &labels);
  EmberPlusConnectionManager::Waits waits;
  waits.labelStep = waits.statusStep = std::chrono::milliseconds(10);
  waits.logical = std::chrono::milliseconds(0);
  waits.listsSteps = 0;
  manager->setWaits(waits);
  return manager;
}

// A bus message from its header list and body, as on the wire.
inline TolkInternalMessage wireMessage(const std::string& header, const std::string& body) {
  const std::string text = header + "\n" + body;
  // The extra 1 takes the string's terminating zero into the buffer: header "H" and body "{}" give
  // five bytes, the last of them zero.
  return TolkInternalMessage(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
}

// A bus message as the dispatcher delivers it.
inline TolkInternalMessage busMessage(unsigned verb, const std::string& path, const std::string& body, int src = 0) {
  TolkInternalMessage message(verb, path, cJSON_Parse(body.c_str()));
  message.header.src = src;
  return message;
}

// A "deviceConnection" answer: slot 1 with `outputs` output and `inputs`
// input channels (ports of four channels), an unpopulated slot 2 and a port
// that is neither.
inline std::string deviceConnectionAnswer(const std::string& device, int outputs, int inputs) {
  // Spreads the channels over ports of four. With 6 channels, port 0 gets ch1 to ch4 and port 1
  // gets ch1 and ch2, since numbering restarts on each port.
  auto ports = [](const char* kind, int channels) {
    std::string text;
    for (int port = 0; port * 4 < channels; ++port) {
      text += std::string(text.empty() ? "" : ",") + R"({"id":")" + kind + "[" + std::to_string(port) +
              R"(]","type":"sdi","channel":[)";
      for (int ch = 0; ch < 4 && port * 4 + ch < channels; ++ch) {
        text += std::string(ch ? "," : "") + R"({"id":"ch)" + std::to_string(ch + 1) + R"("})";
      }
      text += "]}";
    }
    return text;
  };
  // Slot 2 has an "sdi" input port of its own, so code that ignored "populated" would find one
  // input channel too many. The "ref" port does the same for code that ignored the port's type.
  return R"({"param":{"deviceConnection":[{"uniqueID":")" + device +
         R"(","details":{"frame":{"slot":[{"id":"slot1","populated":true,"port":[)" + ports("out", outputs) + "," +
         ports("in", inputs) + R"(,{"id":"ref","type":"ref","channel":[{"id":"x"}]}]},)" +
         R"({"id":"slot2","populated":false,"port":[{"id":"in[0]","type":"sdi","channel":[{"id":"ch1"}]}]}]}}}]}})";
}

// The source a tree shows on `target` of level `level`'s matrix (-1: none).
inline int shownSource(glow::ProviderTree& tree, size_t level, int target) {
  // Reads under the tree's own lock, as the tree may be updated from another thread. The level and
  // the target must exist; only the first source is looked at.
  std::lock_guard<std::mutex> lock(tree.access);
  const auto& sources = tree.matrices.at(level)->findTarget(target)->sources;
  return sources.empty() ? -1 : sources[0]->number;
}

// Gives the text of a root that is exactly one parameter with a string value. Everything else
// yields "", so an empty label cannot be told from a root of another shape.
inline std::string label(const ember::glow::Root& root) {
  if (root.elements.size() != 1 || !root.elements[0].parameter || !root.elements[0].parameter->value) return "";
  const auto* text = std::get_if<std::string>(&*root.elements[0].parameter->value);
  return text ? *text : "";
}

// ---- requests as a consumer writes them ----
namespace eg = ember::glow;

inline eg::Element command(int64_t number, std::optional<int64_t> mask = std::nullopt) {
  eg::Element c;
  c.kind = eg::Element::Kind::Command;
  c.command.number = number;
  c.command.dirFieldMask = mask;
  return c;
}

// A command on `path` (at the top level for the empty path).
inline std::vector<uint8_t> request(const ember::Oid& path, eg::Element cmd) {
  eg::Root root;
  if (path.empty()) {
    root.elements.push_back(std::move(cmd));
  } else {
    eg::Element node;
    // The command travels as the only child of a qualified node, whatever kind of element the path
    // leads to. For {1, 1} that is one node with path 1.1 and no separate elements for its
    // parents.
    node.kind = eg::Element::Kind::Node;
    node.qualified = true;
    node.path = path;
    node.children = std::vector<eg::Element>{std::move(cmd)};
    root.elements.push_back(std::move(node));
  }
  std::vector<uint8_t> bytes;
  for (const auto& frame : glow::Encoder::encode(root)) bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

// Joins the frames of a split message back to back, as a stream socket would carry them.
inline std::vector<uint8_t> wire(const eg::Root& root) {
  std::vector<uint8_t> bytes;
  for (const auto& frame : glow::Encoder::encode(root)) bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

inline std::vector<uint8_t> setLabel(const ember::Oid& path, const std::string& text) {
  eg::Element p;
  p.kind = eg::Element::Kind::Parameter;
  p.qualified = true;
  p.path = path;
  // emplace() starts from empty contents, so the value is the only field written.
  p.parameter.emplace().value = eg::Value(text);
  eg::Root root;
  root.elements.push_back(p);
  return wire(root);
}

// A plain (unqualified) walk to the matrix: router / Zorvix / matrix L.
inline std::vector<uint8_t> connect(uint32_t level, int64_t target, ember::Oid sources) {
  eg::Element matrix;
  matrix.kind = eg::Element::Kind::Matrix;
  matrix.number = level;
  // Sets the third field and leaves out the fourth, the reverse of the provider's own updates,
  // which compare equal to {2, {3}, nullopt, 1}.
  matrix.connections = std::vector<eg::Connection>{{target, std::move(sources), int64_t{1}, std::nullopt}};
  eg::Element zorvix;
  zorvix.kind = eg::Element::Kind::Node;
  zorvix.number = 1;
  zorvix.children = std::vector<eg::Element>{matrix};
  // Copies the kind and the number 1, which both nodes share. The copied child list is replaced on
  // the next line.
  eg::Element router = zorvix;
  router.children = std::vector<eg::Element>{zorvix};
  eg::Root root;
  root.elements.push_back(router);
  return wire(root);
}

// A consumer's socket with what it has read so far, decoded.
class EmberSocket {
 public:
  // Takes over fd: the destructor closes it, so the caller must not. A negative fd is left alone.
  explicit EmberSocket(int fd) : fd_(fd) {}
  ~EmberSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool send(const std::vector<uint8_t>& bytes) {
    // Makes a single attempt, so a partial write returns false just like an error. MSG_NOSIGNAL
    // turns a write to a closed peer into an error instead of a SIGPIPE that would end the test
    // process.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until `done` holds for what was read; false at the deadline.
  template <class Done>
  bool readUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // Roots pile up over successive calls and are checked before the first read, so `done` may
    // hold at once on older ones. Clear roots() to look at new messages only.
    while (!done(roots_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      // Waits at most 100 ms at a time, so the deadline is checked regularly; a timeout or an
      // interrupted poll just goes round again.
      if (::poll(&p, 1, 100) != 1) continue;
      uint8_t buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // A closed or failed socket ends the wait at once, without using up the deadline.
      if (n <= 0) return false;
      // A chunk may end inside a frame or hold several. decoder_ keeps the unfinished part for the
      // next read, and `done` sees the roots only after the whole chunk.
      decoder_.feed(buf, static_cast<size_t>(n), [this](const std::vector<uint8_t>& contents) {
        auto packet = ember::s101::parsePacket(contents);
        if (!packet || packet->command != ember::s101::kCommandEmber) return;
        if (packet->flags & ember::s101::kFlagFirst) reader_.reset();
        reader_.feed(
            packet->payload.data(), packet->payload.size(),
            [this](ember::glow::Root&& root) { roots_.push_back(std::move(root)); },
            [](const char* what) { ADD_FAILURE() << what; });
      });
    }
    return true;
  }
  std::vector<ember::glow::Root>& roots() { return roots_; }
  // Reads (and drops) until the other side closes; false at the deadline.
  bool waitClosed() {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      uint8_t buf[4096];
      // Both an orderly close (0) and an error such as a reset (-1) count as closed. Bytes read
      // here never reach decoder_, so call this after the last readUntil().
      if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
  }

 private:
  int fd_;
  ember::s101::FrameDecoder decoder_;
  ember::glow::RootReader reader_;
  std::vector<ember::glow::Root> roots_;
};

}  // namespace emberplustest
