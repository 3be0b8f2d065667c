#include "run/tarquel.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/version.h"
#include "config/config_check.h"
#include "config/model.h"
#include "config/reader.h"
#include "config/rewriter.h"
#include "port/port.h"
#include "reply/msgid_serial.h"
#include "reply/reply_writer.h"
#include "requests/actions.h"
#include "requests/link.h"
#include "requests/notify.h"
#include "requests/scanner.h"
#include "requests/uplink.h"
#include "run/command_line.h"
#include "run/run_state.h"
#include "run/usage.h"

namespace {

// The most free memory the begin line shows.
constexpr uint64_t MEMORY_SHOWN_MAX = 0xFFFFFFFFu;

constexpr const char* BANNER = TARQUEL_NAME_VERSION
    " - Echomail area manager\n"
    "Copyright (c) the Tarquel developers. All rights reserved.\n"
    "MessageBase library copyright (c) the Tarquel developers.\n"
    "Squish is a trademark of its owner.\n";

// Every allocation that fails ends the run with the out-of-memory stop.
void allocation_failed() { out_of_memory("tarquel", __LINE__); }

// The run lock of the configuration file, held from before the file is read to the end of
// the run: a second run on the same file waits, so two runs never both read the links and
// write them back (one would lose the other's changes).
constexpr unsigned RUN_LOCK_WAIT_MS = 60000;
constexpr unsigned RUN_LOCK_RETRY_MS = 100;
constexpr const char* CONFIG_IN_USE =
    "!Config file `%s' still in use by another task after 60 seconds - Tarquel aborted";

constexpr const char* FILES_NOT_COMMITTED = "!Unable to commit the files written by this run to disk";

void take_run_lock(RunState& run, const std::string& config_path) {
  run.run_lock.close();
  for (unsigned waited = 0;; waited += RUN_LOCK_RETRY_MS) {
    const port::PortResult result = port::take_run_lock(config_path, &run.run_lock);
    // The lock is on a lock file beside the configuration, whatever the configuration's own
    // permissions. Where that file can be neither created nor written (a directory this run
    // may not write, so no rewrite either) the configuration is read without the lock; a
    // configuration that is missing is reported by the reader.
    if (result != port::PORT_LOCKED) return;
    if (waited >= RUN_LOCK_WAIT_MS) fatal_stop(CONFIG_IN_USE, config_path.c_str());
    port::sleep_ms(RUN_LOCK_RETRY_MS);
  }
}

}  // namespace

void commit_run_files() {
  std::string not_committed;
  if (port::commit_written(&not_committed) != port::PORT_OK) {
    log_file_failure(port::last_error(), not_committed, FILES_NOT_COMMITTED);
  }
}

void rewrite_changed_config(RunState& run, const std::string& config_path) {
  RewriteOptions options;
  options.run_lock_held = run.run_lock.is_open();
  const RewriteResult rewritten = rewrite_config(run.config, config_path, options);
  // The rewrite returns once the new file is in place; a rewrite that fails stops the run
  // without the bit.
  run.exit_flags |= EXIT_CONFIG;
  // Removal requests leave only once the file without those areas is in place.
  send_removal_requests(run.requests, rewritten.removals);
}

void validate_and_open_netmail(RunState& run) {
  check_address_and_netmail(run.config);
  run.config.sharing_flag = open_netmail(run.writer);
  validate_config(run.config, run.command_line);
}

uint16_t run_pass(int argc, char** argv) {
  RunState run;
  return run_pass(run, argc, argv);
}

