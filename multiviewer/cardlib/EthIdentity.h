#pragma once
// The controller's eth0 identity as the multiviewer shows it to the card
// software and announces it: the MAC address with colons, and the IPv4
// address that ifconfig reports. Nothing here goes through a shell.
#include <string>

// "00:11:22:aa:bb:cc", from the interface's sysfs address file (cached once
// read); "" while it cannot be read.
std::string eth_mac_address();

// The IPv4 address of eth<iface>: "/sbin/ifconfig eth<iface>" run as an
// argument vector, its first line holding "inet " read for the address.
// "" when the command cannot run or reports no address.
std::string eth_ipv4_address(int iface);

// The address of ifconfig's output: the second field of the first line
// holding "inet ", everything up to its last colon removed (the older
// "inet addr:10.0.0.5" form and the newer "inet 10.0.0.5" both give
// "10.0.0.5"). "" when no line holds it.
std::string ifconfig_inet_address(const std::string& output);
