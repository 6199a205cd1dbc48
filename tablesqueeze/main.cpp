/*
 * Passes the command line to runTablesqueeze and exits with the status it returns.
 */
#include "tablesqueeze/Driver.h"

int main(int argc, char** argv) { return tablesqueeze::runTablesqueeze(argc, argv); }
