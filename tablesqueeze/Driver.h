#pragma once
// The command line of tablesqueeze: one conversion per run, every failure one
// message on standard error and status 1.
namespace tablesqueeze {

int runTablesqueeze(int argc, char** argv);

}  // namespace tablesqueeze
