#pragma once
// The card model as an SNMPv2 MIB module (SMIv2 text) for the frame's SNMP
// agent, and as a C header of the OIDs. Parameters with a MIB object text
// become columns of the card's product table, those with a notification text
// notifications; identifiers are the prefix followed by the parameter's name
// with everything but letters and digits removed.
#include <cstdio>
#include <string>

// The prefix (e.g. "mvc") and the card's number under the maker's branch;
// also sets the product text to "61473.1.1.<number>".
void qlp_mib_init(const char* prefix, const char* oid);
const char* qlp_mib_prefix();
void qlp_mib_set_prefix(const char* prefix);
const char* qlp_mib_oid();
void qlp_mib_set_oid(const char* oid);
// The module identity's ORGANIZATION, CONTACT-INFO and the sentence that
// describes the card family ("%s" takes the prefix in upper case). Neutral
// texts unless the product sets its own.
void qlp_mib_set_identity(const char* organization, const char* contact, const char* family);

// On standard output, or on `out`.
void qlp_print_mib();
void qlp_print_mib_to(FILE* out);
// Listing order (order nonzero) or OID order.
void qlp_print_oid_header(int slot, int order);
void qlp_print_oid_header_to(FILE* out, int slot, int order);
void qlp_scl_dump();

// A choice label as an enumeration name: "2nd source" is "v2ndSource".
std::string qlp_mib_enum_name(const char* label);
