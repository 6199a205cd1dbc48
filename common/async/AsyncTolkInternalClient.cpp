/*
 * Speaks a framed JSON message protocol over one TCP client. Received chunks go through the parser
 * to onFrames(), which turns each frame into a message, handles "system" queries itself and then
 * passes the message to the owner. Messages sent here end up in sendConstMessage(), which frames
 * the text and queues it on the TCP client. Every successful connect repeats the login and the
 * stored subscriptions, because a new link starts without either. The subscription list has a
 * mutex of its own; most other state relies on running on the loop's thread.
 */
#include "common/async/AsyncTolkInternalClient.h"

#include "common/client/BusPassword.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <stdexcept>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/TolkInternalClient.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace qmx {

AsyncTolkInternalClient::AsyncTolkInternalClient(asio::io_context& io, const std::string& host, int port,
                                                 const std::string& name, int32_t connID)
    : io_(io),
      host_(host),
      port_(port),
      name_(name),
      connID_(connID),
      tcp_(std::make_shared<TCPClientImplAsio>(io, host, port)) {
  tcp_->setName(name);
}

// Pending operations hold their own reference to the TCP client, so it can outlive this object.
// The callbacks capture a raw `this`, and stop() keeps them from being called afterwards.
AsyncTolkInternalClient::~AsyncTolkInternalClient() { tcp_->stop(); }

void AsyncTolkInternalClient::connectToTolkInternal() {
  tcp_->setConnectResultCallback([this](const std::error_code& ec) { return onConnectResult(ec); });
  // The period is copied here, so a later setHeartbeatPeriod() does not change a running
  // heartbeat.
  tcp_->setHeartbeat(heartbeatPeriod_, [this] { onHeartbeat(); });
  tcp_->setDataCallback([this](const uint8_t* bytes, size_t count, const TCPClientImplAsio::IpDetails&) {
    onData(bytes, count);
  });
  parser_.setFrameCallback([this](std::vector<char>&& frame) { onFrames(std::move(frame)); });
  // A dropped link is a disconnection for the owner until the next login.
  tcp_->setClosedCallback([this](const std::string& reason) { onClosed(reason); });
  tcp_->connect();
}

void AsyncTolkInternalClient::disconnect() {
  // Stopping the TCP client does not run its closed callback, so the state has to be reported
  // here.
  setConnectionState(DISCONNECTED, "disconnect");
  tcp_->stop();
}

std::error_code AsyncTolkInternalClient::onConnectResult(const std::error_code& ec) {
  if (!ec) {
    parser_.reset();
    // The TCP client accepts writes before it calls this handler. The login is queued ahead of the
    // subscriptions and of whatever the state callback sends.
    sendLogin();
    std::vector<std::string> paths;
    {
      // Copying the list keeps the mutex free while the message is built and sent.
      std::lock_guard<std::mutex> lock(subscriptionsMutex_);
      paths = subscriptions_;
    }
    sendSubscribeList(paths);
    setConnectionState(CONNECTED, "connect OK");
  }
  return ec;
}

void AsyncTolkInternalClient::onClosed(const std::string& reason) {
  parser_.reset();
  setConnectionState(DISCONNECTED, reason);
}

void AsyncTolkInternalClient::onHeartbeat() {
  TolkInternalMessage keepalive(VERB_SET, "");
  sendMessage(keepalive);
}

void AsyncTolkInternalClient::onData(const uint8_t* bytes, size_t count) { parser_.feed(bytes, count); }

void AsyncTolkInternalClient::onFrames(std::vector<char>&& frame) {
  std::unique_ptr<TolkInternalMessage> message;
  try {
    message = std::make_unique<TolkInternalMessage>(std::move(frame));
  } catch (const std::exception&) {
    return;  // not a message: the frame is dropped
  }
  if (message->getPath() == "system") {
    if (message->getVerb() == VERB_GET) {
      answerModuleReady(*message);
    } else if (message->getVerb() == VERB_SET || message->getVerb() == VERB_RSP) {
      handleSystemHvkMasterStateRspMsg(*message);
    }
  }
  // "system" messages reach the owner too, after the handling above.
  if (messageCallback_) messageCallback_(*message);
}

void AsyncTolkInternalClient::answerModuleReady(TolkInternalMessage& request) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(request.getBody(), "param");
  const cJSON* names = cJSON_GetObjectItemCaseSensitive(param, "objectName");
  // cJSON lookups on a null or missing item give null, so a request without "param" or
  // "objectName" ends here unanswered. With ["x", "moduleReady"] the second entry triggers the
  // answer, and the return keeps a repeated name from causing another one.
  if (!cJSON_IsArray(names)) return;
  const cJSON* name = nullptr;
  cJSON_ArrayForEach(name, names) {
    if (cJSON_IsString(name) && std::string(name->valuestring) == "moduleReady") {
      RSPMessage answer(request, buildModuleReadyParam(name_, connID_, moduleReady_).release());
      sendMessage(answer);
      return;
    }
  }
}

