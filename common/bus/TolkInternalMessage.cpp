/*
 * Holds one bus message, a header line followed by a JSON body, and moves it between memory, text,
 * length-prefixed frames and files. Received text stays in one buffer, a malloc block or a vector;
 * parseText() decodes the header at once and leaves the body as a view, which ensureBody() parses
 * on first use. Messages built locally start from a body tree instead. toString() and frame() both
 * go through render(), which prints a usable tree or else passes the received body on unchanged.
 * The message classes at the end choose verbs and body keys, and RSPMessage also reads a status
 * back.
 */
#include "common/bus/TolkInternalMessage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/router/RouteOperation.h"
#include "common/util/CompactJson.h"
#include "platform/Files.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

// Received texts can be megabytes; a log line shows only their start.
constexpr int kLogTextLimit = 256;

// Returns an int because "%.*s" takes its precision as one. A body of 3,000,000 bytes is logged as
// its first 256.
int logLength(size_t length) { return length > kLogTextLimit ? kLogTextLimit : static_cast<int>(length); }

// Shared by all threads; the atomic increment in nextUniqueID() gives each message built in this
// process its own number.
std::atomic<unsigned long> gIdCounter{0};

}  // namespace

void TolkInternalMessage::FreeDeleter::operator()(char* p) const { std::free(p); }

// The length counts the text alone, not the ':' and ';' around it: "hello" becomes "5:hello;".
// Empty text gives an empty string, not "0:;", so a failed toString() doesn't turn into a frame.
std::string frameMessage(std::string_view text) {
  if (text.empty()) return std::string();
  std::string length = std::to_string(text.size());
  std::string frame;
  frame.reserve(length.size() + text.size() + 2);
  frame += length;
  frame += ':';
  frame += text;
  frame += ';';
  return frame;
}

// ---- construction -------------------------------------------------------------

TolkInternalMessage::TolkInternalMessage() = default;

TolkInternalMessage::TolkInternalMessage(unsigned verb) { header.verb = verb; }

TolkInternalMessage::TolkInternalMessage(unsigned verb, const std::string& path, int32_t dst,
                                         const std::string& id) {
  header.verb = verb;
  header.path = path;
  header.dst = dst;
  startBody(id);
  if (id.empty()) zlog(LOG_DEBUG, "UniqueID not found.\n");
}

TolkInternalMessage::TolkInternalMessage(unsigned verb, const std::string& path) {
  header.verb = verb;
  header.path = path;
  startBody(nextUniqueID());
}

// Takes ownership of body; null stands for an empty object. The id is appended without looking for
// an existing one, so the tree passed in must not already have an "id" key.
TolkInternalMessage::TolkInternalMessage(unsigned verb, const std::string& path, cJSON* body) {
  header.verb = verb;
  header.path = path;
  body_.reset(body ? body : cJSON_CreateObject());
  uniqueID_ = nextUniqueID();
  cJSON_AddItemToObject(body_.get(), "id", cJSON_CreateString(uniqueID_.c_str()));
}

// Takes ownership of text, which must come from malloc because FreeDeleter releases it with
// free(). Text that doesn't parse is no exception here: the header stays empty with VERB_NONE,
// which the caller has to check.
TolkInternalMessage::TolkInternalMessage(char* text, size_t length) {
  if (!text) return;
  adoptMalloc(text, length);
  parseText();
}

TolkInternalMessage::TolkInternalMessage(char* text) : TolkInternalMessage(text, text ? std::strlen(text) : 0) {}

// Unlike the malloc form, this one throws when the header can't be read. The closing null byte is
// required but not counted in rawLength_, so an empty vector becomes a text of length 0 and
// throws.
TolkInternalMessage::TolkInternalMessage(std::vector<char> bytes) {
  if (bytes.empty() || bytes.back() != '\0') {
    std::fputs("** TolkInternalMessage Error: Input vector must be null terminated **\n", stderr);
    bytes.push_back('\0');
  }
  // Any terminator must be added before this point, since growing the vector later could move its
  // buffer and leave raw_ and bodyText_ pointing at freed memory.
  rawVector_ = std::move(bytes);
  raw_ = rawVector_.data();
  rawLength_ = rawVector_.size() - 1;
  if (!parseText()) throw std::runtime_error("Error Parsing TolkinternalMessage");
}

