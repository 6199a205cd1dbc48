#include "common/qlp/QLPParamManager.h"

#include <algorithm>
#include <cstdio>

QLPParamManager::QLPParamManager(ITolkInternalMessageSender* client, const std::vector<QLPOID>& followed)
    : client_(client), followed_(followed) {}

void QLPParamManager::connectionStateChanged(bool connected) {
  if (!connected || !client_) return;
  for (const std::string& path : interestPaths_) {
    std::vector<std::string> names;
    for (const QLPOID& oid : followed_) {
      if (oid.getBase() == path) names.push_back(oid.getName());
    }
    if (names.empty()) continue;
    GETMessage get(path, names, nullptr, 1);
    client_->sendMessage(get);
  }
}

bool QLPParamManager::handleMessage(TolkInternalMessage& message, std::vector<std::unique_ptr<TolkInternalMessage>>&) {
  const unsigned verb = message.getVerb();
  if (verb != VERB_RSP && verb != VERB_NOT) return false;
  const std::string path = message.getPath();
  if (std::find(interestPaths_.begin(), interestPaths_.end(), path) == interestPaths_.end()) return false;

  const cJSON* body = message.getBody();
  if (!cJSON_IsObject(body)) return false;

  const cJSON* item = nullptr;
  const cJSON* params = cJSON_GetObjectItemCaseSensitive(body, "param");
  if (cJSON_IsObject(params)) {
    cJSON_ArrayForEach(item, params) {
      if (item->string) apply(QLPOID(path, item->string), item);
    }
  }
  const cJSON* descriptors = cJSON_GetObjectItemCaseSensitive(body, "paramDescriptor");
  if (cJSON_IsObject(descriptors)) {
    cJSON_ArrayForEach(item, descriptors) {
      const cJSON* oid = cJSON_GetObjectItemCaseSensitive(item, "oid");
      if (cJSON_IsString(oid) && oid->valuestring) apply(QLPOID(oid->valuestring), item);
    }
  }
  return false;
}

bool QLPParamManager::isFollowed(const QLPOID& oid) const {
  return std::find(followed_.begin(), followed_.end(), oid) != followed_.end();
}

void QLPParamManager::update(QLPParam& param, const cJSON* item) {
  const cJSON* value = cJSON_IsObject(item) ? cJSON_GetObjectItemCaseSensitive(item, "value") : nullptr;
  param.setValue(value ? value : item);
  const std::string text = param.getValue() ? param.getValue()->toString() : std::string();
  std::printf("param->getValue()->setValue(): %s\n", text.c_str());
}

void QLPParamManager::apply(const QLPOID& oid, const cJSON* item) {
  if (QLPParam* param = device_.findParam(oid)) {
    update(*param, item);
    return;
  }
  if (!acceptAll_ && !isFollowed(oid)) return;
  auto param = std::make_unique<QLPParam>(oid);
  if (param->loadFromJSON(item) != 0) return;
  // An item may name another, known OID of its own; that parameter is updated
  // rather than replaced, since the owner may hold on to it.
  if (QLPParam* known = device_.findParam(param->getOID())) {
    update(*known, item);
    return;
  }
  param->setListener(this);
  valueChanged(param.get());
  device_.addParam(param.release());
}

void QLPParamManager::valueChanged(QLPParam* param) {
  if (QLPValueChangeListener* listener = listener_.load()) listener->valueChanged(param);
}
