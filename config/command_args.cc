#include "config/command_args.h"

CommandLine command_line;
