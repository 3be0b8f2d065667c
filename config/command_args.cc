/*
 * Holds the process's command line record; a reset frees its entries.
 */
#include "config/command_args.h"

CommandLine command_line;

void reset_command_line() { command_line = CommandLine{}; }
