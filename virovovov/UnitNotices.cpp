/*
 * Tells the rest of the frame about the unit in three ways: an alarm over a short-lived bus
 * connection, a framed UDP datagram, and slptool commands. The free functions build the texts and
 * send the datagram; BusNotices adds the settings, the notification counter and the last
 * registered address. Failures are logged or printed but not handed back to the caller of a
 * notice, so the unit's own change stands even when nobody hears of it. The counter and the
 * address have no lock, so the calls belong on one thread.
 */
#include "virovovov/UnitNotices.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <cjson/cJSON.h>

#include <cstdio>
#include <exception>

#include "common/alarm/TLKAlarm.h"
#include "common/async/AsyncTolkInternalClient.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/util/NetworkConfig.h"
#include "platform/Log.h"
#include "virovovov/Console.h"
#include "virovovov/PlatformCommand.h"

namespace virovovov {

namespace {

constexpr const char* kBusHost = "127.0.0.1";
constexpr const char* kClientName = "Virovovov";
constexpr int32_t kConnID = 99;
constexpr int kNotificationSource = 10;
constexpr size_t kMaxBody = 1023;
// Bounds the header line and body together, before frameMessage wraps them.
constexpr size_t kMaxFrameLength = 1015;
constexpr const char* kSlptool = "/usr/bin/slptool";
constexpr size_t kMaxNodeSerial = 13;

std::string printed(cJSON* json, bool formatted) {
  char* text = formatted ? cJSON_Print(json) : cJSON_PrintUnformatted(json);
  // A failed print yields an empty text, which busNotificationFrame treats as a reason to build no
  // frame.
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

// The attribute value with SLP's reserved characters escaped as "\XX", so a
// serial number cannot end the attribute or start another.
std::string slpEscaped(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    // Bytes from 0x80 up pass unchanged, so UTF-8 text survives. The comma is 0x2C, so "A,1"
    // becomes "A\2C1".
    if (c < 0x20 || c == 0x7F || std::string_view("(),\\!<=>~").find(static_cast<char>(c)) != std::string_view::npos) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "\\%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string locateBody(bool on) {
  std::vector<BlinkStep> blink;
  // When off, the list stays empty and the alarm carries no blink steps.
  if (on) blink = {{{255, 0, 0}, 500}, {{0, 255, 0}, 500}, {{0, 0, 255}, 500}};
  const TLKAlarm alarm(QLPOID(), TLKAlarm::kMessage, "Locate", on, std::move(blink));
  CJSONPtr body(cJSON_CreateObject());
  cJSON* outer = cJSON_AddObjectToObject(body.get(), "alarm");
  // The outer object takes ownership of the alarm's JSON, so it must not be freed separately.
  cJSON_AddItemToObject(outer, "alarm", alarm.toJSON());
  return printed(body.get(), true);
}

std::optional<std::string> busNotificationFrame(const std::string& verb, const std::string& path,
                                                const std::string& key, const std::string& value, unsigned counter,
                                                size_t* length) {
  TolkInternalHeader header;
  header.verb = verbFromText(verb);
  header.path = path;
  header.src = kNotificationSource;
  const std::string headerLine = header.toString();
  if (headerLine.empty()) return std::nullopt;

  CJSONPtr body(cJSON_CreateObject());
  cJSON_AddStringToObject(body.get(), "id", (std::to_string(counter) + "@walkudp").c_str());
  cJSON* param = cJSON_AddObjectToObject(body.get(), "param");
  cJSON_AddStringToObject(param, key.c_str(), value.c_str());
  const std::string bodyText = printed(body.get(), false);
  const std::string text = headerLine + bodyText;
  // The length is stored before the limits are checked, so the caller can log the size of a
  // refused frame. An empty header line returns earlier and leaves it untouched.
  if (length) *length = text.size();
  if (bodyText.empty() || bodyText.size() > kMaxBody || text.size() > kMaxFrameLength) return std::nullopt;
  return frameMessage(text);
}

int sendUdp(const std::string& host, int port, const std::string& bytes) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); error != 0) {
    std::printf("getaddrinfo: %s\n", ::gai_strerror(error));
    return -1;
  }
  int result = -1;
  const addrinfo* a = found;
  // Only a failed socket() moves on to the next address, for instance when the host lacks that
  // address family. Once a socket exists its one sendto decides the result, and the break leaves
  // `a` non-null, which is how the check after the loop tells the two failures apart.
  for (; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      std::perror("TLK UDP: socket");
      continue;
    }
    const ssize_t sent = ::sendto(fd, bytes.data(), bytes.size(), 0, a->ai_addr, a->ai_addrlen);
    ::close(fd);
    if (sent < 0) {
      std::perror("TLK UDP: sendto");
    } else {
      result = static_cast<int>(sent);
      std::printf("TLK UDP: sent %d bytes to %s\n", result, host.c_str());
    }
    break;
  }
  if (a == nullptr) std::printf("TLK UDP: failed to create socket\n");
  ::freeaddrinfo(found);
  std::fflush(stdout);
  return result;
}

