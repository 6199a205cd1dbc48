#pragma once
// swregtool's commands run against the 98DX and eth1's bus: values on
// standard output, failures on standard error. A command gives 0 on success
// and 1 on a usage error or failure.
#include <cstdio>
#include <string>

#include "tools/swregtool/Dx98Access.h"
#include "tools/swregtool/SwregCommand.h"

namespace zorvix::swreg {

int runCommand(const SwregCommand& command, Dx98Access& access, const std::string& program);

// Commands from `in`, one a line, with the "mv98dx> " prompt when `prompt`;
// the first failing command ends the loop with its result, the end of input
// with 0.
int runInteractive(std::FILE* in, bool prompt, Dx98Access& access, const std::string& program);

}  // namespace zorvix::swreg