TolkInternalMessage::~TolkInternalMessage() = default;

TolkInternalMessage::TolkInternalMessage(TolkInternalMessage&& other) noexcept { *this = std::move(other); }

TolkInternalMessage& TolkInternalMessage::operator=(TolkInternalMessage&& other) noexcept {
  // Without this check a self-move would end in clear() and lose the message.
  if (this == &other) return *this;
  header = std::move(other.header);
  rawMalloc_ = std::move(other.rawMalloc_);
  rawVector_ = std::move(other.rawVector_);  // moving keeps the buffer, so raw_ stays valid
  raw_ = other.raw_;
  rawLength_ = other.rawLength_;
  bodyText_ = other.bodyText_;
  body_ = std::move(other.body_);
  bodyParsed_ = other.bodyParsed_;
  bodyParseFailed_ = other.bodyParseFailed_;
  uniqueID_ = std::move(other.uniqueID_);
  filePath_ = std::move(other.filePath_);
  // raw_ and bodyText_ were copied, so the source would still point into the buffer that this
  // object now owns. Clearing it leaves a valid empty message, and with no file path its
  // removeFile() has nothing to delete.
  other.clear();
  return *this;
}

void TolkInternalMessage::clear() {
  header = TolkInternalHeader();
  rawMalloc_.reset();
  rawVector_.clear();
  raw_ = nullptr;
  rawLength_ = 0;
  bodyText_ = std::string_view();
  body_.reset();
  bodyParsed_ = false;
  bodyParseFailed_ = false;
  uniqueID_.clear();
  filePath_.clear();
}

// Takes ownership of the block; length excludes the terminator. It doesn't reset bodyText_ or the
// body tree, so it must be called on a new or cleared message.
void TolkInternalMessage::adoptMalloc(char* text, size_t length) {
  rawMalloc_.reset(text);
  raw_ = text;
  rawLength_ = length;
}

// Storing the id in uniqueID_ as well lets getUniqueID() answer without a lookup. bodyParsed_
// stays false, which tells parseBody() that this tree was built here and has no text behind it.
void TolkInternalMessage::startBody(const std::string& id) {
  uniqueID_ = id;
  body_.reset(cJSON_CreateObject());
  cJSON_AddItemToObject(body_.get(), "id", cJSON_CreateString(id.c_str()));
}

// Takes ownership of value. A null value leaves the key out altogether, which is how the message
// classes below treat optional parts such as "details" and "param".
void TolkInternalMessage::addToBody(const char* key, cJSON* value) {
  if (!value) return;
  if (!body_) body_.reset(cJSON_CreateObject());
  cJSON_AddItemToObject(body_.get(), key, value);
}

// Joins the counter to a host text worked out once per process: count 17 in process 4242 gives
// "17@4242." followed by the MAC text. When no MAC text is available the whole host part is empty,
// and the id is "17@".
std::string TolkInternalMessage::nextUniqueID() {
  // Never destroyed: a thread may still build a message while the process
  // exits and the static destructors run.
  static const std::string& hostID = *[] {
    auto* id = new std::string;
    std::string mac = getHostMacText();
    if (!mac.empty()) *id = std::to_string(getpid()) + "." + mac;
    return id;
  }();
  return std::to_string(gIdCounter.fetch_add(1)) + "@" + hostID;
}

// ---- reading --------------------------------------------------------------------

