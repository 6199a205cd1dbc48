// The text queries of a Probel connection: protect device names, the
// implementation lists, source and destination association names and UMD
// labels, from the label cache and the status cache's description.
#include <algorithm>
#include <cstdio>

#include "platform/Log.h"
#include "protobridge/probel/ProbelConnection.h"

using zorvix::zlog;

namespace {

using Bytes = std::vector<uint8_t>;

// As a count this makes 65534 the highest id listed, the same limit the single queries 229 and 233
// apply, and each id fits the two bytes of append16.
constexpr int kMaxListCount = 65535;

// Both lists are sent as they stand in the reply to command 97. Nothing ties them to the dispatch
// code, so a change to the commands handled has to be made here too.
const uint8_t kSentCommands[] = {3,   4,   11,  13,  15,  23,  98,  106, 107, 108, 20,  122, 123,
                                 125, 131, 132, 139, 141, 143, 148, 151, 234, 235, 236, 250, 253};
const uint8_t kAcceptedCommands[] = {1,   2,   10,  12,  14,  21,  97,  100, 101, 102, 103, 104, 105, 19,  120, 121,
                                     124, 129, 130, 138, 140, 142, 147, 149, 228, 229, 230, 231, 232, 233, 248};

// Label length code -> characters and labels per message.
constexpr int kLabelChars[] = {4, 8, 12, 16};
// Characters times labels stays within 128 bytes of text per message: 4 x 32, 8 x 16, 12 x 10 =
// 120 and 16 x 8.
constexpr int kLabelBatch[] = {32, 16, 10, 8};

// Writes exactly `width` bytes, cutting long text and filling short text with spaces: "CAM 1"
// becomes "CAM " at width 4 and gets three spaces at width 8. The peer can then find each name by
// position.
void appendText(Bytes& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : ' ');
}

void append16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// High byte first, so 1 and 44 give 300. There is no bounds check here; the length test in
// processNameQuery has to cover at + 1.
uint32_t read16(const Bytes& msg, size_t at) { return (static_cast<uint32_t>(msg[at]) << 8) | msg[at + 1]; }

// Data bytes each name query reads; -1 for a command that is not one.
int nameQueryDataBytes(uint8_t command) {
  // The counts leave out the command byte. Command 229, for example, reads matrix, level, name
  // length flag and a two-byte source: 5. A case in processNameQuery that reads a further byte
  // needs its count raised here, or it would read past a short message.
  switch (command) {
    case 17: return 2;
    case 97: return 0;
    case 100: case 102: case 104: return 2;
    case 101: case 103: case 105: return 4;
    case 228: return 3;
    case 229: return 5;
    case 230: return 2;
    case 231: return 4;
    case 232: return 2;
    case 233: return 4;
    default: return -1;
  }
}

const char* nameQueryInvalidLine(uint8_t command) {
  switch (command) {
    case 100: return "PROBEL Rx ALL_SOURCE_NAMES_REQ: invalid matrix or level\n";
    case 101: return "PROBEL Rx SINGLE_SOURCE_NAME_REQ: invalid matrix, level or source\n";
    case 102: return "PROBEL Rx ALL_DESTINATION_ASSOCIATION_NAMES_REQ: invalid matrix or level\n";
    case 103: return "PROBEL Rx SINGLE_DESTINATION_ASSOCIATION_NAME_REQ: invalid matrix, level or dest\n";
    case 104: return "PROBEL Rx ALL_UMD_LABEL_REQ: invalid matrix, nameLength or level\n";
    case 105: return "PROBEL Rx SINGLE_UMD_LABEL_REQ: invalid matrix, level, nameLength or source\n";
    case 228: return "PROBEL Rx XTNDED_ALL_SOURCE_NAMES_REQ: invalid matrix or level\n";
    case 229: return "PROBEL Rx XTNDED_SINGLE_SOURCE_NAME_REQ: invalid matrix, level or source\n";
    case 230: return "PROBEL Rx XTNDED_ALL_DESTINATION_ASSOCIATION_NAMES_REQ: invalid matrix or level\n";
    case 231: return "PROBEL Rx XTNDED_SINGLE_DESTINATION_ASSOCIATION_NAME_REQ: invalid matrix, level or dest\n";
    case 232: return "PROBEL Rx XTNDED_ALL_UMD_LABEL_REQ: invalid matrix, nameLength or level\n";
    case 233: return "PROBEL Rx XTNDED_SINGLE_UMD_LABEL_REQ: invalid matrix, level, nameLength or source\n";
    default: return "PROBEL Rx PROTECT_DEVICE_NAME_REQ: invalid request\n";
  }
}

}  // namespace

