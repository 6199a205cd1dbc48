#pragma once
// The card's announcement to the card-control software: /tmp/slp.xml, a
// Java-style properties file naming the card's address, port, node id and
// name, and its SLP registration renewed through slptool (deregister, then
// register), run as an argument vector so no character of the name is
// interpreted.

constexpr char kSlpFilePath[] = "/tmp/slp.xml";
constexpr char kSlptoolPath[] = "/usr/bin/slptool";

// The text with "<", ">" and "&" as XML entities.
const char* slp_xml_escape(const char* text);

// Writes the file and renews the registration for `address`:`port`. Does
// nothing when the address is not a dotted IPv4 address or is 0.0.0.0 (eth0
// has none). The file is never written through a symbolic link; when it
// cannot be written the registration is left as it was.
void slp_file(const char* address, int port, const char* node_id, const char* name);
