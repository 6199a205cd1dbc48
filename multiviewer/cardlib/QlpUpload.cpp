/*
 * Carries one upload at a time through a state machine kept in a single shared record. Begin
 * checks a 40-byte header, keeps a copy and opens the file; data writes blocks by position; the
 * first finish checks the CRC and then either applies the parameters on the spot or starts the
 * upgrade program. Later finish calls are polls: they report the state and the newest stored line,
 * both set in between by the event loop's callbacks. Nothing here locks, so handlers and callbacks
 * depend on never overlapping. The handlers write their reply over the request's payload.
 */
#include "multiviewer/cardlib/QlpUpload.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util/Crc16.h"
#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"
#include "multiviewer/cardlib/QlpBinary.h"
#include "multiviewer/cardlib/QlpServer.h"
#include "platform/CommandRunner.h"
#include "platform/Paths.h"

namespace {

constexpr size_t kHeaderSize = 40;
constexpr size_t kBlockSize = 256;
constexpr unsigned kPackage = 0;
constexpr unsigned kConfiguration = 11;

struct Upload {
  int state = UPLOAD_IDLE;
  int fd = -1;
  // Copied from the announcement by qlp_upload_begin; size, CRC and kind are read from here for
  // the rest of the upload.
  unsigned char header[kHeaderSize] = {};
  bool has_response = false;
  std::string response;
  // Polls answered since the program last had a line to relay, not since it started.
  int polls = 0;
  zorvix::ReadingChild child;
  line_reader* reader = nullptr;
  // Kept so that stopProgram can unregister the output from the loop it was added to.
  eventloop* loop = nullptr;
  std::string program = kQlpUpgradeProgram;
};

Upload& upload() {
  static auto* u = new Upload();  // never destroyed: the loop may still call in
  return *u;
}

uint32_t be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Bytes 28 to 31, high byte first: 00 00 01 2C is 300. qlp_upload_begin has held this to
// kQlpUploadMax before saving it, which bounds the string applyConfiguration allocates.
size_t announcedSize() { return be32(upload().header + 28); }
unsigned announcedCrc() { return static_cast<unsigned>(upload().header[36]) << 8 | upload().header[37]; }
unsigned announcedKind() { return upload().header[16]; }

bool knownKind(unsigned kind) { return kind == kPackage || kind == kConfiguration; }

// A refusal keeps the request's payload, with the status in byte 0 and a
// length of 260.
int refuse(qlp_msg* m, unsigned code) {
  m->payload[0] = static_cast<unsigned char>(code);
  return static_cast<int>(kQlpMaxPayload);
}

int reply(qlp_msg* m, unsigned code, int length) {
  m->payload[0] = static_cast<unsigned char>(code);
  return length;
}

void closeFile() {
  if (upload().fd >= 0) ::close(upload().fd);
  upload().fd = -1;
}

// The CRC of the announced size of the file, read in 1,024-byte pieces; a
// short read ends the sum.
unsigned fileCrc() {
  zorvix::Crc16 crc(zorvix::Crc16::KERMIT);
  unsigned char piece[1024];
  size_t left = announcedSize();
  off_t at = 0;
  while (left > 0) {
    const ssize_t n = ::pread(upload().fd, piece, std::min(left, sizeof piece), at);
    if (n <= 0) break;
    crc.update(piece, static_cast<size_t>(n));
    left -= static_cast<size_t>(n);
    at += n;
  }
  return crc.value();
}

// A configuration: every line applied to the parameters as the parameter
// file's loader does, so the re-armed save keeps it.
void applyConfiguration() {
  std::string text(announcedSize(), '\0');
  const ssize_t n = ::pread(upload().fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line with a NUL inside is skipped, because c_str() would end at the NUL and only its front
    // part would be applied.
    if (!line.empty() && line.find('\0') == std::string::npos) parse_only_persistent(line.c_str());
    start = end + 1;
  }
}

// Detaches from an upgrade program still attached (its output not yet at
// its end): two upgrades must not run at once, so it is stopped and reaped.
void stopProgram() {
  Upload& u = upload();
  if (u.reader) {
    // The loop holds the reader as its callback argument, so the descriptor leaves the loop before
    // the reader is freed.
    if (u.loop) eventloop_remove_fd(u.loop, u.child.output);
    line_reader_free(u.reader);
    u.reader = nullptr;
  }
  // kill() takes 0 and -1 as whole groups of processes, so the signal is sent only to a real
  // child.
  if (u.child.pid > 0) ::kill(u.child.pid, SIGTERM);
  zorvix::finishReading(u.child);
}

bool startProgram(eventloop* loop) {
  Upload& u = upload();
  stopProgram();
  const std::string program = zorvix::rootedPath(u.program);
  u.child = zorvix::commandRunner().startReading({program, zorvix::rootedPath(kQlpUploadPath), "qlp"});
  if (u.child.output < 0) {
    errno = ENOEXEC;
    log_msg(3, "popen_prio: %m\n");
    return false;
  }
  u.reader = line_reader_new_lines(u.child.output, upload_output_line);
  u.loop = loop;
  if (loop) {
    if (eventloop_add_fd(loop, u.child.output, line_reader_read, u.reader) != 0) {
      line_reader_free(u.reader);
      u.reader = nullptr;
      u.child.output = -1;  // closed by the loop's refusal
      zorvix::finishReading(u.child);
      return false;
    }
    eventloop_set_close(loop, u.child.output, upload_output_closed);
  }
  return true;
}

}  // namespace

