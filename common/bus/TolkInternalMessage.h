#pragma once
// One message of the internal bus: a header line (TolkInternalHeader) and an
// optional JSON body, framed on the TCP stream as
//
//   <decimal length of the text>:<text>;
//
// A received message keeps its raw text and parses the body only when it is
// first asked for, so routing a message by its header costs one header parse
// and no body parse. A message built here owns a body tree whose first key is
// "id", the message id "<counter>@<pid>.<eth0 MAC without colons>".
//
// Sending: toString() and frame() return "" when the message cannot be
// written (its header line would exceed TolkInternalHeader::kMaxLineLength);
// a sender must check for that and refuse the message rather than send it.
//
// Messages are moved, never copied, and are not shared between threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalHeader.h"
#include "common/util/Utilities.h"

class RouteOperation;

// "<length>:<text>;"; "" for an empty text, which is no message.
std::string frameMessage(std::string_view text);

class TolkInternalMessage {
 public:
  // Empty message: verb VERB_NONE, no body.
  TolkInternalMessage();
  // Verb only, no body.
  explicit TolkInternalMessage(unsigned verb);
  // Body {"id": id}; an answer passes the id of the request it answers.
  TolkInternalMessage(unsigned verb, const std::string& path, int32_t dst, const std::string& id);
  // New id, body {"id"}.
  TolkInternalMessage(unsigned verb, const std::string& path);
  // New id; takes `body` (null: an empty object) and appends "id" as its last key.
  TolkInternalMessage(unsigned verb, const std::string& path, cJSON* body);

  // Received text: takes ownership of a malloc'd buffer of length + 1 bytes
  // with buffer[length] == 0. A text that does not read leaves verb VERB_NONE.
  TolkInternalMessage(char* text, size_t length);
  // The same for a malloc'd C string.
  explicit TolkInternalMessage(char* text);
  // Received text in a vector (a 0 is appended when missing). Throws
  // std::runtime_error when the text does not read.
  explicit TolkInternalMessage(std::vector<char> bytes);

  virtual ~TolkInternalMessage();
  TolkInternalMessage(TolkInternalMessage&&) noexcept;
  TolkInternalMessage& operator=(TolkInternalMessage&&) noexcept;
  TolkInternalMessage(const TolkInternalMessage&) = delete;
  TolkInternalMessage& operator=(const TolkInternalMessage&) = delete;

  // The message text: header line and body. "" when the header line cannot
  // be written (see above).
  virtual std::string toString() const;
  // True for CMD, CMDRSP and CMDNOT.
  virtual bool isCommand() const { return header.verb < VERB_RSP; }

  // frameMessage(toString()): "" when the message cannot be sent. A message
  // that renders its own text overrides both.
  virtual std::string frame() const;

  unsigned getVerb() const { return header.verb; }
  std::string getPath() const { return header.path; }
  int32_t getDst() const { return header.dst; }

  // The message id; taken from the body's "id" when not stored yet.
  const std::string& getUniqueID() const;

  // The body tree, parsed from the received text on first use and kept; a
  // JSON null when there is no body or it is not JSON. Changes made to the
  // tree are part of the message's text from then on.
  cJSON* getBody();
  // A fresh tree of the received body text owned by the caller (a JSON null
  // when there is none or it is not JSON); the built body's copy otherwise.
  CJSONPtr parseBody() const;
  // The received body text (empty for a built message).
  std::string_view bodyText() const { return bodyText_; }

  // The body's "seq" when it is an array of exactly two numbers; (0, 0) otherwise.
  std::pair<int, int> getSequence();

  // Scheduled messages. saveToFile writes the text to
  // "<dir>/<sendTime seconds><sendTime nanoseconds>" (dir is a host path).
  void saveToFile(const std::string& dir);
  bool loadFromFile(const std::string& path);
  bool removeFile();
  const std::string& getFilePath() const { return filePath_; }

  // "<counter>@<pid>.<mac>", the counter process-wide and starting at 0.
  static std::string nextUniqueID();

  TolkInternalHeader header;

 protected:
  // Adds a member to the built body (created when missing). Null values are
  // skipped, so optional members can be passed straight through.
  void addToBody(const char* key, cJSON* value);

 private:
  struct FreeDeleter {
    void operator()(char* p) const;
  };

  void startBody(const std::string& id);
  bool parseText();
  void adoptMalloc(char* text, size_t length);
  void clear();
  cJSON* ensureBody() const;
  // Header line and body text, or false when the message cannot be written.
  bool render(std::string& headerLine, std::string_view& body, std::string& printed) const;

