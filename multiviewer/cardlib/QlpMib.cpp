/*
 * Writes the current slot's parameters as the text of an SNMP MIB module, and can also print an
 * OID table in C form and a dump of the slot-control entries. One process-wide identity holds the
 * prefix, the card number and the descriptive texts; the setters fill it and the printer reads it,
 * so they have to run before printing. The printer first sorts the slot's parameters into objects
 * and notifications, then writes its sections from these two lists. The helpers derive identifier,
 * syntax, constraint and description from a parameter, and the sections share one identifier rule
 * so that their cross references match.
 */
#include "multiviewer/cardlib/QlpMib.h"

#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/QlpBinary.h"
#include "multiviewer/cardlib/QlpModel.h"

namespace {

// The three texts hold until qlp_mib_set_identity replaces them, while prefix and oid start empty.
// The %s in family is found by a string search when the module is printed and is not a printf
// conversion.
struct MibIdentity {
  std::string prefix;
  std::string oid;
  std::string organization = "Broadcast router frame control";
  std::string contact = "See the documentation delivered with the frame.";
  std::string family = "The %s card of a modular video router frame.";
};

// Made on first use and never deleted, so the texts stay valid for code that still runs while the
// process exits.
MibIdentity& identity() {
  static auto* m = new MibIdentity();
  return *m;
}

// The cut to 31 characters affects the module name and the running texts. Identifiers made by
// ident keep the whole prefix, so a prefix of 40 characters appears in two lengths.
std::string upper() {
  std::string out = identity().prefix.substr(0, 31);
  // toupper is undefined for negative arguments, hence the step through unsigned char for
  // characters above 127.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "Out 1 Level (dB)" becomes "Out1LeveldB": letter case is kept, and names that differ just in
// blanks or punctuation end up as the same identifier.
std::string cleaned(const std::string& name) {
  std::string out;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  return out;
}

std::string ident(const qlp_param* p) { return identity().prefix + cleaned(p->name); }

// The UTC time as a MIB time stamp. tm_year counts from 1900 and tm_mon from 0, so 5 March 2024,
// 07:09 gives "202403050709Z".
std::string date() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min);
  return text;
}

// The text after the first `skip` characters ("" when shorter).
std::string after(const std::string& text, size_t skip) { return text.size() > skip ? text.substr(skip) : ""; }

// Follows an extended constraint to the one it stands for, so callers don't have to handle that
// kind. The result is null when there is no constraint, when the extended object is unknown in the
// parameter's slot, or when it leads to a second extended one.
const qlp_constraint* constraintOf(const qlp_param* p) {
  const qlp_constraint* c = p->constraint;
  if (c && c->kind == QLP_CONSTRAINT_EXTENDED) {
    const qlp_ext* e = qlp_ext_find(p->slot, c->ext_oid);
    c = e ? e->constraint : nullptr;
    if (c && c->kind == QLP_CONSTRAINT_EXTENDED) {
      log_msg(4, "Extended constraint inside an extended constraint?!?\n");
      c = nullptr;
    }
  }
  return c;
}

// The syntax, or "" for a type a MIB cannot carry. A SEQUENCE member takes
// the base type: SMIv2 allows no subtype there.
std::string syntax(const qlp_param* p, bool member = false) {
  // An unsupported type yields "" and a log entry, but the caller goes on printing, so the log is
  // where such a parameter shows up.
  switch (p->type) {
    case QLP_INT16:
    case QLP_INT32:
    case QLP_ALARM:
      return "INTEGER";
    case QLP_STRING:
      return member ? "OCTET STRING" : "OCTET STRING (SIZE(0.." + std::to_string(p->size) + "))";
    default:
      log_msg(4, "ERROR: no MIB support for param type %d oid 0x%04x\n", p->type, p->oid);
      log_msg(4, "---> The generated MIB probably has syntax errors.\n");
      return "";
  }
}

