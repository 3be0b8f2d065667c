// Asking uplinks for areas this system does not carry: one request message per uplink,
// gathered while a request body or a command-line action runs and sent when it ends.
#ifndef TARQUEL_REQUESTS_UPLINK_H_
#define TARQUEL_REQUESTS_UPLINK_H_

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/shared_file.h"
#include "config/model.h"
#include "config/rewriter.h"
#include "requests/link.h"

struct RequestState;

// The tags of a list file read in this run, kept while the file stays as it was read, so
// that a request full of unknown tags does not read the same list again for each. The file's
// bytes are kept as read, each tag made upper case where it stands, and a tag is its place
// among them: a list of a million tags is its file and two flat tables, with no copy of a tag.
struct ReadList {
  port::FileVersion version;
  FileBytes bytes;
  // The tags, each once, in the order of the file: the offset of tag i in the bytes times 256
  // plus its length (a tag is at most AREA_TAG_MAX characters).
  std::vector<uint64_t> tags;
  // The tags by hash: the hash's upper half, then 1 + their index in the lower half (0: a free
  // slot); a power of two, at most half of them used.
  std::vector<uint64_t> slots;

  size_t size() const { return tags.size(); }
  std::string_view tag(size_t i) const {
    return std::string_view(bytes.bytes.get() + (tags[i] >> 8), tags[i] & 0xFF);
  }
  bool contains(std::string_view tag_text) const;
  // The slot of a text whose tag_hash is `hash`: its tag's, or the free one where it would go.
  size_t slot_of(std::string_view tag_text, uint64_t hash) const;
  // Finds the tags in the bytes: the first word of each line (a CR before its LF is the line
  // end too) and, of a line longer than `piece` characters, of each further piece of that
  // many, when it can stand as a tag; upper case, each once.
  void find_tags(size_t piece);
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
