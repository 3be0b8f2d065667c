#include "requests/uplink.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/exit.h"
#include "base/log.h"
#include "base/messages.h"
#include "config/address.h"
#include "config/area_tag.h"
#include "config/flat_table.h"
#include "config/letter_case.h"
#include "config/model.h"
#include "config/text.h"
#include "port/port.h"
#include "reply/reply_writer.h"
#include "requests/request_state.h"

namespace {

// Lines of an uplink list file are read in pieces of at most this many characters.
constexpr size_t LIST_PIECE = 199;

// An uplink list file that could not be read to its end.
constexpr const char* UPLINK_LIST_READ_FAILED = "!Unable to read uplink list file `%s'";

// The halves of a slot of ReadList::slots.
constexpr uint64_t SLOT_HASH = 0xFFFFFFFF00000000ull;
constexpr uint64_t SLOT_INDEX = 0xFFFFFFFFull;

// The list file as it is now: the kept copy while the file stays as it was read, else the
// file read anew (and kept, when its version is known). Null when the file cannot be opened
// (logged).
std::shared_ptr<const ReadList> current_list(RequestState& state, const std::string& list_file) {
  std::unordered_map<std::string, std::shared_ptr<const ReadList>>& lists = state.uplink_lists.lists;
  port::FileVersion version;
  const bool known = port::file_version(list_file, &version) == port::PORT_OK;
  if (known) {
    const auto it = lists.find(list_file);
    if (it != lists.end() && it->second->version == version) return it->second;
  }
  SharedFile file;
  if (!open_shared(state.config.sharing_flag, list_file, "r", port::SHARE_DENY_WRITE, &file)) {
    log_file_failure(port::last_error(), list_file, message_text(TXT_NO_UPLINK_LIST), list_file.c_str());
    return nullptr;
  }
  auto list = std::make_shared<ReadList>();
  list->version = version;
  // A list read only in part would answer the tags of its lost part as unknown, and be kept
  // for the rest of the run: nothing is answered on it, the run stops with the request left.
  if (!read_file_bytes(file.file, &list->bytes)) {
    fatal_file_stop(port::last_error(), list_file, UPLINK_LIST_READ_FAILED, list_file.c_str());
  }
  list->find_tags(LIST_PIECE);
  if (known) lists.insert_or_assign(list_file, list);
  return list;
}

}  // namespace

size_t ReadList::slot_of(std::string_view tag_text, uint64_t hash) const {
  // The tags kept are upper case: a text in any case is compared without regard to it.
  return find_flat_slot(
      slots, hash, [](uint64_t slot) { return slot != 0; },
      [&](uint64_t slot) {
        return (slot & SLOT_HASH) == (hash & SLOT_HASH) && same_text(tag((slot & SLOT_INDEX) - 1), tag_text);
      });
}

bool ReadList::contains(std::string_view tag_text) const {
  return !slots.empty() && slots[slot_of(tag_text, tag_hash(tag_text))] != 0;
}

void ReadList::find_tags(size_t piece) {
  char* const text = bytes.bytes.get();
  const size_t length = bytes.size;
  // First the words that can stand as tags, duplicates among them.
  size_t start = 0;
  while (start < length) {
    const void* const lf = std::memchr(text + start, '\n', length - start);
    size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - text) : length;
    const size_t next = lf != nullptr ? end + 1 : length;
    if (lf != nullptr && end > start && text[end - 1] == '\r') --end;
    for (size_t at = start; at < end; at += piece) {
      const size_t stop = std::min(at + piece, end);
      size_t word = at;
      while (word < stop && is_word_separator(text[word])) ++word;
      size_t word_end = word;
      while (word_end < stop && !is_word_separator(text[word_end])) ++word_end;
      // A first word that could not stand as a tag on an EchoArea line (a comment, a word
      // with a control character such as Ctrl-Z in it) lists no area.
      if (!is_valid_tag(std::string_view(text + word, word_end - word))) continue;
      for (size_t c = word; c < word_end; ++c) text[c] = upper_char(text[c]);
      tags.push_back(uint64_t{word} << 8 | (word_end - word));
    }
    start = next;
  }
  // Then the table, sized once for every word found: each word goes in unless its tag is
  // there, and the tags kept move up over the duplicates left out.
  const size_t found = tags.size();
  constexpr size_t FIRST_SLOTS = 64;
  size_t size = FIRST_SLOTS;
  while (size < found * 2) size *= 2;
  slots.assign(size, 0);
  const size_t mask = size - 1;
  // The slots are far apart: the loop hashes the words a few ahead and asks for their slots
  // before it reaches them.
  constexpr size_t AHEAD = 8;
  uint64_t hashes[AHEAD];
  const auto hash_of = [&](size_t f) {
    return tag_hash(std::string_view(text + (tags[f] >> 8), tags[f] & 0xFF));
  };
  for (size_t f = 0; f < AHEAD && f < found; ++f) hashes[f] = hash_of(f);
  size_t kept = 0;
  for (size_t f = 0; f < found; ++f) {
    const uint64_t hash = hashes[f % AHEAD];
    const uint64_t place = tags[f];
    if (f + AHEAD < found) {  // tags[f + AHEAD] is not moved over yet
      hashes[f % AHEAD] = hash_of(f + AHEAD);
      __builtin_prefetch(&slots[hashes[f % AHEAD] & mask]);
    }
    const std::string_view word(text + (place >> 8), place & 0xFF);
    const size_t i = slot_of(word, hash);
    if (slots[i] != 0) continue;
    tags[kept++] = place;
    slots[i] = (hash & SLOT_HASH) | kept;
  }
  tags.resize(kept);
}