// The part after INTEGER: a range 0 to 100 gives " (0..100)", and a choice list gives named
// numbers in braces. A string's limit is already part of syntax(), and other kinds add nothing,
// which leaves a bare INTEGER.
std::string constraintSuffix(const qlp_param* p) {
  if (p->type != QLP_INT16 && p->type != QLP_INT32 && p->type != QLP_ALARM) return "";
  const qlp_constraint* c = constraintOf(p);
  if (!c) return "";
  if (c->kind == QLP_CONSTRAINT_RANGE) return " (" + std::to_string(c->min) + ".." + std::to_string(c->max) + ")";
  // An empty choice list is left out, because a pair of braces with nothing in it is not a valid
  // enumeration.
  if ((c->kind == QLP_CONSTRAINT_INT_CHOICE || c->kind == QLP_CONSTRAINT_INT_CHOICE32) && !c->choices.empty()) {
    std::string out = " {\n    ";
    for (size_t i = 0; i < c->choices.size(); ++i) {
      if (i) out += ",\n    ";
      out += qlp_mib_enum_name(c->choices[i].label.c_str()) + " (" + std::to_string(c->choices[i].value) + ")";
    }
    return out + "\n  }";
  }
  return "";
}

// Alarm tables and string choices have no form in constraintSuffix, so they are spelled out as
// prose. The caller prints this inside the quoted DESCRIPTION, which is why the text carries no
// quotes of its own.
std::string choicesPart(const qlp_param* p) {
  const qlp_constraint* c = constraintOf(p);
  if (!c) return "";
  std::string out;
  if (c->kind == QLP_CONSTRAINT_ALARM_TABLE) {
    out += "\n    This status parameter is a bitfield where each bit\n    indicates a specific status. A value of zero "
           "means OK.\n    The status bits are defined as follows:";
    // The mask keeps the shift within 0 to 15: bit 3 prints 0x0008 and bit 15 prints 0x8000, so
    // the value fits the four hex digits.
    for (const qlp_alarm_entry& e : c->alarms) out += str_format("\n      0x%04x - %s", 1u << (e.bit & 15), e.label.c_str());
    out += "\n    All other values are undefined.";
  } else if (c->kind == QLP_CONSTRAINT_STRING_CHOICE) {
    out += "\n    This string parameter is normally selected from, but\n    is not limited to, one of the following "
           "choices:";
    for (const std::string& label : c->labels) out += "\n      " + label;
  }
  return out;
}

// A negative current slot means that none is selected; slot 0 is then described.
int mibSlot() { return param_current_slot() < 0 ? 0 : param_current_slot(); }

}  // namespace

void qlp_mib_init(const char* prefix, const char* oid) {
  qlp_mib_set_prefix(prefix);
  qlp_mib_set_oid(oid);
  // Uses the stored number and not the argument, since a null oid has become "" by now. This is
  // why the setters come first.
  qlp_set_product_text(("61473.1.1." + identity().oid).c_str());
}

// The pointer leads into the shared identity, so the next change of the prefix can make it
// invalid.
const char* qlp_mib_prefix() { return identity().prefix.c_str(); }
void qlp_mib_set_prefix(const char* prefix) { identity().prefix = prefix ? prefix : ""; }
const char* qlp_mib_oid() { return identity().oid.c_str(); }
void qlp_mib_set_oid(const char* oid) { identity().oid = oid ? oid : ""; }

// A null argument keeps the text in force, so one text can be replaced alone. The setters for
// prefix and oid differ: there, null clears the value.
void qlp_mib_set_identity(const char* organization, const char* contact, const char* family) {
  if (organization) identity().organization = organization;
  if (contact) identity().contact = contact;
  if (family) identity().family = family;
}