// Checks the length, decodes the matrix and level in both forms, then answers by command. False
// means only that the command is not a name query; a refused query gives true, as it has been
// dealt with by its warning.
bool ProbelConnection::processNameQuery(uint8_t command, const Bytes& msg) {
  const int needed = nameQueryDataBytes(command);
  if (needed < 0) return false;
  // The added 1 is the command byte in msg[0]; command 97 therefore passes with that byte alone,
  // which is why the reads of msg[1] below are guarded.
  if (msg.size() < static_cast<size_t>(needed) + 1) {
    zlog(LOG_WARNING, "%s", nameQueryInvalidLine(command));
    return true;
  }
  const bool useMatrix = useMatrixInsteadOfLevel();
  // Standard forms: ML in byte 1; extended forms: matrix in byte 1.
  const uint32_t mlMatrix = msg.size() > 1 ? (msg[1] >> 4) : 0;
  // ML has the matrix in its high four bits and the level in the low four. Normally 0x03 is level
  // 3 and 0x13 is refused for its matrix 1; with useMatrixInsteadOfLevel 0x30 means level 3 and
  // the low bits are ignored.
  const uint32_t mlLevel = msg.size() > 1 ? (useMatrix ? mlMatrix : (msg[1] & 15u)) : 0;
  const bool mlOk = useMatrix || mlMatrix == 0;
  const uint32_t xMatrix = msg.size() > 1 ? msg[1] : 0;
  // In the extended form the matrix fills the whole byte, so with the option on it can name levels
  // up to 255.
  const bool xOk = useMatrix || xMatrix == 0;
  auto invalid = [&] { zlog(LOG_WARNING, "%s", nameQueryInvalidLine(command)); };

  switch (command) {
    case 17: {
      // The number is split into a multiple of 128 and a rest: bytes 2 and 5 give 2 x 128 + 5 =
      // 261. The name is made from the number alone, without any cache, as "dev00261", which fills
      // the 8 characters exactly.
      const uint32_t device = 128u * (msg[1] & 7) + msg[2];
      zlog(LOG_INFO, "PROBEL PROTECT_DEVICE_NAME_REQ: device:%d\n", device);
      char name[16];
      snprintf(name, sizeof name, "dev%05u", device);
      Bytes out{18, static_cast<uint8_t>((device / 128) & 7), static_cast<uint8_t>(device & 0x7F)};
      appendText(out, name, 8);
      queueMessage(out);
      return true;
    }
    case 97: {
      zlog(LOG_INFO, "PROBEL IMPLEMENTATION_REQ\n");
      // The two list lengths, 26 and 31, come before the lists so the peer can tell where one
      // ends. sizeof serves as the count because each element is one byte.
      Bytes out{98, sizeof kSentCommands, sizeof kAcceptedCommands};
      out.insert(out.end(), std::begin(kSentCommands), std::end(kSentCommands));
      out.insert(out.end(), std::begin(kAcceptedCommands), std::end(kAcceptedCommands));
      queueMessage(out);
      return true;
    }
    case 100: {
      const bool eight = msg[2] != 0;
      zlog(LOG_INFO, "PROBEL ALL_SOURCE_NAMES_REQ: level=%d, matrix=%d, 8char names=%d\n", mlLevel, mlMatrix, eight);
      // The comma expression logs the warning and then returns true, so a refused query still
      // counts as handled.
      if (!mlOk) return invalid(), true;
      // Ids count from 0, so the highest id plus one is the total; unused ids in between are
      // listed as well.
      sendAllNames(106, mlLevel, eight, std::min(labels().sources().maxId() + 1, kMaxListCount), true);
      return true;
    }
    case 101: {
      const bool eight = msg[2] != 0;
      const uint32_t source = read16(msg, 3);
      zlog(LOG_INFO, "PROBEL SINGLE_SOURCE_NAME_REQ: level=%d, matrix=%d, source=%d, 8char names=%d\n", mlLevel,
           mlMatrix, source, eight);
      // Two bytes could carry more, but the standard form stops at source 1023; higher ones need
      // the extended query 229.
      if (!mlOk || source >= 1024) return invalid(), true;
      sendNames(106, mlLevel, eight, static_cast<int>(source), 1, true);
      return true;
    }
    case 102: {
      const bool eight = msg[2] != 0;
      zlog(LOG_INFO, "PROBEL ALL_DESTINATION_ASSOCIATION_NAMES_REQ: matrix=%d, 8char names=%d\n", mlMatrix, eight);
      if (!mlOk) return invalid(), true;
      // Destination names are sent with level 0 whatever level was asked for. Without a router
      // description the count is 0 and no reply is sent at all.
      sendAllNames(107, 0, eight, destinationCount(), false);
      return true;
    }
    case 103: {
      const bool eight = msg[2] != 0;
      const uint32_t dest = read16(msg, 3);
      zlog(LOG_INFO, "PROBEL SINGLE_DESTINATION_ASSOCIATION_NAME_REQ: matrix=%d, dest=%d, 8char names=%d\n", mlMatrix,
           dest, eight);
      // A destination count of 0 refuses every number here, since dest is unsigned and so never
      // below 0.
      if (!mlOk || dest >= static_cast<uint32_t>(destinationCount())) return invalid(), true;
      sendNames(107, 0, eight, static_cast<int>(dest), 1, false);
      return true;
    }
    case 104: {
      const unsigned code = msg[2];
      zlog(LOG_INFO, "PROBEL ALL_UMD_LABEL_REQ: level=%d, matrix=%d, nameLength=%d\n", mlLevel, mlMatrix, code);
      if (!mlOk || code >= 4) return invalid(), true;
      // The total comes from the status cache's description, while the text is read from the label
      // cache; the source name lists (100 and 228) take both from the label cache.
      sendAllLabels(108, mlLevel, code, sourceCount());
      return true;
    }
    case 105: {
      const unsigned code = msg[2];
      const uint32_t source = read16(msg, 3);
      zlog(LOG_INFO, "PROBEL SINGLE_UMD_LABEL_REQ: level=%d, matrix=%d, source=%d, nameLength=%d\n", mlLevel, mlMatrix,
           source, code);
      if (!mlOk || code >= 4 || source >= 1024) return invalid(), true;
      create_umd_names_packet(108, mlLevel, code, static_cast<int>(source), 1);
      return true;
    }
    case 228: {
      // With the option on, the matrix byte is the level and byte 2 is not used; otherwise the
      // matrix has to be 0 and byte 2 is the level.
      const uint32_t level = useMatrix ? msg[1] : msg[2];
      const bool eight = msg[3] != 0;
      zlog(LOG_INFO, "PROBEL XTNDED_ALL_SOURCE_NAMES_REQ: level=%d, matrix=%d, 8char names=%d\n", level, xMatrix,
           eight);
      if (!xOk) return invalid(), true;
      sendAllNames(234, level, eight, std::min(labels().sources().maxId() + 1, kMaxListCount), true);
      return true;
    }
    case 229: {
      const uint32_t level = useMatrix ? msg[1] : msg[2];
      const bool eight = msg[3] != 0;
      const uint32_t source = read16(msg, 4);
      zlog(LOG_INFO, "PROBEL XTNDED_SINGLE_SOURCE_NAME_REQ: level=%d, matrix=%d, source=%d, 8char names=%d\n", level,
           xMatrix, source, eight);
      // 65535 is refused, which keeps single queries within the range the full list can cover.
      if (!xOk || source >= 65535) return invalid(), true;
      sendNames(234, level, eight, static_cast<int>(source), 1, true);
      return true;
    }
    case 230: {
      const bool eight = msg[2] != 0;
      zlog(LOG_INFO, "PROBEL XTNDED_ALL_DESTINATION_ASSOCIATION_NAMES_REQ: matrix=%d, 8char names=%d\n", xMatrix,
           eight);
      if (!xOk) return invalid(), true;
      sendAllNames(235, 0, eight, destinationCount(), false);
      return true;
    }
    case 231: {
      const bool eight = msg[2] != 0;
      const uint32_t dest = read16(msg, 3);
      zlog(LOG_INFO, "PROBEL XTNDED_SINGLE_DESTINATION_ASSOCIATION_NAME_REQ: matrix=%d, dest=%d, 8char names=%d\n",
           xMatrix, dest, eight);
      if (!xOk || dest >= static_cast<uint32_t>(destinationCount())) return invalid(), true;
      sendNames(235, 0, eight, static_cast<int>(dest), 1, false);
      return true;
    }
    case 232: {
      // Byte 2 is both the level and the label length code.
      const unsigned code = msg[2];
      const uint32_t level = useMatrix ? msg[1] : msg[2];
      zlog(LOG_INFO, "PROBEL XTNDED_ALL_UMD_LABEL_REQ: level=%d, matrix=%d, nameLength=%d\n", level, xMatrix, code);
      if (!xOk || code > 3) return invalid(), true;
      sendAllLabels(236, level, code, sourceCount());
      return true;
    }
    case 233: {
      const unsigned code = msg[2];
      const uint32_t source = read16(msg, 3);
      zlog(LOG_INFO, "PROBEL XTNDED_SINGLE_UMD_LABEL_REQ: level=%d, matrix=%d, source=%d, nameLength=%d\n", mlLevel,
           xMatrix, source, code);
      if (!xOk || source > 65534 || code > 3) return invalid(), true;
      create_umd_names_packet(236, mlLevel, code, static_cast<int>(source), 1);
      return true;
    }
    // Not reached as long as the cases above match those of nameQueryDataBytes, which has already
    // turned other commands away.
    default:
      return false;
  }
}

