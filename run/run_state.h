// The mutable state of a run as a whole, spread over the modules of every layer.
#ifndef TARQUEL_RUN_RUN_STATE_H_
#define TARQUEL_RUN_RUN_STATE_H_

// Puts all mutable state of a run back to what a fresh process has, so that a pass (or a
// test, or one input of a fuzz target) starts from the same state as a new process: the
// unsent uplink requests are freed and the uplink list files forgotten, the change notes,
// the user served and the reply origin, the attachment list, the command line, the open
// netmail area (closed when open) and the MSGID serial, an unfinished rewrite, the reader's
// file, line and group, the open log file, the model (back to its defaults, with the log
// reading its settings from it), the exit flags and a fatal stop in progress, the sharing
// flag and the free memory recorded at start, and the platform layer's record of what was
// written and not committed. The exit function a test installed stays.
void reset_run_state();

#endif  // TARQUEL_RUN_RUN_STATE_H_
