// The entry point: one pass of the program; the exit status is the low 8 bits of its flags.
#include "base/exit.h"
#include "run/run_state.h"
#include "run/tarquel.h"

int main(int argc, char** argv) {
  // The run's state goes with the process rather than record by record: a hub's model holds
  // millions of links, and freeing them one by one as the program ends would only cost time.
  static RunState* const run = new RunState;
  const uint16_t flags = run_pass(*run, argc, argv);  // only a fatal stop ends earlier
  return flags & EXIT_STATUS_BITS;
}
