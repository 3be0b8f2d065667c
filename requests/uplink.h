// Asking uplinks for areas this system does not carry: one request message per uplink,
// gathered while a request body or a command-line action runs and sent when it ends.
#ifndef TARQUEL_REQUESTS_UPLINK_H_
#define TARQUEL_REQUESTS_UPLINK_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/flat_table.h"
#include "config/letter_case.h"
#include "config/model.h"
#include "config/rewriter.h"
#include "requests/link.h"

struct RequestState;

// The tags of a list file read in this run, kept while the file stays as it was read, so
// that a request full of unknown tags does not read the same list again for each.
struct ReadList {
  port::FileVersion version;
  std::vector<std::string> order;  // upper case, each once, in the order of the file
  // The tags by hash: 1 + their index in `order` (0: a free slot); a power of two, at most
  // half of them used.
  std::vector<uint32_t> slots;

  // The slot of `tag`, or of the free slot where it would go.
  size_t slot_of(std::string_view tag) const {
    return find_flat_slot(
        slots, tag_hash(tag), [](uint32_t index) { return index != 0; },
        [&](uint32_t index) { return same_text(order[index - 1], tag); });
  }
  bool contains(std::string_view tag) const { return !slots.empty() && slots[slot_of(tag)] != 0; }
  void insert(std::string_view tag) {
    if ((order.size() + 1) * 2 > slots.size()) {
      constexpr size_t FIRST_SLOTS = 64;
      grow_flat_table(
          slots, grown_size(slots.size(), FIRST_SLOTS), [](uint32_t index) { return index != 0; },
          [this](uint32_t index) { return tag_hash(order[index - 1]); });
    }
    const size_t i = slot_of(tag);
    if (slots[i] != 0) return;
    order.push_back(upper_copy(tag));
    slots[i] = static_cast<uint32_t>(order.size());
  }
};
// The uplink list files read in this run, by file name; and the last list read whose file
// version could not be learnt, which is not kept for later.
struct UplinkLists {
  std::unordered_map<std::string, ReadList> lists;
  ReadList unkept;
};

// Requests an unconfigured area from the first uplink of the user's groups that lists it
// (for the system itself when `current_user` is none): 11 requested, 16 area locked,
// 21 unknown. Creates the area with the uplink as feed and the user as first downlink.
AreaResult forward_to_uplink(RequestState& state, const std::string& tag);
// Whether the first word of a line of the list file equals the tag, without regard to case.
bool uplink_lists_area(RequestState& state, const std::string& tag, const std::string& list_file);
// The tags of the list file (the first word of each line), upper case, each once, in the
// order of the file; false (and no tags) when the file cannot be opened, which is logged.
bool uplink_list_tags(RequestState& state, const std::string& list_file, std::vector<std::string>* tags);
// Appends one request line for the uplink ("-TAG" when sign is '-', else "TAG").
void add_uplink_request(RequestState& state, GroupEntry& group, const std::string& tag, UplinkEntry& uplink,
                        char sign);
// Sends and clears every gathered request message; EXIT_UPLINK is set once one is written.
void send_uplink_requests(RequestState& state);
// Sends the removal requests of a rewrite: one "-TAG" line each, gathered per uplink.
void send_removal_requests(RequestState& state, const std::vector<RemovalRequest>& removals);
// Frees the request messages of the model's uplinks that were not sent (the end of the
// state that gathered them).
void free_unsent_uplink_requests(Config& config);

#endif  // TARQUEL_REQUESTS_UPLINK_H_