// Other characters are dropped and raise the letter that follows them, while capitals inside a
// word stay. "SDI in-A" becomes "sDIInA", followed by blanks up to 20 characters.
std::string qlp_mib_enum_name(const char* label) {
  std::string out;
  bool raise = false;
  for (const char* c = label ? label : ""; *c; ++c) {
    const auto ch = static_cast<unsigned char>(*c);
    if (!std::isalnum(ch)) {
      raise = true;
      continue;
    }
    // The first character that is kept. An enumeration name has to begin with a lower-case letter,
    // so a digit gets a "v" in front; leading punctuation has no effect, and "-on" gives "on".
    if (out.empty()) {
      if (!std::isalpha(ch)) out += 'v';
      out += static_cast<char>(std::isalpha(ch) ? std::tolower(ch) : ch);
    } else {
      out += static_cast<char>(raise ? std::toupper(ch) : ch);
    }
    raise = false;
  }
  // Reached for a null or empty label and for one made of punctuation alone.
  if (out.empty()) out = "v";
  // The blanks line up the numbers in the choice list and are part of the returned string. Longer
  // names are not cut.
  if (out.size() < 20) out.resize(20, ' ');
  return out;
}

void qlp_print_mib_to(FILE* out) {
  const std::string U = upper();
  const std::string& P = identity().prefix;
  // Taken once, so LAST-UPDATED and the REVISION entry agree even when the minute changes during
  // printing.
  const std::string when = date();
  std::vector<qlp_param*> objects, notifications;
  // The parameters arrive in ascending OID order, which sets the order within each section. One
  // parameter can enter both lists; its notification then refers to its own column.
  for (qlp_param* p : qlp_slot_params(mibSlot())) {
    if (!p->mib_object.empty()) objects.push_back(p);
    if (!p->mib_notification.empty()) notifications.push_back(p);
  }
  // Works on a copy so that the stored text keeps its mark for the next run. The first %s is
  // replaced and a further one would print as it stands.
  std::string family = identity().family;
  const size_t mark = family.find("%s");
  if (mark != std::string::npos) family.replace(mark, 2, U);

  // The arguments must follow the order of the %s marks exactly. The identity texts are passed as
  // arguments and not merged into the format, so a percent sign in them prints literally.
  std::fprintf(out,
               "%s-CARD-MIB DEFINITIONS ::= BEGIN\n\n"
               "-- Defines control and monitoring structures for the %s card.\n\n"
               "IMPORTS\n"
               "    quellarFrameIndex FROM QUELLAR-FRAME-MIB\n"
               "    quellarCardIndex FROM QUELLAR-CARD-MIB\n"
               "    quellarObjects FROM QUELLAR-MIB\n"
               "    OBJECT-TYPE, NOTIFICATION-TYPE, MODULE-IDENTITY, Integer32, Unsigned32 FROM SNMPv2-SMI\n"
               "    OBJECT-GROUP, NOTIFICATION-GROUP, MODULE-COMPLIANCE FROM SNMPv2-CONF\n"
               "    DisplayString FROM SNMPv2-TC;\n\n"
               "%sCardMib MODULE-IDENTITY\n"
               "  LAST-UPDATED \"%s\"\n"
               "  ORGANIZATION \"%s\"\n"
               "  CONTACT-INFO \"%s\"\n"
               "  DESCRIPTION \"%s\"\n"
               "  REVISION \"%s\"\n"
               "  DESCRIPTION \"First revision.\"\n"
               "  ::= { quellarObjects %s }\n\n"
               "-- Top level components in the %s MIB\n"
               "%sCardNotifications OBJECT IDENTIFIER ::= { %sCardMib 0 }\n"
               "%sCardObjects OBJECT IDENTIFIER ::= { %sCardMib 1 }\n"
               "%sCardConformance OBJECT IDENTIFIER ::= { %sCardMib 2 }\n\n",
               U.c_str(), U.c_str(), P.c_str(), when.c_str(), identity().organization.c_str(),
               identity().contact.c_str(), family.c_str(), when.c_str(), identity().oid.c_str(), U.c_str(), P.c_str(),
               P.c_str(), P.c_str(), P.c_str(), P.c_str(), P.c_str());

  std::fprintf(out, "--\n-- Notifications relating to the %s card\n--\n", U.c_str());
  // The OBJECTS clause names columns that are defined further down, which ASN.1 permits.
  for (const qlp_param* p : notifications) {
    std::fprintf(out, "%s%sEvent   NOTIFICATION-TYPE\n", P.c_str(), cleaned(p->name).c_str());
    std::fprintf(out, "  OBJECTS { %s%s }\n", P.c_str(), cleaned(p->name).c_str());
    std::fprintf(out, "  STATUS current\n  DESCRIPTION\n");
    std::fprintf(out, "    \"An indication that %s has changed.\n", p->description.c_str());
    std::fprintf(out, "    The current status is reported in %s.\"\n", ident(p).c_str());
    // Drops the two characters of the leading arc "0.", since CardNotifications is already arc 0
    // of the module: "0.12" leaves "12".
    std::fprintf(out, "  ::= { %sCardNotifications %s }\n\n", P.c_str(), after(p->mib_notification, 2).c_str());
  }

  // The text ends inside the open SEQUENCE brace; the loop below adds the members and the print
  // after it closes the brace.
  std::fprintf(out,
               "\n--\n-- Information about the %s cards\n--\n"
               "%sNumberOfCards OBJECT-TYPE\n"
               "  SYNTAX      Integer32\n"
               "  MAX-ACCESS  read-only\n"
               "  STATUS      current\n"
               "  DESCRIPTION\n    \"The number of %s cards in the frame.\"\n"
               "  ::= { %sCardObjects 1 }\n\n"
               "%sProductTable OBJECT-TYPE\n"
               "  SYNTAX      SEQUENCE OF Wm640qProductEntry\n"
               "  MAX-ACCESS  not-accessible\n"
               "  STATUS      current\n"
               "  DESCRIPTION\n    \"The %s cards of the frame.\"\n"
               "  ::= { %sCardObjects 2 }\n\n"
               "%sProductEntry OBJECT-TYPE\n"
               "  SYNTAX      Wm640qProductEntry\n"
               "  MAX-ACCESS  not-accessible\n"
               "  STATUS      current\n"
               "  DESCRIPTION\n    \"One %s card, by frame and card.\"\n"
               "  INDEX { quellarFrameIndex, quellarCardIndex }\n"
               "  ::= { %sProductTable 1 }\n\n"
               "Wm640qProductEntry ::= SEQUENCE {",
               U.c_str(), P.c_str(), U.c_str(), P.c_str(), P.c_str(), U.c_str(), P.c_str(), P.c_str(), U.c_str(),
               P.c_str());
  // The comma goes in front of each member except the first, because ASN.1 allows none after the
  // last.
  for (size_t i = 0; i < objects.size(); ++i)
    std::fprintf(out, "%s\n  %s%-20s %s", i ? "," : "", P.c_str(), cleaned(objects[i]->name).c_str(),
                 syntax(objects[i], true).c_str());
  std::fprintf(out, "\n}\n\n");

  for (const qlp_param* p : objects) {
    std::fprintf(out, "%s   OBJECT-TYPE\n", ident(p).c_str());
    std::fprintf(out, "  SYNTAX      %s%s\n", syntax(p).c_str(), constraintSuffix(p).c_str());
    std::fprintf(out, "  MAX-ACCESS  %s\n", p->writable ? "read-write" : "read-only");
    std::fprintf(out, "  STATUS      current\n  DESCRIPTION\n");
    std::fprintf(out, "    \"%s.%s\"\n", p->description.c_str(), choicesPart(p).c_str());
    std::fprintf(out, "  ::= { %sProductEntry %s }\n\n", P.c_str(), after(p->mib_object, 6).c_str());
  }

  // Without notifications the three marks after CardInfoGroup print as empty, so the module does
  // not demand a group that is not defined below.
  std::fprintf(out,
               "%sCardMibCompliances OBJECT IDENTIFIER ::= { %sCardConformance 1 }\n"
               "%sCardMibGroups      OBJECT IDENTIFIER ::= { %sCardConformance 2 }\n\n"
               "%sCardCompliances MODULE-COMPLIANCE\n"
               "  STATUS current\n"
               "  DESCRIPTION\n    \"The requirements for conformance to the %s card MIB.\"\n"
               "  MODULE\n"
               "  MANDATORY-GROUPS { %sCardInfoGroup%s%s%s }\n"
               "  ::= { %sCardMibCompliances 1 }\n\n"
               "%sCardInfoGroup OBJECT-GROUP\n"
               "  OBJECTS { %sNumberOfCards",
               P.c_str(), P.c_str(), P.c_str(), P.c_str(), P.c_str(), U.c_str(), P.c_str(),
               notifications.empty() ? "" : ", ", notifications.empty() ? "" : P.c_str(),
               notifications.empty() ? "" : "CardNotifyGroup", P.c_str(), P.c_str(), P.c_str());
  // NumberOfCards already opens the list, so each object can take a leading comma without a
  // special case.
  for (const qlp_param* p : objects) std::fprintf(out, ",\n              %s", ident(p).c_str());
  std::fprintf(out,
               " }\n"
               "  STATUS current\n"
               "  DESCRIPTION\n    \"The objects of the %s card.\"\n"
               "  ::= { %sCardMibGroups 1 }\n",
               U.c_str(), P.c_str());
  // A notification group cannot be empty: a card without notifications has
  // none.
  if (!notifications.empty()) {
    std::fprintf(out, "\n%sCardNotifyGroup NOTIFICATION-GROUP\n  NOTIFICATIONS {", P.c_str());
    for (size_t i = 0; i < notifications.size(); ++i)
      std::fprintf(out, "%s\n               %sEvent", i ? "," : "", ident(notifications[i]).c_str());
    std::fprintf(out,
                 "\n                }\n  STATUS current\n  DESCRIPTION\n    \"The notifications relating to the %s "
                 "card\"\n  ::= { %sCardMibGroups 2 }\n",
                 U.c_str(), P.c_str());
  }
  std::fprintf(out, "\nEND\n");
}