int qlp_upload_begin(qlp_msg* m) {
  Upload& u = upload();
  if (m->length < kHeaderSize) return refuse(m, QLP_BAD_LENGTH);
  const unsigned char* header = m->payload;
  if (!knownKind(header[16])) return refuse(m, QLP_REFUSED);
  char* name = qlp_card_name();
  // At most 16 bytes are compared, so a name that fills the field needs no terminator.
  const bool ours = std::strncmp(reinterpret_cast<const char*>(header), name, 16) == 0;
  std::free(name);
  if (!ours) return refuse(m, QLP_NOT_AVAILABLE);
  if (be32(header + 28) > kQlpUploadMax) return refuse(m, QLP_TOO_LARGE);
  // The refusals above leave an upload in progress untouched; from here on the earlier file is
  // given up.
  closeFile();
  // A fixed name in /tmp: whoever planted a link there must not have the
  // card write through it.
  const std::string path = zorvix::rootedPath(kQlpUploadPath);
  // Read access is needed because the CRC and the configuration are read back through this
  // descriptor. O_TRUNC drops the bytes of an earlier upload, and O_CLOEXEC keeps the descriptor
  // out of the programs started later.
  u.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (u.fd < 0) {
    log_msg(3, "upload: %s: %m\n", path.c_str());
    return refuse(m, QLP_NOT_READY);
  }
  std::memcpy(u.header, header, kHeaderSize);
  u.state = UPLOAD_RECEIVING;
  return reply(m, QLP_OK, 3);
}

int qlp_upload_data(qlp_msg* m) {
  Upload& u = upload();
  if (m->length < 4) return refuse(m, QLP_BAD_LENGTH);
  if (!knownKind(m->payload[1])) return refuse(m, QLP_REFUSED);
  if (u.state != UPLOAD_RECEIVING) return refuse(m, QLP_NOT_READY);
  // Blocks may come in any order or twice, since each goes to its own offset. With 600 bytes
  // announced, block 2 starts at 512 and needs 88 bytes, so the message must hold at least 92;
  // block 3 would start at 768 and is out of range.
  const size_t block = static_cast<size_t>(m->payload[2]) << 8 | m->payload[3];
  const size_t offset = block * kBlockSize;
  const size_t size = announcedSize();
  if (offset >= size) return refuse(m, QLP_OUT_OF_RANGE);
  // Only what the block carries is written: a block too short for its place
  // would leave a hole of stale bytes.
  const size_t need = std::min(size - offset, kBlockSize);
  if (m->length - 4 < need) return refuse(m, QLP_BAD_LENGTH);
  if (::pwrite(u.fd, m->payload + 4, need, static_cast<off_t>(offset)) != static_cast<ssize_t>(need)) {
    log_msg(3, "upload: write: %m\n");
    return refuse(m, QLP_NOT_READY);
  }
  return reply(m, QLP_OK, 4);
}

