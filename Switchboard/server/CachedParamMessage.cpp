/*
 * Writes the response by joining strings around an already rendered "param" text. Only the id and
 * request command pass through cJSON, which quotes and escapes them.
 */
#include "Switchboard/server/CachedParamMessage.h"

#include <cstdlib>

namespace {

std::string quoted(const std::string& text) {
  cJSON* value = cJSON_CreateString(text.c_str());
  char* printed = value ? cJSON_PrintUnformatted(value) : nullptr;
  std::string out = printed ? printed : "\"\"";
  // cJSON allocates the printed text with malloc by default, hence std::free(); both frees accept
  // null.
  std::free(printed);
  cJSON_Delete(value);
  return out;
}

}  // namespace

CachedParamMessage::CachedParamMessage(const TolkInternalHeader& header, const std::string& id,
                                       std::shared_ptr<const std::string> param, const std::string& requestCommand)
    : TolkInternalMessage(header.verb), id_(id), requestCommand_(requestCommand), param_(std::move(param)) {
  this->header = header;
}

std::string CachedParamMessage::toString() const {
  std::string text = header.toString();
  // An empty header text makes the whole message empty, with no body.
  if (text.empty()) return text;
  const std::string& param = param_ ? *param_ : std::string("null");
  text.reserve(text.size() + param.size() + id_.size() + 96);
  text += "{ \"id\":";
  text += quoted(id_);
  text += ", \"requestCommand\":";
  text += quoted(requestCommand_);
  text += ", \"statusCode\":200, \"statusMsg\": \"OK\", \"param\":";
  // An empty text would leave "param" without a value and break the JSON.
  text += param.empty() ? std::string("null") : param;
  text += " }";
  return text;
}

std::string CachedParamMessage::frame() const { return frameMessage(toString()); }
