// The entry point: one pass of the program; the exit status is the low 8 bits of its flags.
#include "base/exit.h"
#include "run/tarquel.h"

int main(int argc, char** argv) {
  const uint16_t flags = run_pass(argc, argv);  // only a fatal stop ends earlier
  return flags & EXIT_STATUS_BITS;
}
