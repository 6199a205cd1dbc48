#pragma once
// The datagram protocol between the link daemon and its clients.
//
// A message is an 80-byte header, a 32-bit word count `size` and `size` data
// words, all little-endian; requests and replies share the layout. A reply
// repeats the request's header with `ec`, `size` and the data replaced.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr_un;

namespace qsliq {

enum Command : uint32_t {
  QLSI_DEVICE_INIT = 16,
  QLSI_LINK_DEINIT = 17,
  QLSI_LINK_INITIALIZE = 18,
  QLSI_DEVICE_LOGDUMP = 19,
  QLSI_DEVICE_RESET = 20,
  QLSI_LINK_XFER = 21,
  FRAME_GET_INFO = 22,
  REGISTER_CAPTION_CHANNELS = 23,
  UPDATE_FCL_XPTS = 24,
  // Several transfers in one datagram, taken in order, answered in one reply.
  // Request words, per transfer: (1 for a write, 0 for a read) | lane << 8 |
  // device << 16, block, address, size, then the words of a write. With the
  // header's `type` 1 the daemon stops at the first transfer that fails.
  // Reply words, per transfer taken: its result (0, or the link's code), the
  // count of words that follow (a read's words when it succeeded).
  QLSI_LINK_XFER_LIST = 25,
};

enum ErrorCode : uint32_t {
  OK = 0,
  UNKNOWN_COMMAND = 1,
  QSLI_ERROR = 2,
};

// Names as the text dump prints them; unknown values give "Uknown Command" /
// "Unknown Error".
const char* commandName(uint32_t cmd);
const char* errorCodeName(uint32_t ec);

// A datagram that cannot be a message of this protocol.
class QSLIQMsgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr size_t kHeaderBytes = 80;
constexpr size_t kPrefixBytes = 84;  // header and `size`
constexpr size_t kOriginBytes = 16;
constexpr size_t kRspEpBytes = 32;
constexpr size_t kMaxDatagramBytes = 0x20000;
// The origin of the requests a client sends as part of a crosspoint flush:
// the daemon serves them ahead of other clients' requests that wait.
constexpr const char* kCrosspointOrigin = "qsli_xpt";

struct MsgHeader {
  std::array<char, 4> magic{{'q', 's', 'l', 'i'}};
  uint32_t ver = 1;
  std::array<char, kOriginBytes> origin{};  // NUL-padded, not NUL-terminated when full
  std::array<char, kRspEpBytes> rsp_ep{};   // NUL-padded, not NUL-terminated when full
  uint32_t cmd = 0;
  uint32_t msgid = 0;
  int8_t type = 0;  // QLSI_LINK_XFER: 0 read, 1 write
  uint8_t lane = 0;
  uint8_t device = 0;
  uint16_t block = 0;
  uint32_t addr = 0;
  uint32_t ec = 0;

  // Copies at most the field's width; the rest is NUL.
  void setOrigin(std::string_view text);
  void setRspEp(std::string_view path);
  // The field's bytes up to the first NUL.
  std::string originText() const;
  std::string rspEpText() const;

  // Writes the 80 header bytes (padding as zeros).
  void encode(uint8_t* out) const;
  static MsgHeader decode(const uint8_t* in);

  // Header, `size`, then the words.
  std::vector<uint8_t> serialize(const uint32_t* data, uint32_t size) const;

  std::string toString() const;
};

struct Message {
  MsgHeader header;
  uint32_t size = 0;
  std::vector<uint32_t> data;

  // Parses one received datagram. Raises QSLIQMsgError "Bad Header" below 84
  // bytes, and "Short Message" when fewer than `size` words follow: a reply
  // that claims more words than it carries must not be read past its end.
  static Message parse(const uint8_t* buf, size_t len);

  std::vector<uint8_t> serialize() const { return header.serialize(data.data(), size); }
  std::string toString() const;
};

// The unix-datagram address of `path` (the daemon's socket or a reply
// socket); false when the path does not fit sun_path.
bool makeAddress(const std::string& path, sockaddr_un& addr);

}  // namespace qsliq
