#include "run/run_state.h"

#include "base/exit.h"
#include "base/log.h"
#include "base/shared_file.h"
#include "config/command_args.h"
#include "config/model.h"
#include "config/reader.h"
#include "config/rewriter.h"
#include "port/port.h"
#include "reply/reply_writer.h"
#include "requests/change_notes.h"
#include "requests/request_state.h"
#include "requests/scanner.h"
#include "requests/uplink.h"
#include "run/attachments.h"
#include "run/tarquel.h"

void reset_run_state() {
  // The unsent uplink requests hang off the model: they go before the model does.
  reset_uplink_state();
  free_notes();
  reset_request_state();
  reset_scanner();
  attachment_list.clear();
  reset_command_line();
  reset_reply_writer();
  reset_rewriter();
  reset_reader();
  reset_log();
  set_defaults();
  reset_exit_state();
  sharing_flag = false;
  free_memory_at_start = 0;
  port::forget_written();
}
