#pragma once
// The bus password of a client's login: kept in a file named on the command
// line (never on the command line itself, where any user could read it) and
// sent as "password" in the login. It is never logged.
#include <optional>
#include <string>

#include "platform/Options.h"

struct cJSON;

// The first line of the file at `hostPath` (a host path, used as given), line
// end removed. False when the file cannot be read or the line is empty.
bool readPasswordFile(const std::string& hostPath, std::string& out);

// Adds "password" to the "login" object of a login's param when a password
// is set; without one the login stays as it was.
void addLoginPassword(cJSON* loginParam, const std::optional<std::string>& password);

// A password-file option for ProjectOptions (--password-file,
// --peer-password-file): reads the file when the option is met and refuses
// the option when no password can be read from it.
zorvix::ProjectOptions::Apply passwordFileOption(std::optional<std::string>& out);