// Builds one reply: command, matrix and level, width flag, first id, count, then the names at 8 or
// 4 characters each. The count is a single byte, so callers keep it small; sendAllNames passes at
// most 32.
void ProbelConnection::sendNames(uint8_t command, uint32_t level, bool eightChars, int first, int count,
                                 bool sources) {
  LabelOnlyLogicalIOList& list = sources ? labels().sources() : labels().destinations();
  Bytes out{command};
  // The matrix and level part depends on the reply command: one ML byte for 106 and 107, separate
  // matrix and level bytes for 234, and for 235 no level at all.
  switch (command) {
    case 106: out.push_back(ml(level)); break;
    case 107: out.push_back(ml(0)); break;
    case 234: appendMatrixLevel(out, level, false); break;
    default: out.push_back(0); break;  // 235: the matrix alone
  }
  out.push_back(eightChars ? 1 : 0);
  append16(out, static_cast<uint32_t>(first));
  out.push_back(static_cast<uint8_t>(count));
  for (int id = first; id < first + count; ++id) appendText(out, list.getName(id), eightChars ? 8 : 4);
  queueMessage(out);
}

void ProbelConnection::sendAllNames(uint8_t command, uint32_t level, bool eightChars, int total, bool sources) {
  // Half as many names at double the width keeps the text at 128 bytes or less. With 40 names of 8
  // characters the messages hold 16, 16 and 8, starting at ids 0, 16 and 32. A total of 0 sends
  // nothing.
  const int batch = eightChars ? 16 : 32;
  for (int first = 0; first < total; first += batch) {
    sendNames(command, level, eightChars, first, std::min(batch, total - first), sources);
  }
}

