/*
 * Holds the name strings in one flat array where an entry's position is its meaning.
 */
#include "common/qlp/QLPNames.h"

// Repeated strings must stay, since each fills an index of its own. Adding an entry shifts the
// groups after it, whose offsets in TolkNameGroup must then move too. Offset 3 in the type group
// is index 67 + 3 = 70, "STRING".
const char* const kTolkNames[] = {
    // port signal types
    "UNKNOWN", "SDI", "SDI", "SDI", "SDI", "SDI", "An Aud L", "An Aud R", "AES", "An Vid", "Machine Control",
    "Control Layer", "custom",
    // further names
    "out", "in", "slot1",
    // formats
    "UNKNOWN", "SD", "HD", "MD", "3G", "12G", "An Aud L", "An Aud R", "AES", "An Vid", "Machine Control",
    "Control Layer", "custom",
    // invalid entry
    "invalid",
    // serial standards, parity, phy types
    "RS-232", "RS-422", "RS-485", "none", "odd", "even", "serial", "hbus", "tcp", "udp",
    // frame description keys
    "id", "slot", "id", "routerMatrixConnection", "type", "id", "channel", "populated", "id", "port",
    // bus verbs
    "CMD", "CMDRSP", "CMDNOT", "RSP", "NOT", "ACK", "NAK", "GET", "SET", "DEL", "UPDATE",
    // QLP kinds
    "object", "device", "menu_group", "menu", "page_layout_group", "oid",
    // QLP types
    "INT16", "INT32", "FLOAT", "STRING", "INT16_ARRAY", "INT32_ARRAY", "FLOAT_ARRAY", "STRING_ARRAY", "STRUCT",
    "STRUCT_ARRAY",
};

const size_t kTolkNamesCount = sizeof kTolkNames / sizeof kTolkNames[0];

// Compares the length with 67 + 10 = 77; two swapped names would still pass.
static_assert(sizeof kTolkNames / sizeof kTolkNames[0] == kNamesQLPType + 10, "name table groups out of place");