bool TolkInternalMessage::parseText() {
  // The first newline separates header and body. The search is bounded by rawLength_, so it
  // doesn't depend on a terminator.
  const char* newline = static_cast<const char*>(std::memchr(raw_, '\n', rawLength_));
  if (!newline) {
    zlog(LOG_INFO, "TolkInternalMessage Header not found:%.*s\n", logLength(rawLength_), raw_);
    return false;
  }
  if (!header.parse(raw_, newline - raw_)) {
    // parse() may have set some fields before it failed; a half-read header must not look like a
    // real one.
    header = TolkInternalHeader();
    zlog(LOG_INFO, "TolkInternalMessage header decode error:%.*s\n", logLength(newline - raw_), raw_);
    return false;
  }
  // A view into raw_, not a copy, so it lives as long as the buffer. With 100 bytes of text and a
  // header line of 40 including its newline, the body is the remaining 60.
  bodyText_ = std::string_view(newline + 1, rawLength_ - (newline + 1 - raw_));
  return true;
}

// Parses the body once and keeps the tree. It changes cached members even though it is const, and
// takes no lock, so two threads must not make the first read of the same message at once.
cJSON* TolkInternalMessage::ensureBody() const {
  if (body_) return body_.get();
  bodyParsed_ = true;
  if (bodyText_.data()) body_.reset(cJSON_ParseWithLength(bodyText_.data(), bodyText_.size()));
  if (!body_) {
    if (bodyText_.data()) {
      zlog(LOG_INFO, "TolkInternalMessage data decode error:%.*s\n", logLength(bodyText_.size()),
           bodyText_.data());
    }
    // A JSON null node stands in for the missing tree, so callers get a valid pointer in which key
    // lookups find nothing. The flag tells render() to send the received text instead of printing
    // that node as "null".
    bodyParseFailed_ = true;
    body_.reset(cJSON_CreateNull());
  }
  return body_.get();
}

cJSON* TolkInternalMessage::getBody() { return ensureBody(); }

// Gives the caller a tree of its own and leaves the cached one alone. A locally built body is
// duplicated; received text is parsed anew, so changes made through getBody() don't appear in the
// result. Missing or unreadable text yields a JSON null node, not a null pointer.
CJSONPtr TolkInternalMessage::parseBody() const {
  if (body_ && !bodyParsed_) return CJSONPtr(cJSON_Duplicate(body_.get(), true));
  cJSON* tree = nullptr;
  if (bodyText_.data()) {
    tree = cJSON_ParseWithLength(bodyText_.data(), bodyText_.size());
    if (!tree) {
      zlog(LOG_INFO, "TolkInternalMessage data decode error:%.*s\n", logLength(bodyText_.size()),
           bodyText_.data());
    }
  }
  return CJSONPtr(tree ? tree : cJSON_CreateNull());
}

// Uses the stored id if there is one, otherwise looks in the body and keeps what it finds. An
// absent id isn't remembered, so later calls repeat the lookup, though not the parsing.
const std::string& TolkInternalMessage::getUniqueID() const {
  if (!uniqueID_.empty()) return uniqueID_;
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(ensureBody(), "id");
  if (cJSON_IsString(id)) {
    uniqueID_ = id->valuestring;
  } else {
    zlog(LOG_DEBUG, "UniqueID not found.\n");
  }
  return uniqueID_;
}

// Reads the pair that SETMessage writes: "seq": [2, 5] gives {2, 5}. Anything other than an array
// of exactly two numbers gives {0, 0}, meaning no usable sequence.
std::pair<int, int> TolkInternalMessage::getSequence() {
  const cJSON* seq = cJSON_GetObjectItemCaseSensitive(getBody(), "seq");
  if (!cJSON_IsArray(seq) || cJSON_GetArraySize(seq) != 2) return {0, 0};
  const cJSON* first = seq->child;
  const cJSON* second = first->next;
  if (!cJSON_IsNumber(first) || !cJSON_IsNumber(second)) return {0, 0};
  return {first->valueint, second->valueint};
}

// ---- writing --------------------------------------------------------------------

bool TolkInternalMessage::render(std::string& headerLine, std::string_view& body, std::string& printed) const {
  headerLine = header.toString();
  // An empty line means the header exceeds its length limit, so the whole message is refused
  // rather than cut.
  if (headerLine.empty()) return false;
  // A received message whose body was not opened has no tree, so its original bytes go out without
  // being parsed and printed again. Once getBody() has parsed it, the tree is printed and changes
  // made to it are sent.
  if (body_ && !bodyParseFailed_) {
    if (!zorvix::appendCompactJson(body_.get(), printed)) return false;
    // body is only a view, into printed here or into the receive buffer below, so the caller must
    // keep printed and the message alive while using it.
    body = printed;
  } else {
    body = bodyText_;
  }
  return true;
}