void AsyncTolkInternalClient::handleSystemHvkMasterStateRspMsg(TolkInternalMessage& message) {
  std::string headerLine = message.header.toString();
  while (!headerLine.empty() && headerLine.back() == '\n') headerLine.pop_back();
  zlog(LOG_DEBUG, "AsyncTolkInternalClient::handleSystemHvkMasterStateRspMsg: %s", headerLine.c_str());

  const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
  const cJSON* masterState = cJSON_GetObjectItemCaseSensitive(param, "hvkMasterState");
  if (!cJSON_IsString(masterState)) return;
  // Only the exact text "standby" means standby; any other string gives false, while a value that
  // is not a string leaves standby_ unchanged.
  const bool standby = std::string(masterState->valuestring) == "standby";
  standby_ = standby;
  if (!standbyCallback_) return;
  const int error = standbyCallback_(standby);
  // The callback's 0 becomes 200 and any other value, such as 5 or -1, becomes 400. Without a
  // callback the state is stored but no answer goes out.
  RSPMessage answer(message, error != 0 ? 400 : 200);
  sendMessage(answer);
}

void AsyncTolkInternalClient::setConnectionState(ConnectionState state, const std::string& reason) {
  // Stored before the callback runs, so state() already gives the new value inside it.
  state_ = state;
  if (stateCallback_) stateCallback_(state, reason);
}

void AsyncTolkInternalClient::sendMessage(TolkInternalMessage& message) {
  message.header.src = connID_;
  sendConstMessage(message);
}

void AsyncTolkInternalClient::sendConstMessage(const TolkInternalMessage& message) {
  const std::string text = message.toString();
  if (text.empty()) {
    zlog(LOG_ERR, "%s: message on \"%.64s\" cannot be written, dropped\n", name_.c_str(),
         message.header.path.c_str());
    return;
  }
  const std::error_code ec = tcp_->write(NetStringStreamParser::frame(text));
  // write() fails in two ways: a full queue on a live link, logged as a warning, or no link,
  // logged at debug level.
  if (ec == std::errc::no_buffer_space) {
    zlog(LOG_WARNING, "%s: send queue full, message on \"%.64s\" dropped\n", name_.c_str(),
         message.header.path.c_str());
  } else if (ec) {
    zlog(LOG_DEBUG, "%s: not connected, message on \"%.64s\" dropped\n", name_.c_str(),
         message.header.path.c_str());
  }
}

void AsyncTolkInternalClient::sendLogin() {
  cJSON* login = cJSON_CreateObject();
  cJSON_AddStringToObject(login, "name", name_.c_str());
  cJSON_AddNumberToObject(login, "connID", connID_);
  cJSON_AddNumberToObject(login, "version", 1);
  cJSON* param = cJSON_CreateObject();
  // The parent takes ownership of the added item, so `login` must not be freed separately.
  cJSON_AddItemToObject(param, "login", login);
  addLoginPassword(param, password_);
  SETMessage message("system.connection", param);
  sendMessage(message);
}

void AsyncTolkInternalClient::sendSubscribeList(const std::vector<std::string>& paths) {
  cJSON* list = cJSON_CreateArray();
  for (const auto& path : paths) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddStringToObject(entry, "path", path.c_str());
    // The flag is read when the list is built, so changing it affects only lists sent later.
    if (receiveAll_) cJSON_AddBoolToObject(entry, "receiveAll", true);
    cJSON_AddItemToArray(list, entry);
  }
  cJSON* param = cJSON_CreateObject();
  cJSON_AddItemToObject(param, "subscribeList", list);
  SETMessage message("system.connection", param);
  sendMessage(message);
}

bool AsyncTolkInternalClient::addSubscription(const std::string& path) {
  std::lock_guard<std::mutex> lock(subscriptionsMutex_);
  for (const auto& p : subscriptions_) {
    if (p == path) return false;
  }
  subscriptions_.push_back(path);
  return true;
}

void AsyncTolkInternalClient::subscribe(const std::string& path) {
  // Without a link this send is dropped, but the path stays stored and goes out in
  // onConnectResult().
  if (addSubscription(path)) sendSubscribeList({path});
}

void AsyncTolkInternalClient::setModuleReady() {
  zlog(LOG_DEBUG, "AsyncTolkInternalClient::setModuleReady");
  if (moduleReady_) return;
  // The flag stays set, so answerModuleReady() reports readiness from now on even if this notice
  // is dropped.
  moduleReady_ = true;
  NOTMessage message("system", "param", buildModuleReadyParam(name_, connID_, true).release());
  sendMessage(message);
}

}  // namespace qmx