void ProbelConnection::create_umd_names_packet(uint8_t command, uint32_t level, unsigned code, int first, int count) {
  // `code` indexes kLabelChars, which has four entries. The queries refuse higher codes
  // themselves, so this guards other callers.
  if (code > 3) {
    zlog(LOG_ERR, "create_umd_names_packet: invalid name length.\n");
    return;
  }
  Bytes out{command};
  if (command == 236) {
    appendMatrixLevel(out, level, false);
  } else {
    out.push_back(ml(level));
  }
  out.push_back(static_cast<uint8_t>(code));
  append16(out, static_cast<uint32_t>(first));
  out.push_back(static_cast<uint8_t>(count));
  // Label text comes from the source names, cut or padded to the width for `code`; there is no
  // separate label list.
  LabelOnlyLogicalIOList& list = labels().sources();
  for (int id = first; id < first + count; ++id) appendText(out, list.getName(id), kLabelChars[code]);
  queueMessage(out);
}

void ProbelConnection::sendAllLabels(uint8_t command, uint32_t level, unsigned code, int total) {
  // Checked here as well because kLabelBatch is indexed before create_umd_names_packet gets to
  // make its own check.
  if (code > 3) {
    zlog(LOG_ERR, "create_umd_names_packet: invalid name length.\n");
    return;
  }
  // With code 2 a batch is 10 labels, so 25 sources go out as 10, 10 and 5, each message giving
  // its own first id.
  const int batch = kLabelBatch[code];
  for (int first = 0; first < total; first += batch) {
    create_umd_names_packet(command, level, code, first, std::min(batch, total - first));
  }
}