void qlp_print_mib() { qlp_print_mib_to(stdout); }

void qlp_print_oid_header_to(FILE* out, int slot, int order) {
  // A nonzero order sorts by persistence level and name, zero keeps ascending OIDs. NUM_PARAM and
  // the rows come from this same vector and so agree.
  const std::vector<qlp_param*> params = order ? qlp_slot_listing(slot) : qlp_slot_params(slot);
  std::fprintf(out,
               "/*\n * MDK Object IDs\n */\n\n#define NUM_PARAM %d\n\nstruct param {\n    int oid;\n    char *name;\n} "
               "params_oid[NUM_PARAM] = {\n",
               static_cast<int>(params.size()));
  for (const qlp_param* p : params) {
    // The names line up in a column 24 characters wide.
    const int pad = p->name.size() < 24 ? 24 - static_cast<int>(p->name.size()) : 0;
    // The level is shown for a first element bound to the core store; a detached element has no
    // level there to report.
    std::string level;
    if (!p->elements.empty() && p->elements[0] && !p->element_owned[0])
      level = "[" + std::to_string(p->elements[0]->level) + "]";
    if (p->scl)
      std::fprintf(out, "    { 0x%04x, \"%s\" }, %*s%s %s\n", p->oid, p->name.c_str(), pad, "", level.c_str(),
                   p->scl->name.c_str());
    else
      std::fprintf(out, "    { 0x%04x, \"%s\" }, %*s%s\n", p->oid, p->name.c_str(), pad, "", level.c_str());
  }
  std::fprintf(out, "};\n");
}

void qlp_print_oid_header(int slot, int order) { qlp_print_oid_header_to(stdout, slot, order); }

void qlp_scl_dump() {
  for (int slot = 0; slot < kQlpSlots; ++slot) {
    const std::vector<scl_entry*> entries = scl_entries(slot);
    // Slots without entries, which include unused ones, print no heading.
    if (entries.empty()) continue;
    std::printf("slot %d scl:\n", slot);
    for (const scl_entry* e : entries)
      std::printf("%p: handler=%p, notify=%p, name=%s, data=%p\n", static_cast<const void*>(e),
                  reinterpret_cast<void*>(e->handler), reinterpret_cast<void*>(e->notify), e->name.c_str(), e->data);
  }
}