std::string TolkInternalMessage::toString() const {
  std::string text;
  std::string_view body;
  std::string printed;
  if (!render(text, body, printed)) return std::string();
  text += body;
  return text;
}

// Writes the layout of frameMessage() directly, without first joining header and body into a
// separate string. The length covers both: a 38-byte header line and a 12-byte body start with
// "50:". An empty result means the message couldn't be rendered and there is nothing to send.
std::string TolkInternalMessage::frame() const {
  std::string headerLine;
  std::string_view body;
  std::string printed;
  if (!render(headerLine, body, printed)) return std::string();
  std::string length = std::to_string(headerLine.size() + body.size());
  std::string frame;
  frame.reserve(length.size() + headerLine.size() + body.size() + 2);
  frame += length;
  frame += ':';
  frame += headerLine;
  frame += body;
  frame += ';';
  return frame;
}

// ---- files ----------------------------------------------------------------------

void TolkInternalMessage::saveToFile(const std::string& dir) {
  char name[64];
  std::snprintf(name, sizeof name, "%ld%ld", static_cast<long>(header.sendTime.tv_sec),
                static_cast<long>(header.sendTime.tv_nsec));
  std::string path = dir + "/" + name;
  std::string text = toString();
  zorvix::FileWriteOptions options;
  options.sync = false;
  // toString() returns "" for a header that is too long or a body that can't be printed. That is
  // reported as a failed open, and writeWholeFile() isn't called.
  const zorvix::FileWrite result =
      text.empty() ? zorvix::FileWrite::kOpenFailed : zorvix::writeWholeFile(path, text, options);
  if (result == zorvix::FileWrite::kOpenFailed) {
    zlog(LOG_ERR, "Error - couldn't open file %s for writing\n", path.c_str());
    return;
  }
  if (result != zorvix::FileWrite::kWritten) {
    // A partial file would be read back as a different message.
    zlog(LOG_ERR, "Error - couldn't write file %s\n", path.c_str());
    return;
  }
  // Set only after a complete write; this is the path that removeFile() deletes.
  filePath_ = path;
}

bool TolkInternalMessage::loadFromFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    zlog(LOG_USER | LOG_WARNING, "TolkInternalMessage could not open \"%s\". Empty set used.\n", path.c_str());
    return false;
  }
  struct stat st;
  // A file whose size can't be read counts as empty. It then fails in parseText() for lack of a
  // newline.
  size_t size = (fstat(fileno(f), &st) == 0 && st.st_size > 0) ? static_cast<size_t>(st.st_size) : 0;
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (!text) {
    zlog(LOG_CRIT, "Memory error loading %s from disk: %s\n", path.c_str(), std::strerror(errno));
    std::fclose(f);
    return false;
  }
  size_t got = std::fread(text, 1, size, f);
  std::fclose(f);
  // A short read would leave the end of the buffer uninitialised and the body cut off, so it is
  // refused.
  if (got != size) {
    zlog(LOG_CRIT, "Reading error loading %s from disk: %s\n", path.c_str(), std::strerror(errno));
    std::free(text);
    return false;
  }
  text[size] = '\0';
  // The old content is dropped only once the whole file is in memory, so the failures above leave
  // this message as it was. It must come before adoptMalloc(), because clear() would free the new
  // buffer.
  clear();
  adoptMalloc(text, size);
  // Remembered even when the text does not read, so the owner can remove it.
  filePath_ = path;
  if (!parseText()) {
    zlog(LOG_INFO, "Error reading msg from disk.\n");
    return false;
  }
  return true;
}