std::string slpServiceUrl(uint32_t address, int slpPort) {
  return "service:broadcast-equipment:qzips://" + zorvix::formatIpAddress(address) + ":" + std::to_string(slpPort);
}

// The serial is cut to 13 characters before escaping, so the cut cannot split an escape; the
// escaped text may be longer than 13.
std::string slpAttributes(const std::string& serial) {
  return "(node-id=qz-" + slpEscaped(serial.substr(0, kMaxNodeSerial)) + "),(node-name=raruz)";
}

BusNotices::BusNotices(NoticeSettings settings, Pause pause) : settings_(settings), pause_(std::move(pause)) {}

// Everything happens inside io.run(): the connected state sends the message and starts the hold
// timer, whose end disconnects. The callbacks capture this function's locals by reference, which
// holds because the io_context runs only within this scope.
void BusNotices::sendLocate(bool on) {
  const std::string body = locateBody(on);
  try {
    asio::io_context io;
    qmx::AsyncTolkInternalClient client(io, kBusHost, settings_.busPort, kClientName, kConnID);
    asio::steady_timer connectTimer(io);
    asio::steady_timer sendTimer(io);
    bool connected = false;
    client.setStateCallback([&](qmx::AsyncTolkInternalClient::ConnectionState state, const std::string&) {
      if (state == qmx::AsyncTolkInternalClient::CONNECTED) {
        // Cancelling completes the connect timer's wait with an error code, so its handler returns
        // without disconnecting the new connection.
        connectTimer.cancel();
        connected = true;
        report(LOG_DEBUG, "Connected - now sending message. Message body: %s\n", body.c_str());
        // The body goes out as printed here, formatted and with no member added.
        TolkInternalHeader header;
        header.verb = VERB_NOT;
        header.path = "system";
        const std::string text = header.toString() + body;
        std::vector<char> bytes(text.begin(), text.end());
        bytes.push_back('\0');
        TolkInternalMessage message(std::move(bytes));
        client.sendMessage(message);
        // Disconnecting is left to this timer, which keeps the connection open for sendHold after
        // the message is handed over.
        sendTimer.expires_after(settings_.sendHold);
        sendTimer.async_wait([&](const std::error_code& ec) {
          if (ec) return;
          report(LOG_INFO, "Message send timer complete. Stopping service.\n");
          client.disconnect();
        });
      } else if (connected) {
        // Reached only after a connection was made; earlier state changes are passed over and left
        // to the connect timer. Clearing the flag first keeps a further state change from
        // disconnecting again.
        report(LOG_INFO, "Disconnected.\n");
        connected = false;
        client.disconnect();
      }
    });
    client.connectToTolkInternal();
    connectTimer.expires_after(settings_.connectTimeout);
    connectTimer.async_wait([&](const std::error_code& ec) {
      if (ec) return;
      report(LOG_INFO, "Connect timeout. Stopping service.\n");
      client.disconnect();
    });
    // Blocks until no timer or client work is left, which is why each path has to end in a
    // disconnect.
    io.run();
  } catch (const std::exception& e) {
    report(LOG_ERR, "Error!! -- %s\n", e.what());
  }
}

void BusNotices::announceFrameName(const std::string& name) { sendBusNotification("SET", "system", "frameName", name); }

void BusNotices::sendBusNotification(const std::string& verb, const std::string& path, const std::string& key,
                                     const std::string& value) {
  size_t length = 0;
  // The counter advances even when the frame is refused, so ids may skip a number; the first is
  // "0@walkudp".
  const auto frame = busNotificationFrame(verb, path, key, value, notifications_++, &length);
  if (!frame) {
    zorvix::zlog(LOG_DEBUG, "locate cant send notification - packet too long. (%zu)\n", length);
    return;
  }
  sendUdp("localhost", settings_.namePort, *frame);
}

void BusNotices::registerService(uint32_t address, int slpPort, const std::string& serial) {
  if (pause_) pause_(settings_.slpPause);
  // The first call has no remembered address and only registers.
  if (registeredAddress_) runSlptool({"deregister", slpServiceUrl(*registeredAddress_, slpPort)});
  // Remembered whatever slptool returns, so the next call deregisters this address even if
  // registering it failed.
  registeredAddress_ = address;
  runSlptool({"register", slpServiceUrl(address, slpPort), slpAttributes(serial)});
}

void BusNotices::runSlptool(std::vector<std::string> argv) {
  std::string command = kSlptool;
  for (const auto& a : argv) command += " " + a;
  report(LOG_INFO, "%s\n", command.c_str());
  // The joined command is for the log only. slptool gets the arguments as separate elements, so a
  // space in the serial number does not split one.
  argv.insert(argv.begin(), kSlptool);
  const int status = runPlatform(std::move(argv)).exitStatus;
  report(LOG_DEBUG, "result = %d\n", status);
}

}  // namespace virovovov
