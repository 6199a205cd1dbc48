/*
 * Turns an unframed stream of Ember+ packets into reads and changes of the shared provider tree.
 * Bytes go from Consumer::receive through onFrame to the root reader, and each decoded root goes
 * to Dispatcher::dispatch, which walks it with a GlowWalker made for that one root. The walker
 * changes the tree and requests switches as it goes, but only collects its answers; dispatch sends
 * them when the walk is over. Two locks matter: treeMutex_ guards which tree is current, and the
 * tree's own access lock guards its contents. dispatch takes treeMutex_ while holding the access
 * lock, so code holding treeMutex_ must not take an access lock.
 */
#include "protobridge/emberplus/Dispatcher.h"

#include <climits>
#include <cstdio>

#include "platform/Log.h"

using zorvix::zlog;

namespace glow {

// Swaps the pointer only. A dispatch still working on the old tree holds its own shared_ptr, so
// that tree lives until the walk ends.
void Dispatcher::setTree(std::shared_ptr<ProviderTree> tree) {
  {
    std::lock_guard<std::mutex> lock(treeMutex_);
    tree_ = std::move(tree);
  }
  // Notified after the lock is released, so woken waiters do not run straight into a mutex that is
  // still held. Setting a null tree wakes them too, but their condition stays false and they go on
  // waiting.
  treeSet_.notify_all();
}

void Dispatcher::expectTree() {
  std::lock_guard<std::mutex> lock(treeMutex_);
  expected_ = true;
}

// Never waits for a first tree, unlike tree(). dispatch relies on that when it checks again while
// holding a tree's access lock.
std::shared_ptr<ProviderTree> Dispatcher::currentTree() const {
  std::lock_guard<std::mutex> lock(treeMutex_);
  return tree_;
}

std::shared_ptr<ProviderTree> Dispatcher::tree() const {
  std::unique_lock<std::mutex> lock(treeMutex_);
  // The wait releases treeMutex_, which lets setTree in. expected_ is not cleared on a timeout, so
  // until a tree is set each further call waits for the full time again and then returns null.
  if (expected_) treeSet_.wait_for(lock, firstTreeWait_, [this] { return tree_ != nullptr; });
  return tree_;
}

// ---- walking ----

void Walker::walk(const eg::Root& root) {
  if (root.kind != eg::Root::Kind::Elements) return;
  path_.clear();
  for (const eg::Element& element : root.elements) walk(element);
}

void Walker::walk(const eg::Element& element) {
  // A command adds nothing to the path: it applies to the element it was found in. A GetDirectory
  // inside element 1.2 is therefore handled with path {1, 2}.
  if (element.kind == eg::Element::Kind::Command) {
    command(element.command, path_);
    return;
  }
  // Restored at the end, so that siblings start from the same parent path. With path {1, 2}, child
  // 3 is walked as {1, 2, 3} and the next child 4 as {1, 2, 4}. A qualified element brings its
  // full path and replaces the current one just for itself and its children.
  model::Path saved = path_;
  if (element.qualified) {
    path_.assign(element.path.begin(), element.path.end());
  } else {
    // Element numbers are non-negative and fit an int; anything else leads
    // nowhere in our tree.
    path_.push_back(element.number >= 0 && element.number <= INT_MAX ? static_cast<int>(element.number) : -1);
  }
  if (element.kind == eg::Element::Kind::Parameter) parameter(element, path_);
  if (element.kind == eg::Element::Kind::Matrix) matrix(element, path_);
  if (element.children) {
    for (const eg::Element& child : *element.children) walk(child);
  }
  path_ = std::move(saved);
}

namespace {

// Carries out the requests of one root on one tree. It takes no lock itself: dispatch holds the
// tree's access lock for the walker's whole life.
class GlowWalker : public Walker {
 public:
  GlowWalker(Dispatcher& dispatcher, ProviderTree& tree, Consumer& consumer)
      : dispatcher_(dispatcher), tree_(tree), consumer_(consumer) {}

  // Filled in walk order and sent by dispatch in that order.
  std::vector<eg::Root> answers;

 protected:
  void command(const eg::Command& command, const model::Path& path) override;
  void parameter(const eg::Element& parameter, const model::Path& path) override;
  void matrix(const eg::Element& matrix, const model::Path& path) override;