// Having no file counts as success. After a failed delete the path is kept, so the call can be
// repeated.
bool TolkInternalMessage::removeFile() {
  if (filePath_.empty()) return true;
  if (std::remove(filePath_.c_str()) != 0) {
    zlog(LOG_ERR, "Error - couldn't remove file %s\n", filePath_.c_str());
    return false;
  }
  filePath_.clear();
  return true;
}

// ---- message classes ----------------------------------------------------------------

ACKMessage::ACKMessage(const TolkInternalMessage& request, cJSON* details)
    : TolkInternalMessage(VERB_ACK, request.header.path, request.header.src, request.getUniqueID()) {
  // As in the RSP classes, the answer goes to the request's source and repeats its id, which lets
  // the sender match it to the request.
  addToBody("details", details);
}

CMDMessage::CMDMessage(cJSON* value, const std::string& key) : TolkInternalMessage(VERB_CMD, "route") {
  addToBody(key.c_str(), value);
}

// Wraps the single operation in a list, so the body has the same shape as in the list form, and
// takes userID from the operation.
CMDMessage::CMDMessage(const RouteOperation& operation, const std::string& key)
    : CMDMessage(std::vector<RouteOperation>{operation}, key, operation.userID) {}

// One userID, given by the caller, is written beside the list. An empty list still produces the
// key, with an empty array.
CMDMessage::CMDMessage(const std::vector<RouteOperation>& operations, const std::string& key, int32_t userID)
    : TolkInternalMessage(VERB_CMD, "route") {
  cJSON* list = cJSON_CreateArray();
  for (const RouteOperation& operation : operations) cJSON_AddItemToArray(list, operation.toJSON());
  addToBody(key.c_str(), list);
  addToBody("userID", cJSON_CreateNumber(userID));
}

CMDMessage::CMDMessage(const std::string& path) : TolkInternalMessage(VERB_CMDNOT, path) {}

CMDMessage::CMDMessage(unsigned verb, const std::string& path, int32_t dst, const std::string& id)
    : TolkInternalMessage(verb, path, dst, id) {}

CMDMessage::CMDMessage(unsigned verb, const std::string& path) : TolkInternalMessage(verb, path) {}

GETMessage::GETMessage(const std::string& path, cJSON* param) : TolkInternalMessage(VERB_GET, path) {
  addToBody("param", param);
}

// Builds {"objectName": [...], "arguments": ...} and takes ownership of arguments, which is left
// out when null. Only a descriptor of exactly 1 files the request under "paramDescriptor"; other
// values use "param".
GETMessage::GETMessage(const std::string& path, const std::vector<std::string>& objectNames, cJSON* arguments,
                       int descriptor)
    : TolkInternalMessage(VERB_GET, path) {
  cJSON* request = cJSON_CreateObject();
  cJSON* names = cJSON_AddArrayToObject(request, "objectName");
  for (const auto& name : objectNames) cJSON_AddItemToArray(names, cJSON_CreateString(name.c_str()));
  if (arguments) cJSON_AddItemToObject(request, "arguments", arguments);
  addToBody(descriptor == 1 ? "paramDescriptor" : "param", request);
}

NOTMessage::NOTMessage(const std::string& path) : TolkInternalMessage(VERB_NOT, path) {}

NOTMessage::NOTMessage(const std::string& path, const std::string& key, cJSON* value)
    : TolkInternalMessage(VERB_NOT, path) {
  addToBody(key.c_str(), value);
}

// With a null value the message still carries an empty "param" object, whereas addToBody() alone
// would omit the key.
NOTMessage NOTMessage::makeParam(const std::string& path, const std::string& name, cJSON* value) {
  NOTMessage message(path);
  cJSON* param = cJSON_CreateObject();
  if (value) cJSON_AddItemToObject(param, name.c_str(), value);
  message.addToBody("param", param);
  return message;
}

RSPMessage::RSPMessage(const std::string& path, int32_t dst, const std::string& id, unsigned requestVerb,
                       const char* objectName, int status, cJSON* param, cJSON* details)
    : TolkInternalMessage(VERB_RSP, path, dst, id) {
  // The status is written as given, and its name is looked up beside it. A code outside the table,
  // such as 299, is sent with an empty "statusMsg".
  addToBody("requestCommand", cJSON_CreateString(verbText(requestVerb)));
  addToBody("statusCode", cJSON_CreateNumber(status));
  addToBody("statusMsg", cJSON_CreateString(statusCodeName(status)));
  if (objectName) addToBody("objectName", cJSON_CreateString(objectName));
  addToBody("details", details);
  addToBody("param", param);
}

