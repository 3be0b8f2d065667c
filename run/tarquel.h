// The program driver: one pass of a run.
#ifndef TARQUEL_RUN_TARQUEL_H_
#define TARQUEL_RUN_TARQUEL_H_

#include <cstdint>
#include <string>

#include "run/run_state.h"

// Runs one pass of the program over the arguments and returns the exit flags. Only a fatal
// stop ends the process earlier.
uint16_t run_pass(int argc, char** argv);
// The same in a run state the caller made (fresh) and keeps.
uint16_t run_pass(RunState& run, int argc, char** argv);

// Validation of the model as a run does it after reading the files: the own address and the
// netmail path, then the opening of the netmail area (which sets the sharing flag), then the
// rest of the model.
void validate_and_open_netmail(RunState& run);

// The rewrite after a mode that changed links: rewrites the file, sets EXIT_CONFIG once the
// new file is in place, and then sends the removal requests of emptied passthrough areas
// (EXIT_UPLINK is set when one is written).
void rewrite_changed_config(RunState& run, const std::string& config_path);

// Commits to disk what the run wrote and did not commit yet; a failure is logged with its
// reason and the run goes on to its end.
void commit_run_files();

#endif  // TARQUEL_RUN_TARQUEL_H_