 private:
  model::Element* find(const model::Path& path) const { return model::findElement(*tree_.root, path); }
  void getDirectory(model::Element& element, int mask);

  Dispatcher& dispatcher_;
  ProviderTree& tree_;
  Consumer& consumer_;
};

void GlowWalker::command(const eg::Command& command, const model::Path& path) {
  model::Element* element = find(path);
  if (element == nullptr) return;
  if (command.number == eg::GetDirectory) {
    const int64_t mask = command.dirFieldMask.value_or(0);
    // A mask that does not fit an int asks for all fields instead of being cut down: 2147483648 is
    // one above INT_MAX and becomes kAllFields. A missing mask is passed on as 0.
    getDirectory(*element, mask >= INT_MIN && mask <= INT_MAX ? static_cast<int>(mask) : kAllFields);
  } else if (command.number == eg::Invoke) {
    auto* function = dynamic_cast<model::Function*>(element);
    if (function == nullptr || !command.invocation) return;
    std::vector<eg::Value> results;
    const bool ok = function->invoke(command.invocation->arguments.value_or(std::vector<eg::Value>{}), results);
    // Without an invocation id, or with a negative one, the function has still run but nothing is
    // answered. A failed call that has an id is answered too, with ok false.
    const int64_t id = command.invocation->invocationId.value_or(-1);
    if (id >= 0) answers.push_back(invocationResult(id, ok, std::move(results)));
  }
}

// Adds exactly one answer. A matrix or a non-node element such as a parameter describes itself, a
// node lists its children, and a node without children is named by its bare path so that the
// consumer still gets a reply. The matrix test comes first, so a matrix is answered as itself
// whatever other types it matches.
void GlowWalker::getDirectory(model::Element& element, int mask) {
  std::vector<eg::Element> elements;
  if (dynamic_cast<model::matrix::Matrix*>(&element) != nullptr) {
    elements.push_back(convert(element, mask, true));
  } else if (dynamic_cast<model::Node*>(&element) == nullptr) {
    elements.push_back(convert(element, mask, false));
  } else if (element.children().empty()) {
    eg::Element node;
    node.kind = eg::Element::Kind::Node;
    node.qualified = true;
    node.path = toOid(element.path());
    elements.push_back(std::move(node));
  } else {
    for (const auto& child : element.children()) elements.push_back(convert(*child, mask, false));
  }
  answers.push_back(directoryAnswer(std::move(elements)));
}

// Stores a value only if its type matches the element's; nothing is converted. A string sent to an
// integer parameter is dropped, and so is an integer outside the int range, such as 2147483648,
// rather than being wrapped.
void GlowWalker::parameter(const eg::Element& received, const model::Path& path) {
  if (!received.parameter || !received.parameter->value) return;
  model::Element* element = find(path);
  if (element == nullptr) return;
  const eg::Value& value = *received.parameter->value;
  if (auto* integer = dynamic_cast<model::IntegerParameter*>(element)) {
    const int64_t* number = std::get_if<int64_t>(&value);
    if (number != nullptr && *number >= INT_MIN && *number <= INT_MAX) integer->setValue(static_cast<int>(*number));
  } else if (auto* text = dynamic_cast<model::StringParameter*>(element)) {
    const std::string* string = std::get_if<std::string>(&value);
    if (string != nullptr) text->setValue(*string);
  }
}

void GlowWalker::matrix(const eg::Element& received, const model::Path& path) {
  if (!received.connections) return;
  // dynamic_cast of a null pointer gives null, so the one check below covers both an unknown path
  // and an element that is not a matrix.
  auto* matrix = dynamic_cast<model::matrix::Matrix*>(find(path));
  if (matrix == nullptr) return;
  for (const eg::Connection& connection : *received.connections) {
    if (connection.target < 0 || connection.target > INT_MAX) continue;
    model::matrix::Signal* target = matrix->findTarget(static_cast<int>(connection.target));
    if (target == nullptr) continue;
    std::vector<const model::matrix::Signal*> sources;
    // Unknown or oversized source numbers are skipped one by one; the connection goes on with
    // those that remain.
    for (uint32_t number : connection.sources.value_or(ember::Oid{})) {
      if (number > INT_MAX) continue;
      if (const model::matrix::Signal* source = matrix->findSource(static_cast<int>(number))) sources.push_back(source);
    }
    const int level = matrix->number();
    if (sources.empty()) {
      // Nothing to route: no request and no change.
      zlog(LOG_INFO, "EMBERPLUS CROSSPOINT_CONNECT_REQ: dest=%d without a known source, level=%d: ignored\n",
           target->number, level);
      continue;
    }
    const int source = sources[0]->number;
    zlog(LOG_INFO, "EMBERPLUS CROSSPOINT_CONNECT_REQ: dest=%d, src=%d, level=%d\n", target->number, source, level);
    std::printf("EMBERPLUS CROSSPOINT_CONNECT_REQ: dest=%d, src=%d, level=%d\n", target->number, source, level);
    // Numbers count from 0, so with 16 destinations number 15 passes and 16 is refused. A refused
    // crosspoint reaches neither the router nor the tree.
    if (target->number >= tree_.destinations || source >= tree_.sources || level < 0 || level >= tree_.levels) {
      zlog(LOG_WARNING, "EMBERPLUS Rx CROSSPOINT_CONNECT_REQ: invalid matrix, level, source or destination\n");
      continue;
    }
    // A mask word only reaches level 31; the switch itself names the level,
    // so a higher level is never widened to every level.
    const uint32_t levelMask = level < 32 ? (1u << level) : 0u;
    std::printf("matrix->number %d levelMask = %u\n", level, levelMask);
    if (dispatcher_.emberMode() == Dispatcher::kPhysicalMode) {
      std::printf("PHY SWITCH REQ\n");
      // Must be read before connect() below changes the target's sources, or the source shown
      // before the switch would be lost.
      const int previous = target->sources.empty() ? -1 : target->sources[0]->number;
      consumer_.link().sendPhysicalSwitch(target->number, levelMask, source, previous);
    } else {
      std::printf("VIRT SWITCH REQ\n");
      consumer_.link().requestTake(
          RouteOperation(target->number, LevelMask({static_cast<uint32_t>(level)}), source, false));
    }
    // Applied without waiting for the outcome of the request, which carried just the first source;
    // the tree gets the whole list.
    matrix->connect(target, sources, static_cast<int>(connection.operation.value_or(0)));
  }
}

}  // namespace

void Dispatcher::dispatch(const eg::Root& root, Consumer& consumer) {
  for (;;) {
    std::shared_ptr<ProviderTree> current = tree();
    if (!current || !current->root) return;
    // Declared after `current`, so it is released first on every way out, while the tree that owns
    // the mutex is still alive. On `continue` the old tree's lock is therefore free before tree()
    // may wait again.
    std::lock_guard<std::mutex> lock(current->access);
    // Replaced while this waited: the new tree's updates may be out
    // already, and an answer from the old one would undo them.
    if (current != currentTree()) continue;
    GlowWalker walker(*this, *current, consumer);
    walker.walk(root);
    // Sent under the lock, like every update of the tree: a change made
    // after the walk reaches the consumer after this answer, never before.
    for (const eg::Root& answer : walker.answers) consumer.send(answer);
    return;
  }
}

// ---- consumer ----

void Consumer::receive(const uint8_t* bytes, size_t length) {
  decoder_.feed(bytes, length, [this](const std::vector<uint8_t>& contents) { onFrame(contents); });
}

// Drops unparsable packets and other message types without closing the link. A keep-alive is
// answered from here directly, so it needs neither a tree nor its lock.
void Consumer::onFrame(const std::vector<uint8_t>& contents) {
  std::optional<ember::s101::Packet> packet = ember::s101::parsePacket(contents);
  if (!packet || packet->messageType != ember::s101::kMessageEmber) return;
  if (packet->command == ember::s101::kCommandKeepAliveRequest) {
    link_.sendFrames({Encoder::keepAliveResponse()});
    return;
  }
  if (packet->command != ember::s101::kCommandEmber) return;
  // Discards what is left of a message that was never completed, so its bytes cannot run into the
  // new one.
  if (packet->flags & ember::s101::kFlagFirst) reader_.reset();
  reader_.feed(
      packet->payload.data(), packet->payload.size(), [this](eg::Root&& root) { dispatcher_.dispatch(root, *this); },
      [](const char* what) { std::fprintf(stderr, "%s\n", what); });
}

void Consumer::send(const eg::Root& root) { link_.sendFrames(Encoder::encode(root)); }

}  // namespace glow