void free_unsent_uplink_requests(Config& config) {
  for (const auto& group : config.GroupList) {
    for (UplinkEntry& uplink : group->uplinks) {
      if (uplink.pending_request == nullptr) continue;
      discard_reply_text(uplink.pending_request);
      delete uplink.pending_request;
      uplink.pending_request = nullptr;
    }
  }
}

bool uplink_lists_area(RequestState& state, const std::string& tag, const std::string& list_file) {
  const std::shared_ptr<const ReadList> list = current_list(state, list_file);
  return list != nullptr && list->contains(tag);
}

std::shared_ptr<const ReadList> uplink_list_tags(RequestState& state, const std::string& list_file) {
  return current_list(state, list_file);
}

void add_uplink_request(RequestState& state, GroupEntry& group, const std::string& tag, UplinkEntry& uplink,
                        char sign) {
  const NodeAddress origin = own_address_for_group(state.config, group);
  if (uplink.pending_request == nullptr) {
    // The uplink's area manager acts only on netmail to a name of its own.
    const std::string_view robot =
        uplink.robot_name ? std::string_view(*uplink.robot_name) : message_text(TXT_PROGRAM_NAME);
    uplink.pending_request =
        create_reply(state.writer, uplink.address, origin, robot, 0, uplink.password,
                     state.config.Sysop ? state.config.Sysop->c_str() : message_text(TXT_SYSOP_NAME), "",
                     state.config.MsgFlag);
  }
  if (sign == '-') reply_printf(uplink.pending_request, "-%s\r", tag.c_str());
  else reply_printf(uplink.pending_request, "%s\r", tag.c_str());
}

void send_uplink_requests(RequestState& state) {
  for (const auto& group : state.config.GroupList) {
    for (UplinkEntry& uplink : group->uplinks) {
      if (uplink.pending_request) {
        send_reply(uplink.pending_request);
        uplink.pending_request = nullptr;
        // send_reply returns once the request is in the netmail area (a failure stops the run).
        state.writer.exit_flags |= EXIT_UPLINK;
      }
    }
  }
}

void send_removal_requests(RequestState& state, const std::vector<RemovalRequest>& removals) {
  for (const RemovalRequest& removal : removals) {
    add_uplink_request(state, *removal.group, removal.tag, *removal.uplink, '-');
  }
  send_uplink_requests(state);
}

AreaResult forward_to_uplink(RequestState& state, const std::string& tag) {
  // The area would be created with this tag: one the configuration cannot hold is no area
  // that any uplink supplies.
  if (!is_valid_tag(tag)) return TXT_AREA_UNKNOWN;
  const AddressNodes& sequence =
      state.current_user ? state.current_user->addresses : state.config.AddressList;
  for (const NodeAddress& address : sequence) {
    GroupEntry* group = find_group_by_zone_or_warn(state.config, address.zone);
    if (group == nullptr) continue;
    for (UplinkEntry& uplink : group->uplinks) {
      if (!uplink_lists_area(state, tag, uplink.list_file)) continue;
      const KeySet needed = parse_keys(group->auto_locks);
      if (state.current_user && !keys_allow(state.current_user->keys, needed)) return TXT_AREA_LOCKED;
      add_uplink_request(state, *group, tag, uplink, '+');
      std::string new_tag = tag;
      AreaEntry* area = find_or_create_area(state.config, new_tag);
      area->group = group;
      state.area_fields.note(*area);
      add_area_node(state, *area, uplink.address);
      if (state.current_user) add_area_node(state, *area, address);
      area->state = AREA_CHANGED;
      return TXT_AREA_REQUESTED;
    }
  }
  return TXT_AREA_UNKNOWN;
}
