// The program driver: one pass of a run.
#ifndef TARQUEL_RUN_TARQUEL_H_
#define TARQUEL_RUN_TARQUEL_H_

#include <cstdint>

// The free memory recorded at start, printed in the begin line.
extern uint32_t free_memory_at_start;

// Runs one pass of the program over the arguments and returns the exit flags. Only a fatal
// stop ends the process earlier.
uint16_t run_pass(int argc, char** argv);

// Validation of the model as a run does it after reading the files: the own address and the
// netmail path, then the opening of the netmail area (which sets the sharing flag), then the
// rest of the model.
void validate_and_open_netmail();

#endif  // TARQUEL_RUN_TARQUEL_H_