int qlp_upload_finish(qlp_msg* m, eventloop* loop) {
  Upload& u = upload();
  if (m->length < 2) return refuse(m, QLP_BAD_LENGTH);
  if (!knownKind(m->payload[1])) return refuse(m, QLP_REFUSED);
  // Only the finish that ends the receiving takes this branch; once the program runs, later calls
  // go straight to the polling below.
  if (u.state == UPLOAD_RECEIVING) {
    // No record is kept of which blocks arrived, so this sum has to reveal a missing one: a gap
    // reads as zeros and a missing tail ends the sum early.
    const unsigned crc = fileCrc();
    if (crc != announcedCrc()) {
      log_msg(6, "Upload: CRC %04x, expected %04x\n", crc, announcedCrc());
      // The state stays at receiving and the file stays open, so blocks can be sent again and
      // finish repeated.
      return reply(m, QLP_BAD_CHECKSUM, 2);
    }
    if (announcedKind() == kConfiguration) {
      param_save_rearm();
      applyConfiguration();
      closeFile();
      u.state = UPLOAD_IDLE;
      return reply(m, QLP_OK, 2);
    }
    closeFile();
    if (!startProgram(loop)) {
      u.state = UPLOAD_IDLE;
      return reply(m, QLP_NOT_READY, 2);
    }
    // Clears what an earlier program left, so that its last line is not relayed as this one's.
    u.has_response = false;
    u.response.clear();
    u.polls = 0;
    u.state = UPLOAD_RUNNING;
  }
  // A stored line goes out before the state is looked at: after "Status: OK" one poll returns that
  // text and the next returns QLP_OK.
  if (u.has_response) {
    u.has_response = false;
    u.polls = 0;
    // The cap keeps the reply within the payload: 2 bytes in front, 255 of text and the NUL make
    // 258. "Percent: 40" has 11 characters and gives a length of 14.
    const size_t n = std::min<size_t>(u.response.size(), 255);
    std::memcpy(m->payload + 2, u.response.data(), n);
    m->payload[2 + n] = 0;
    log_msg(6, "Resp: %s\n", u.response.c_str());
    return reply(m, QLP_TEXT_FOLLOWS, static_cast<int>(n + 3));
  }
  // Success and failure are reported once; the state then falls back to idle, where a further poll
  // gets QLP_NOT_READY.
  switch (u.state) {
    case UPLOAD_DONE:
      u.state = UPLOAD_IDLE;
      return reply(m, QLP_OK, 2);
    case UPLOAD_FAILED:
      u.state = UPLOAD_IDLE;
      return reply(m, QLP_NOT_READY, 2);
    case UPLOAD_RUNNING:
      // At the suggested pace 150 silent polls last about five minutes, and the 151st gives up.
      // The program is not stopped here; that is left to the next startProgram or a reset.
      if (++u.polls > kQlpUploadPolls) {
        log_msg(4, "Upload: no word from the upgrade program after %d polls, giving up\n", kQlpUploadPolls);
        u.state = UPLOAD_IDLE;
        return reply(m, QLP_NOT_READY, 2);
      }
      m->payload[2] = 0x07;  // poll again in 2,000 ms
      m->payload[3] = 0xD0;
      return reply(m, QLP_BUSY, 4);
    default:
      return reply(m, QLP_NOT_READY, 2);
  }
}

int qlp_reboot_query(int, qlp_msg* m) {
  const char* text = qlp_reboot_text();
  // A non-empty text is returned, cut to fit with its NUL, and no "quit" is written; otherwise
  // "quit" goes out and the reply is a lone NUL.
  if (*text) {
    const size_t n = std::min<size_t>(std::strlen(text), kQlpMaxPayload - 1);
    std::memcpy(m->payload, text, n);
    m->payload[n] = 0;
    return static_cast<int>(n + 1);
  }
  scl_default_writer("quit\n", 5);
  m->payload[0] = 0;
  return 1;
}

void upload_output_line(line_reader*, char* line, int length) {
  Upload& u = upload();
  if (u.state != UPLOAD_RUNNING) return;
  std::string text(line, static_cast<size_t>(std::max(length, 0)));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const auto starts = [&text](const char* prefix) { return text.rfind(prefix, 0) == 0; };
  if (!starts("Status:") && !starts("Percent:") && !starts("Report:")) return;
  // A newer line replaces one not yet polled, so a slow client sees the latest progress and not
  // every step.
  u.response = text;
  u.has_response = true;
  if (starts("Status: OK")) u.state = UPLOAD_DONE;
  else if (starts("Status: ERROR")) u.state = UPLOAD_FAILED;
}

void upload_output_closed(int fd, void* reader) {
  Upload& u = upload();
  line_reader_free(static_cast<line_reader*>(reader));
  // The reader is freed either way, but only a reader and descriptor that match the current
  // program may touch the shared record.
  if (u.reader != reader || u.child.output != fd) {
    ::close(fd);
    return;
  }
  u.reader = nullptr;
  zorvix::finishReading(u.child);
  // Output that ends without a "Status: OK" or "Status: ERROR" line counts as a failure; a result
  // already reached is kept.
  if (u.state == UPLOAD_RUNNING) u.state = UPLOAD_FAILED;
}

void qlp_upload_set_program(const char* path) { upload().program = path ? path : kQlpUpgradeProgram; }
int qlp_upload_state() { return upload().state; }

void qlp_upload_reset() {
  Upload& u = upload();
  // Program and file are released first, because assigning a fresh record would lose the child and
  // the descriptor.
  stopProgram();
  closeFile();
  const std::string program = u.program;
  u = Upload();
  u.program = program;
}
