#include "virovovov/DiscoveryProtocol.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace virovovov {

namespace {

constexpr unsigned kSet = 1;
constexpr unsigned kReset = 2;
constexpr unsigned kGet = 3;
constexpr unsigned kAnswer = 4;
constexpr unsigned kMaxIndex = 13;
constexpr unsigned kEcho = 12;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool DiscoveryProtocol::parse(const std::string& text, DiscoveryRequest& request) {
  // The two text fields are converted bounded, one character past the
  // limit, so a longer one is seen without ever writing past the buffers.
  char target[kMaxField + 2] = {};
  char source[kMaxField + 2] = {};
  unsigned length = 0;
  int valueStart = -1;
  const int converted = std::sscanf(text.c_str(), "%16[^,],%16[^,],%x,%x,%x,%x,%n", target, source, &request.field3,
                                    &request.operation, &request.index, &length, &valueStart);
  if (converted < 5 || std::strlen(target) > kMaxField || std::strlen(source) > kMaxField) return false;
  request.target = upper(target);
  request.source = upper(source);
  if (converted == 6 && length >= 1 && length <= kMaxValue && valueStart >= 0) {
    request.value = text.substr(static_cast<size_t>(valueStart), length);
  }
  // A datagram that ends at the length's comma carries no value.
  request.hasValue = !request.value.empty();
  return true;
}

void DiscoveryProtocol::handleDatagram(std::string_view datagram) {
  // The datagram is a text: it ends at the first NUL, and at kMaxDatagram.
  datagram = datagram.substr(0, kMaxDatagram);
  const std::string text(datagram.data(), strnlen(datagram.data(), datagram.size()));
  const std::string own = macText();
  // A MAC written as text is the same address in either case: a tool that
  // writes it in lower case addresses this unit too.
  const bool toMe = !own.empty() && upper(text.substr(0, own.size())) == own;
  const bool toEvery = text.compare(0, std::strlen(kEveryUnit), kEveryUnit) == 0;
  if (!toMe && !toEvery) return;

  DiscoveryRequest request;
  if (!parse(text, request) || request.field3 != 0) return;
  // A set or reset for every unit would re-address or reboot every frame on
  // the network with one datagram: only a get may go to all of them.
  if (request.operation != kGet && request.target != own) return;

  switch (request.operation) {
    case kGet:
      if (request.index == kEcho || request.index > kMaxIndex) return;
      sendReply(request, nullptr);
      return;
    case kReset: {
      if (request.index > kMaxIndex) return;
      std::string before, after;
      get(static_cast<int>(request.index), before);
      if (callbacks_.reset) callbacks_.reset(static_cast<int>(request.index));
      get(static_cast<int>(request.index), after);
      if (after != before) sendReply(request, nullptr);
      return;
    }
    case kSet: {
      if (!request.hasValue || request.index > kMaxIndex) return;
      if (request.index == kEcho) {
        sendReply(request, &request.value);
        return;
      }
      std::string current;
      get(static_cast<int>(request.index), current);
      if (current == request.value) return;
      if (callbacks_.set) callbacks_.set(static_cast<int>(request.index), request.value);
      sendReply(request, nullptr);
      return;
    }
    default:
      return;
  }
}

void DiscoveryProtocol::announce(char state) {
  if (!callbacks_.send) return;
  callbacks_.send(std::string(kToAll) + "," + macText() + ",0,4,1,1," + std::string(1, state));
}

std::string DiscoveryProtocol::macText() const { return callbacks_.macText ? callbacks_.macText() : std::string(); }

int DiscoveryProtocol::get(int index, std::string& text) const {
  text.clear();
  if (!callbacks_.get) return -1;
  const int result = callbacks_.get(index, text);
  if (result != 0) text.clear();
  return result;
}

void DiscoveryProtocol::sendReply(const DiscoveryRequest& request, const std::string* echo) {
  if (!callbacks_.send) return;
  std::string value;
  if (echo != nullptr) {
    value = *echo;
  } else {
    get(static_cast<int>(request.index), value);
  }
  if (value.size() > kMaxValue) value.clear();
  const std::string target = request.operation == kGet ? request.source : kToAll;
  char head[96];
  std::snprintf(head, sizeof head, "%s,%s,%X,%X,%X,%X,", target.c_str(), macText().c_str(), request.field3, kAnswer,
                request.index, static_cast<unsigned>(value.size()));
  callbacks_.send(head + value);
}

}  // namespace virovovov
