#include "run/run_state.h"

#include "base/exit.h"
#include "base/log.h"

RunState::RunState() {
  set_defaults(config);
  use_exit_flags(&exit_flags);
}

RunState::~RunState() {
  // The log and the fatal stop let go of this run first; then its members end, in reverse
  // order: the request state, the writer (which closes the netmail area if still open), the
  // model.
  close_log();
  use_log_settings(nullptr);
  use_exit_flags(nullptr);
}
