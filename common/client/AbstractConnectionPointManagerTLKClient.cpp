/*
 * Connects the bus client to a list of handlers guarded by one recursive lock. A received message
 * first passes through the base class, then the master-state check, and only if that does not
 * consume it through the handlers, whose answers are sent back in order. The same list supplies
 * the interfaces for the login and hears about connection changes. A handler added after the login
 * was built is missing from that login's interfaces.
 */
#include "common/client/AbstractConnectionPointManagerTLKClient.h"

AbstractConnectionPointManagerTLKClient::AbstractConnectionPointManagerTLKClient(
    const std::string& host, int port, const std::string& name, const std::string& databasePath)
    : TolkInternalClient(host, port, name, kDefaultSendRetries), databasePath_(databasePath) {
  addSubscription("device");
}

AbstractConnectionPointManagerTLKClient::~AbstractConnectionPointManagerTLKClient() {
  close();
  clearProtocolHandlers();
}

void AbstractConnectionPointManagerTLKClient::addProtocolHandler(
    std::unique_ptr<ITolkaInternalProtocolHandler> handler) {
  // Null is dropped here so that the loops over handlers_ can dereference each entry unchecked.
  if (!handler) return;
  std::lock_guard<std::recursive_mutex> lock(handlerMutex_);
  handlers_.push_back(std::move(handler));
}

bool AbstractConnectionPointManagerTLKClient::dispatchToHandlers(
    TolkInternalMessage& message, std::vector<std::unique_ptr<TolkInternalMessage>>& responses) {
  std::lock_guard<std::recursive_mutex> lock(handlerMutex_);
  bool taken = false;
  // The |= evaluates its right side each time, so a handler is called even after an earlier one
  // returned true.
  for (auto& handler : handlers_) taken |= handler->handleMessage(message, responses);
  return taken;
}

void AbstractConnectionPointManagerTLKClient::forEachProtocolHandler(
    const std::function<void(ITolkaInternalProtocolHandler&)>& function) {
  std::lock_guard<std::recursive_mutex> lock(handlerMutex_);
  for (auto& handler : handlers_) function(*handler);
}

bool AbstractConnectionPointManagerTLKClient::hasNoProtocolHandlers() const {
  std::lock_guard<std::recursive_mutex> lock(handlerMutex_);
  return handlers_.empty();
}

void AbstractConnectionPointManagerTLKClient::clearProtocolHandlers() {
  // Declared outside the lock's block, so the handlers are destroyed after this lock is released.
  std::vector<std::unique_ptr<ITolkaInternalProtocolHandler>> gone;
  {
    std::lock_guard<std::recursive_mutex> lock(handlerMutex_);
    gone.swap(handlers_);
  }
}

int AbstractConnectionPointManagerTLKClient::onMessage(TolkInternalMessage& message) {
  TolkInternalClient::onMessage(message);

  const unsigned verb = message.getVerb();
  if (message.header.path == "system" && (verb == VERB_SET || verb == VERB_RSP) &&
      handleMasterState(message)) {
    return 0;
  }

  std::vector<std::unique_ptr<TolkInternalMessage>> responses;
  if (!dispatchToHandlers(message, responses)) return 0;

  bool answered = false;
  for (auto& response : responses) {
    // Null entries are skipped and do not count as an answer; a list of nothing but nulls still
    // leads to the 200 below.
    if (!response) continue;
    sendMessage(*response);
    answered = true;
  }
  responses.clear();
  if (!answered) {
    RSPMessage ok(message, STATUS_OK);
    sendMessage(ok);
  }
  return 0;
}

bool AbstractConnectionPointManagerTLKClient::handleMasterState(TolkInternalMessage& message) {
  // cJSON lookups accept null and return null, so a body without "param" reaches the string check
  // below and returns false.
  cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
  cJSON* state = cJSON_GetObjectItemCaseSensitive(param, "hvkMasterState");
  if (!cJSON_IsString(state) || !state->valuestring) return false;
  // Any other string, such as "active", means not standby.
  const bool standby = std::string(state->valuestring) == "standby";
  const int error = setStandby(standby);
  RSPMessage answer(message, error != 0 ? STATUS_BAD_REQUEST : STATUS_OK);
  sendMessage(answer);
  return true;
}

void AbstractConnectionPointManagerTLKClient::onConnectionStateChanged(int state, const std::string& reason) {
  TolkInternalClient::onConnectionStateChanged(state, reason);
  std::lock_guard<std::recursive_mutex> lock(handlerMutex_);
  for (auto& handler : handlers_) handler->connectionStateChanged(state == 1);
  GETMessage ask("system", std::vector<std::string>{"hvkMasterState"}, nullptr);
  sendMessage(ask);
}

CJSONPtr AbstractConnectionPointManagerTLKClient::getLoginParam() {
  CJSONPtr param = TolkInternalClient::getLoginParam();
  std::lock_guard<std::recursive_mutex> lock(handlerMutex_);
  if (handlers_.empty()) return param;
  CJSONPtr interfaces(cJSON_CreateArray());
  for (auto& handler : handlers_) {
    CJSONPtr list = handler->getSupportedInterfaces();
    if (!cJSON_IsArray(list.get())) continue;
    cJSON* element;
    cJSON_ArrayForEach(element, list.get()) {
      // The elements are copied because list frees its tree at the end of each pass. Lists [a, b]
      // and [c] become one flat [a, b, c].
      cJSON_AddItemToArray(interfaces.get(), cJSON_Duplicate(element, true));
    }
  }
  if (cJSON_GetArraySize(interfaces.get()) > 0) {
    cJSON_AddItemToObject(param.get(), "interface", interfaces.release());
  }
  return param;
}