  // The received text, owned as a malloc'd buffer or as a vector.
  std::unique_ptr<char, FreeDeleter> rawMalloc_;
  std::vector<char> rawVector_;
  const char* raw_ = nullptr;
  size_t rawLength_ = 0;
  std::string_view bodyText_;

  mutable CJSONPtr body_;
  mutable bool bodyParsed_ = false;       // body_ holds the parse of bodyText_
  mutable bool bodyParseFailed_ = false;  // ... which was not JSON: the text stays as received
  mutable std::string uniqueID_;
  std::string filePath_;
};

class ACKMessage : public TolkInternalMessage {
 public:
  // ACK on the request's path to its source, with the request's id and
  // "details" when given.
  explicit ACKMessage(const TolkInternalMessage& request, cJSON* details = nullptr);
};

class CMDMessage : public TolkInternalMessage {
 public:
  // CMD "route" with the value under `key`.
  CMDMessage(cJSON* value, const std::string& key);
  // CMD "route" with [the operation's JSON] under `key` and "userID": the
  // operation's user id (0 when it has none).
  CMDMessage(const RouteOperation& operation, const std::string& key);
  // CMD "route" with [every operation's JSON] under `key` and "userID".
  CMDMessage(const std::vector<RouteOperation>& operations, const std::string& key, int32_t userID);
  // CMDNOT on `path`, body {"id"}.
  explicit CMDMessage(const std::string& path);
  CMDMessage(unsigned verb, const std::string& path, int32_t dst, const std::string& id);
  CMDMessage(unsigned verb, const std::string& path);
};

class GETMessage : public TolkInternalMessage {
 public:
  // GET with {"id", "param": param}.
  GETMessage(const std::string& path, cJSON* param);
  // GET with "param" (or "paramDescriptor" when descriptor is 1):
  // {"objectName": [names], "arguments": arguments when given}.
  GETMessage(const std::string& path, const std::vector<std::string>& objectNames, cJSON* arguments,
             int descriptor = 0);
};

class NOTMessage : public TolkInternalMessage {
 public:
  // NOT with the value under `key`.
  NOTMessage(const std::string& path, const std::string& key, cJSON* value);
  // NOT with {"param": {name: value}}.
  static NOTMessage makeParam(const std::string& path, const std::string& name, cJSON* value);

 private:
  explicit NOTMessage(const std::string& path);
};

// The status part of an RSP body, as read by RSPMessage::parseStatus.
struct RSPStatus {
  std::string id;
  std::string requestCommand;
  std::string statusMsg;
  int statusCode = 0;
};

class RSPMessage : public TolkInternalMessage {
 public:
  // Body: "requestCommand" (verb text of requestVerb), "statusCode",
  // "statusMsg", then "objectName", "details" and "param" when given.
  RSPMessage(const std::string& path, int32_t dst, const std::string& id, unsigned requestVerb,
             const char* objectName, int status, cJSON* param = nullptr, cJSON* details = nullptr);
  // Answer to `request` with the status and "objectBase"/"param" when given.
  RSPMessage(const TolkInternalMessage& request, const char* objectBase, cJSON* param);
  // As above; the value goes under "paramDescriptor" when descriptor is 1.
  RSPMessage(const TolkInternalMessage& request, const char* objectBase, cJSON* value, int descriptor);
  // "statusCode": 200, "statusMsg": "OK", "param" when given; no "requestCommand".
  RSPMessage(const TolkInternalMessage& request, cJSON* param);
  // "requestCommand", "statusCode", "statusMsg".
  RSPMessage(const TolkInternalMessage& request, int status);

  // A received answer, to read its status.
  explicit RSPMessage(TolkInternalMessage&& received) : TolkInternalMessage(std::move(received)) {}

  static RSPMessage makeForRequest(const TolkInternalMessage& request, const char* objectName, int status,
                                   cJSON* details = nullptr);

  // The body's "statusCode" through toStatusCode (0 when absent or unknown).
  int getStatusCode();
  // Reads "id", "requestCommand", "statusMsg" and "statusCode". Throws
  // std::runtime_error: "no data object", "<key> not found",
  // "<key> is not string type".
  RSPStatus parseStatus();

 private:
  RSPMessage(const TolkInternalMessage& request, bool withRequestCommand, int status);
};

class SETMessage : public TolkInternalMessage {
 public:
  // SET with {"id", "param"}; with "seq": [seq, total] before "param" when
  // both are above 0.
  SETMessage(const std::string& path, cJSON* param, int seq = 0, int total = 0);
};
