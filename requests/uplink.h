// Asking uplinks for areas this system does not carry: one request message per uplink,
// gathered while a request body or a command-line action runs and sent when it ends.
#ifndef TARQUEL_REQUESTS_UPLINK_H_
#define TARQUEL_REQUESTS_UPLINK_H_

#include <memory>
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
// that a request full of unknown tags does not read the same list again for each. The tags
// stand one after another in one text, so that a list of a million tags is a few blocks of
// memory rather than a string and a node of a hash set each.
struct ReadList {
  port::FileVersion version;
  // The tags, upper case, each once, in the order of the file: tag i is the text from
  // starts[i] to starts[i + 1].
  std::string text;
  std::vector<size_t> starts{0};
  // The tags by hash: 1 + their index (0: a free slot); a power of two, at most half of them
  // used.
  std::vector<uint32_t> slots;

  size_t size() const { return starts.size() - 1; }
  std::string_view tag(size_t i) const {
    return std::string_view(text).substr(starts[i], starts[i + 1] - starts[i]);
  }
  // The slot of `tag`, or of the free slot where it would go.
  size_t slot_of(std::string_view tag_text) const {
    return find_flat_slot(
        slots, tag_hash(tag_text), [](uint32_t index) { return index != 0; },
        [&](uint32_t index) { return same_text(tag(index - 1), tag_text); });
  }
  bool contains(std::string_view tag_text) const { return !slots.empty() && slots[slot_of(tag_text)] != 0; }
  void insert(std::string_view tag_text) {
    if ((size() + 1) * 2 > slots.size()) {
      constexpr size_t FIRST_SLOTS = 64;
      grow_flat_table(
          slots, grown_size(slots.size(), FIRST_SLOTS), [](uint32_t index) { return index != 0; },
          [this](uint32_t index) { return tag_hash(tag(index - 1)); });
    }
    const size_t i = slot_of(tag_text);
    if (slots[i] != 0) return;
    const size_t at = text.size();
    text.append(tag_text);
    for (size_t c = at; c < text.size(); ++c) text[c] = upper_char(text[c]);
    starts.push_back(text.size());
    slots[i] = static_cast<uint32_t>(size());
  }
};
// The uplink list files read in this run, by file name. A list is shared with those that use
// it (a report that shows several lists at once), so that a list read anew for one uplink
// leaves the one another uplink's lines come from as it was.
struct UplinkLists {
  std::unordered_map<std::string, std::shared_ptr<const ReadList>> lists;
};

// Requests an unconfigured area from the first uplink of the user's groups that lists it
// (for the system itself when `current_user` is none): 11 requested, 16 area locked,
// 21 unknown. Creates the area with the uplink as feed and the user as first downlink.
AreaResult forward_to_uplink(RequestState& state, const std::string& tag);
// Whether the first word of a line of the list file equals the tag, without regard to case.
bool uplink_lists_area(RequestState& state, const std::string& tag, const std::string& list_file);
// The tags of the list file (the first word of each line), upper case, each once, in the
// order of the file; null when the file cannot be opened, which is logged.
std::shared_ptr<const ReadList> uplink_list_tags(RequestState& state, const std::string& list_file);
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
