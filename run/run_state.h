// The state of one run, which the pass owns and hands down by reference: the model, the
// command line, the reply writer and the request state, the run's exit flags and its lock of
// the configuration file. A test makes one (or only the parts its layer needs) and drops it.
#ifndef TARQUEL_RUN_RUN_STATE_H_
#define TARQUEL_RUN_RUN_STATE_H_

#include <cstdint>

#include "config/command_args.h"
#include "config/model.h"
#include "port/port.h"
#include "reply/reply_writer.h"
#include "requests/request_state.h"

struct RunState {
  // Gives the log the model's settings (set_defaults) and the fatal stop the run's exit
  // flags, for as long as the state lives.
  RunState();
  // Closes the netmail area if it is still open and gives the log and the fatal stop back.
  ~RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // The exit flags of the run; zero at start.
  uint16_t exit_flags = 0;
  Config config;
  CommandLine command_line;
  // The free memory recorded at start, printed in the begin line.
  uint32_t free_memory_at_start = 0;
  // The run lock of the configuration file, held (open) from before the file is read to the
  // end of the run (see take_run_lock in run/tarquel.cc); while it is held, the run may remove
  // what a killed rewrite left.
  port::File run_lock;
  ReplyWriter writer{config, exit_flags};
  RequestState requests{config, writer};
};

#endif  // TARQUEL_RUN_RUN_STATE_H_
