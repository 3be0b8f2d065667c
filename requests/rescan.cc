/*
 * Turns a rescan request into one command line appended to the batch file, or into the result code
 * of the first check that refuses it. rescan_area makes the checks and the write; rescan_line
 * builds the text, quoting the tag and address as command words.
 */
#include "requests/rescan.h"

#include "base/format.h"
#include "base/log.h"
#include "base/messages.h"
#include "config/address.h"
#include "port/port.h"
#include "requests/request_state.h"

std::string rescan_line(RequestState& state, const std::string& tag, const NodeAddress& address) {
  const std::string safe_tag = port::command_word(tag);
  const std::string safe_address = port::command_word(format_address(address));
  std::string line;
  if (state.config.RescanCmd) {
    // RescanCmd goes in unquoted, so it can carry arguments of its own.
    line = *state.config.RescanCmd + " " + safe_tag + " " + safe_address + "\n";
  } else {
    // Sized to the tag: a line cut short would rescan another area, or none.
    line = format_whole(message_text(TXT_RESCAN_COMMAND), safe_tag.c_str(), safe_address.c_str());
  }
  return line;
}

AreaResult rescan_area(RequestState& state, const AreaEntry& area) {
  if (area.passthrough) return TXT_AREA_RESCAN_PASSTHROUGH;
  const KeySet keys = state.current_user ? state.current_user->keys : 0;
  // Without a user the key set is 0, which passes only a zero RescanLock.
  if (!keys_allow(keys, state.config.RescanLock)) return TXT_AREA_RESCAN_LOCKED;
  const NodeAddress* linked = nullptr;
  if (state.current_user) {
    for (const NodeAddress& address : state.current_user->addresses) {
      // The user's address order decides, not the area's node order.
      if (find_node(area.nodes(), address)) {
        linked = &address;
        break;
      }
    }
  }
  if (linked == nullptr) return TXT_AREA_RESCAN_INACTIVE;
  SharedFile batch;
  const std::string name =
      state.config.RescanFile ? *state.config.RescanFile : message_text(TXT_RESCAN_FILE_NAME);
  // Append mode keeps the lines of earlier rescans.
  if (!open_shared(state.config.sharing_flag, name, "a", port::SHARE_DENY_ALL, &batch))
    return TXT_AREA_RESCAN_FILE_ERROR;
  const std::string line = rescan_line(state, area.tag.str(), *linked);
  if (batch.write(line) != port::PORT_OK) return TXT_AREA_RESCAN_FILE_ERROR;
  return TXT_AREA_RESCANNED;
}
