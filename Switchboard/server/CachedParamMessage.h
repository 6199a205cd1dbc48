#pragma once
// An RSP whose "param" is a text rendered once and shared with the cache
// that holds it, so a large table answer is written out again without
// building or printing a JSON tree:
//
//   { "id":"<id>", "requestCommand":"GET", "statusCode":200, "statusMsg": "OK", "param":<text> }
//
// The id is written as a JSON string (escaped), so whatever id a request
// carries, the body stays one JSON value.
#include <memory>
#include <string>

#include "common/bus/TolkInternalMessage.h"

class CachedParamMessage : public TolkInternalMessage {
 public:
  // The header is used as given (verb RSP, path, destination).
  CachedParamMessage(const TolkInternalHeader& header, const std::string& id,
                     std::shared_ptr<const std::string> param, const std::string& requestCommand = "GET");

  std::string toString() const override;
  std::string frame() const override;
  bool isCommand() const override { return false; }

  const std::shared_ptr<const std::string>& param() const { return param_; }

 private:
  std::string id_;
  std::string requestCommand_;
  std::shared_ptr<const std::string> param_;
};
