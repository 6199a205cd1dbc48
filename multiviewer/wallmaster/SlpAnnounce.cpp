/*
 * Announces the card by writing its properties file and then renewing its SLP registration with an
 * external tool. One service URL, built from address and port, is used for both deregistering and
 * registering, and the escaped name goes into both the file and the registration's attributes.
 */
#include "multiviewer/wallmaster/SlpAnnounce.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "multiviewer/cardlib/Log.h"
#include "platform/CommandRunner.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

constexpr char kService[] = "service:broadcast-equipment";
constexpr char kEquipment[] = "quellar";

// The value is inserted as given, so text that may hold markup has to be escaped by the caller.
std::string xmlEntry(const char* key, const std::string& value) {
  return std::string("   <entry key=\"") + key + "\">" + value + "</entry>\n";
}

void slptool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{zorvix::rootedPath(kSlptoolPath)};
  argv.insert(argv.end(), args.begin(), args.end());
  const zorvix::CommandResult result = zorvix::commandRunner().run(argv);
  // This joined string is only for the log; the tool gets the separate arguments, so a name with
  // spaces stays one argument.
  std::string command = "slptool";
  for (const std::string& a : args) command += " " + a;
  log_msg(4, "%s: %d\n", command.c_str(), result.exitStatus);
}

}  // namespace

const char* slp_xml_escape(const char* text) {
  // The result lives in this one buffer and is valid until the next call, so callers copy it.
  // "A&B" comes back as "A&amp;B".
  static std::string escaped;
  escaped.clear();
  for (const char* c = text; *c; ++c) {
    switch (*c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      default: escaped += *c;
    }
  }
  return escaped.c_str();
}

void slp_file(const char* address, int port, const char* node_id, const char* name) {
  // The address goes into the file and the service URL as it is: only a
  // real one is taken.
  in_addr parsed{};
  if (!address || inet_pton(AF_INET, address, &parsed) != 1 || parsed.s_addr == 0) return;
  const std::string escapedName = slp_xml_escape(name ? name : "");
  const std::string portText = std::to_string(port);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
      "<!DOCTYPE properties SYSTEM \"http://java.sun.com/dtd/properties.dtd\">\n"
      "   <properties>\n"
      "   <comment>Pandrel Device Connection Settings</comment>\n";
  xml += xmlEntry("serviceUrl", kService);
  xml += xmlEntry("equipmentType", kEquipment);
  xml += xmlEntry("address", address);
  xml += xmlEntry("port", portText);
  xml += xmlEntry("node-id", node_id ? node_id : "");
  xml += xmlEntry("node-name", escapedName);
  xml += xmlEntry("node-category", "zorvix");
  xml += "   </properties>\n";
  zorvix::FileWriteOptions options;
  options.sync = false;
  if (zorvix::writeWholeFile(zorvix::rootedPath(kSlpFilePath), xml, options) != zorvix::FileWrite::kWritten) {
    log_msg(3, "slp_file:fopen: %m\n");
    return;
  }
  const std::string url = std::string(kService) + ":" + kEquipment + "://" + address + ":" + portText;
  // The exit status is logged but not checked, so a failed deregister does not keep the new
  // registration from being tried.
  slptool({"deregister", url});
  slptool({"register", url,
           "(node-id=" + std::string(node_id ? node_id : "") + "),(node-name=" + escapedName +
               "),(node-category=zorvix)"});
}