uint16_t run_pass(RunState& run, int argc, char** argv) {
  // --help and --version do nothing else.
  if (informational_option(argc, argv)) return 0;
  // 1. A fresh run state (the exit flags zero among it; the caller made it) and local time;
  // 4. the defaults, which the model starts with. Nothing written before this pass is left to
  // its commit.
  port::forget_written();
  port::init_time_zone();
  std::set_new_handler(allocation_failed);
  // 2. Banner.
  port::write_stdout(BANNER);
  // 3. Free memory.
  const uint64_t memory = port::free_memory();
  run.free_memory_at_start = static_cast<uint32_t>(memory > MEMORY_SHOWN_MAX ? MEMORY_SHOWN_MAX : memory);
  Config& config = run.config;
  CommandLine& command_line = run.command_line;
  // 5. Command line.
  std::string config_path;
  const RunMode mode = parse_command_line(config, command_line, argc, argv, &config_path);
  if (mode == RUN_NONE) fatal_stop_text(TXT_NO_ACTION);
  // A check reads and validates the configuration and writes nothing: no run lock, no log,
  // no serial file, no message.
  if (mode == RUN_CHECK) return check_configuration(config, command_line, config_path);
  // 6. Configuration files, read under the run lock; 7. validation, which opens the
  // netmail area.
  take_run_lock(run, config_path);
  ConfigReader reader(config);
  read_config(reader, config_path);
  if (command_line.second_config) read_config(reader, command_line.second_config_path);
  validate_and_open_netmail(run);
  use_serial_file(run.writer.serials, serial_file_for(config_path));
  if (run.run_lock.is_open()) remove_rewrite_leftovers(config_path);
  // 8. Begin line.
  if (config.LogFile)
    log_message(message_text(TXT_BEGIN), static_cast<unsigned long>(run.free_memory_at_start));
  // 9. The mode.
  RequestState& requests = run.requests;
  const std::vector<UserEntry*> nodes = command_line_node_records(requests, command_line);
  int result = 0;
  switch (mode) {
    case RUN_AUTO: result = scan_requests(requests); break;
    case RUN_NOTIFY:
      if (!nodes.empty()) notify_users(requests, nodes);
      break;
    case RUN_DELETE:
      if (!command_line.has_areas() || !command_line.has_nodes()) {
        fatal_stop_text(TXT_NEED_AREAS_AND_NODES);
      }
      if (command_line.all_areas && command_line.all_nodes) fatal_stop_text(TXT_ONE_WILDCARD);
      result = change_links(requests, command_line.mail_changes, false, command_line, &unlink_area);
      break;
    case RUN_ADD:
      if (!command_line.has_areas()) fatal_stop_text(TXT_NEED_AREAS_AND_NODES);
      if (command_line.all_areas && command_line.all_nodes) fatal_stop_text(TXT_ONE_WILDCARD);
      result = change_links(requests, command_line.mail_changes, command_line.rescan_added, command_line,
                            &link_area);
      break;
    case RUN_CREATE:
      if (!command_line.has_areas() || !command_line.has_nodes()) {
        fatal_stop_text(TXT_NEED_AREAS_AND_NODES);
      }
      if (command_line.all_areas) fatal_stop_text(TXT_NO_ALL_FOR_CREATE);
      result = create_areas(requests, command_line.mail_changes, command_line);
      break;
    default: program_error(PROGRAM_ERROR_UNKNOWN_MODE);
  }
  // 10. Attachments.
  if (!nodes.empty()) send_attachments(requests, nodes, command_line.attachment_list);
  // 11. The rewrite when links changed.
  if (result & LINKS_CHANGED) rewrite_changed_config(run, config_path);
  // 12. The answered requests are retired only now, with their changes in place: a run that
  // dies before leaves them to the next run.
  retire_answered_requests(requests);
  // No message is written after this: the MSGID serials this run took and did not use go
  // back to the serial file.
  release_msgid_serials(run.writer.serials);
  // What the run wrote since (the deletions and received marks, the serials given back), or
  // in a mode without requests (netmail, new bases, rescan lines), goes to disk in one more
  // commit.
  commit_run_files();
  // 13. End line; 14. close the netmail area; 15. the exit flags.
  log_message(message_text(TXT_END), run.exit_flags);
  close_netmail(run.writer);
  run.run_lock.close();
  return run.exit_flags;
}