RSPMessage::RSPMessage(const TolkInternalMessage& request, bool withRequestCommand, int status)
    : TolkInternalMessage(VERB_RSP, request.header.path, request.header.src, request.getUniqueID()) {
  if (withRequestCommand) addToBody("requestCommand", cJSON_CreateString(verbText(request.header.verb)));
  addToBody("statusCode", cJSON_CreateNumber(status));
  addToBody("statusMsg", cJSON_CreateString(statusCodeName(status)));
}

RSPMessage::RSPMessage(const TolkInternalMessage& request, const char* objectBase, cJSON* param)
    : RSPMessage(request, objectBase, param, 0) {}

// Builds on the answer with status 200, then adds the value under "paramDescriptor" when
// descriptor is 1 and under "param" otherwise.
RSPMessage::RSPMessage(const TolkInternalMessage& request, const char* objectBase, cJSON* value, int descriptor)
    : RSPMessage(request, true, STATUS_OK) {
  if (objectBase) addToBody("objectBase", cJSON_CreateString(objectBase));
  addToBody(descriptor == 1 ? "paramDescriptor" : "param", value);
}

// This form omits "requestCommand", which parseStatus() requires; a receiver can still read the
// result with getStatusCode().
RSPMessage::RSPMessage(const TolkInternalMessage& request, cJSON* param) : RSPMessage(request, false, STATUS_OK) {
  addToBody("param", param);
}

RSPMessage::RSPMessage(const TolkInternalMessage& request, int status) : RSPMessage(request, true, status) {}

RSPMessage RSPMessage::makeForRequest(const TolkInternalMessage& request, const char* objectName, int status,
                                      cJSON* details) {
  return RSPMessage(request.header.path, request.header.src, request.getUniqueID(), request.header.verb,
                    objectName, status, nullptr, details);
}

// The lenient reader: a missing or non-numeric code, or one outside the table, gives
// STATUS_UNKNOWN instead of an exception.
int RSPMessage::getStatusCode() {
  const cJSON* code = cJSON_GetObjectItemCaseSensitive(getBody(), "statusCode");
  return cJSON_IsNumber(code) ? toStatusCode(code->valueint) : STATUS_UNKNOWN;
}

// The strict reader: it throws std::runtime_error naming the first key that is missing or, for the
// three texts, not a string. The code is returned as sent, so 299 stays 299 here while
// getStatusCode() gives 0.
RSPStatus RSPMessage::parseStatus() {
  const cJSON* body = getBody();
  if (!cJSON_IsObject(body)) throw std::runtime_error("no data object");
  auto item = [body](const char* key) {
    const cJSON* found = cJSON_GetObjectItemCaseSensitive(body, key);
    if (!found) throw std::runtime_error(std::string(key) + " not found");
    return found;
  };
  auto text = [&item](const char* key) {
    const cJSON* found = item(key);
    if (!cJSON_IsString(found)) throw std::runtime_error(std::string(key) + " is not string type");
    return std::string(found->valuestring);
  };
  RSPStatus status;
  status.id = text("id");
  status.requestCommand = text("requestCommand");
  status.statusMsg = text("statusMsg");
  status.statusCode = item("statusCode")->valueint;
  return status;
}

SETMessage::SETMessage(const std::string& path, cJSON* param, int seq, int total)
    : TolkInternalMessage(VERB_SET, path) {
  // Part 2 of 5 is written as [2, 5]. If either number is 0 or less the key is left out, and
  // getSequence() on the other side returns {0, 0}.
  if (seq > 0 && total > 0) {
    int pair[2] = {seq, total};
    addToBody("seq", cJSON_CreateIntArray(pair, 2));
  }
  addToBody("param", param);
}
