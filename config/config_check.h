// The check of a configuration (the CHECK command): the configuration is read and validated as
// a run reads and validates it, and what would trouble a run is reported, each problem with the
// file and line it stands on. A check writes nothing: no log, no lock file, no message, no
// serial file; the reader's messages go into the report instead of the log.
#ifndef TARQUEL_CONFIG_CONFIG_CHECK_H_
#define TARQUEL_CONFIG_CONFIG_CHECK_H_

#include <cstdint>
#include <string>

#include "config/command_args.h"
#include "config/model.h"

// The exit bit of a check that found problems. A configuration that cannot be read or
// validated ends the check in the fatal stop, with EXIT_FATAL (0x80) besides.
constexpr uint16_t CHECK_PROBLEMS_FOUND = 0x01;

// Reads the configuration at `config_path` (and the second one of -Q) into the model,
// validates it, checks it and writes the report and its summary to standard output. Returns
// the exit flags: 0 when no problem was found, CHECK_PROBLEMS_FOUND when one was. Only a fatal
// stop ends the process earlier.
uint16_t check_configuration(Config& config, CommandLine& command_line, const std::string& config_path);

#endif  // TARQUEL_CONFIG_CONFIG_CHECK_H_
