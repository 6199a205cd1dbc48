#pragma once
// The discovery protocol's text datagrams, independent of sockets and of the
// unit: comma-separated fields
//
//   request: target,source,0,operation,index[,length,value]
//   answer:  target,source,0,4,INDEX,LENGTH,value     ("%s,%s,%X,%X,%X,%X,%s")
//
// target is a unit's MAC text or "000000000000" (every unit); source names
// the requester; operation 1 set, 2 reset, 3 get; index, length in
// hexadecimal. A get is answered to its requester, everything else to
// "FFFFFFFFFFFF". The engine reaches the unit only through its callbacks;
// an unset callback fails (-1, empty text) and does nothing.
#include <functional>
#include <string>
#include <string_view>

namespace virovovov {

struct DiscoveryCallbacks {
  std::function<std::string()> macText;                       // the unit's 12 upper-case hex digits
  std::function<void(const std::string& datagram)> send;      // one datagram to the group
  std::function<int(int index, std::string& text)> get;       // 0, or -1 with an empty text
  std::function<int(int index, const std::string& text)> set; // 0, or -1 when refused
  std::function<int(int index)> reset;                        // 0, or -1 when refused
};

struct DiscoveryRequest {
  std::string target;  // upper case
  std::string source;  // upper case
  unsigned field3 = 0;
  unsigned operation = 0;
  unsigned index = 0;
  bool hasValue = false;
  std::string value;
};

class DiscoveryProtocol {
 public:
  static constexpr const char* kEveryUnit = "000000000000";
  static constexpr const char* kToAll = "FFFFFFFFFFFF";
  static constexpr size_t kMaxField = 15;    // target and source
  static constexpr size_t kMaxValue = 219;
  static constexpr size_t kMaxDatagram = 100;  // longer requests are cut

  explicit DiscoveryProtocol(DiscoveryCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

  // Parses the request and acts on it when it is addressed to this unit;
  // anything malformed, foreign or unknown is ignored without an answer.
  void handleDatagram(std::string_view datagram);

  // The fields of a request, or false when it is malformed (fewer than five
  // fields, target or source longer than kMaxField).
  static bool parse(const std::string& text, DiscoveryRequest& request);

  // The unsolicited answer for parameter 1: "FFFFFFFFFFFF,<mac>,0,4,1,1,<state>".
  void announce(char state);

 private:
  std::string macText() const;
  int get(int index, std::string& text) const;
  void sendReply(const DiscoveryRequest& request, const std::string* echo);

  DiscoveryCallbacks callbacks_;
};

}  // namespace virovovov
