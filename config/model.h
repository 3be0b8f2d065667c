// The configuration model of a run: own addresses, users, areas, groups and settings. The pass
// owns it and hands it down by reference.
//
// Filled once per run (defaults, command line, configuration files, validation) and from then
// on changed only by request processing: area node lists and states change and areas are
// appended. Records are owned by their lists and never freed before the model goes, so
// pointers to them (AreaEntry*, UserEntry*, GroupEntry*) stay valid for the whole run.
#ifndef TARQUEL_CONFIG_MODEL_H_
#define TARQUEL_CONFIG_MODEL_H_

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/shared_file.h"
#include "config/flat_table.h"

struct ReplyText;  // reply/reply_writer.h

// A 4D network address; point is 0 for a node itself.
struct NodeAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  bool operator==(const NodeAddress&) const = default;
};

// An address list (own addresses, a user's addresses, an area's links), in list order.
using AddressNodes = std::vector<NodeAddress>;
// A list of names, appended at the end.
using StringList = std::vector<std::string>;
// Access keys A-Z (bits 0-25) and 1-6 (bits 26-31).
using KeySet = uint32_t;

// Whether `held` holds every key of `required`.
inline bool keys_allow(KeySet held, KeySet required) { return (required & ~held) == 0; }

enum AreaState : uint8_t { AREA_UNCHANGED = 0, AREA_CHANGED = 1, AREA_WRITTEN = 2 };

struct GroupEntry;
struct Config;
struct LinkIndex;

// The node words of an EchoArea line, kept as text until the area's node list is first
// needed: a hub has millions of links, and a run touches the lists of a few areas. The reader
// has checked every word, so reading them later cannot fail.
struct NodeText {
  std::string_view words;  // into the configuration text that the model keeps
  NodeAddress start{};     // the address the first word is read relative to
  bool has_start = false;
  bool sorted = true;  // the nodes go in by insert_node_sorted (else at the end)
};

// An area's tag: a text that a record holds in itself when it has at most INLINE_MAX
// characters, as nearly every tag of a hub has (a hub's file names up to millions of areas,
// and a tag of 16 characters or more would otherwise be an allocation of its own each), and
// on the heap when it is longer. It reads as a std::string_view, and as a C string through
// c_str().
class AreaTag {
 public:
  static constexpr size_t INLINE_MAX = 31;

  AreaTag() {
    bytes_[0] = '\0';
    bytes_[INLINE_MAX] = static_cast<char>(INLINE_MAX);
  }
  AreaTag(std::string_view text) { take(text); }                         // NOLINT: a tag converts from a text
  AreaTag(const std::string& text) : AreaTag(std::string_view(text)) {}  // NOLINT: as above
  AreaTag(const char* text) : AreaTag(std::string_view(text)) {}         // NOLINT: as above
  AreaTag(const AreaTag& other) : AreaTag(other.view()) {}
  AreaTag(AreaTag&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[0] = '\0';
    other.bytes_[INLINE_MAX] = static_cast<char>(INLINE_MAX);
  }
  AreaTag& operator=(const AreaTag& other) { return assign(other.view()); }
  AreaTag& operator=(AreaTag&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.bytes_[0] = '\0';
      other.bytes_[INLINE_MAX] = static_cast<char>(INLINE_MAX);
    }
    return *this;
  }
  AreaTag& operator=(std::string_view text) { return assign(text); }
  AreaTag& operator=(const std::string& text) { return assign(text); }
  AreaTag& operator=(const char* text) { return assign(text); }
  ~AreaTag() { release(); }

  const char* data() const { return on_heap() ? heap_data() : bytes_; }
  char* data() { return on_heap() ? heap_data() : bytes_; }
  const char* c_str() const { return data(); }
  size_t size() const {
    if (!on_heap()) return INLINE_MAX - static_cast<unsigned char>(bytes_[INLINE_MAX]);
    size_t size;
    std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
    return size;
  }
  bool empty() const { return size() == 0; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char operator[](size_t i) const { return data()[i]; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }  // NOLINT: a tag reads as a text
  std::string str() const { return std::string(view()); }

  friend bool operator==(const AreaTag& a, const AreaTag& b) { return a.view() == b.view(); }
  friend bool operator==(const AreaTag& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const AreaTag& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const AreaTag& a, const std::string& b) { return a.view() == std::string_view(b); }

 private:
  // The last byte: INLINE_MAX less the size for a tag held here (so that a tag of INLINE_MAX
  // characters ends in the zero that a C string needs), HEAP for one on the heap, whose
  // pointer and size stand at the start.
  static constexpr char HEAP = static_cast<char>(0xFF);
  bool on_heap() const { return bytes_[INLINE_MAX] == HEAP; }
  char* heap_data() const {
    char* text;
    std::memcpy(&text, bytes_, sizeof text);
    return text;
  }
  // Holds `text` in a tag that holds nothing yet.
  void take(std::string_view text) {
    if (text.size() <= INLINE_MAX) {
      std::memcpy(bytes_, text.data(), text.size());
      bytes_[text.size()] = '\0';
      bytes_[INLINE_MAX] = static_cast<char>(INLINE_MAX - text.size());
      return;
    }
    char* heap = new char[text.size() + 1];
    std::memcpy(heap, text.data(), text.size());
    heap[text.size()] = '\0';
    const size_t size = text.size();
    std::memcpy(bytes_, &heap, sizeof heap);
    std::memcpy(bytes_ + sizeof heap, &size, sizeof size);
    bytes_[INLINE_MAX] = HEAP;
  }
  AreaTag& assign(std::string_view text) {
    AreaTag copy(text);  // `text` may be this tag's own
    *this = std::move(copy);
    return *this;
  }
  void release() {
    if (on_heap()) delete[] heap_data();
  }

  char bytes_[INLINE_MAX + 1];
};
static_assert(sizeof(AreaTag) == 32 && AreaTag::INLINE_MAX + 1 >= 2 * sizeof(size_t) + 1);

// Writes the tag's text (for the messages of tests).
std::ostream& operator<<(std::ostream& out, const AreaTag& tag);

// One echo area. The first element of nodes() is the area's feed.
struct AreaEntry {
  AreaTag tag;  // upper case
  GroupEntry* group = nullptr;
  KeySet locks = 0;
  bool passthrough = false;
  AreaState state = AREA_UNCHANGED;
  std::optional<NodeAddress> primary;  // from -p: the own address this area uses
  // The area's place in AreaList (NOT_LISTED until append_area lists it).
  static constexpr size_t NOT_LISTED = static_cast<size_t>(-1);
  size_t position = NOT_LISTED;

  // The linked nodes, made from the line's text on first use. Change them only through
  // insert_node_sorted, append_node, remove_node and set_nodes, which keep the index of links
  // in step.
  const AddressNodes& nodes() const {
    if (!node_text_.words.empty()) make_nodes();
    return nodes_;
  }
  // The feed (the first node), without making the node list; none when there are no nodes.
  const std::optional<NodeAddress>& feed() const { return feed_; }

  // Records come out of blocks of many at a time (see model.cc).
  static void* operator new(size_t size);
  static void operator delete(void* record, size_t size);

 private:
  friend void defer_node_text(Config& config, AreaEntry& area, const NodeText& text,
                              const NodeAddress& first);
  friend void insert_node_sorted(Config& config, AreaEntry& area, NodeAddress node);
  friend void append_node(Config& config, AreaEntry& area, const NodeAddress& node);
  friend void remove_node(Config& config, AreaEntry& area, size_t index);
  friend void set_nodes(Config& config, AreaEntry& area, AddressNodes nodes);
  friend struct LinkIndex;
  void make_nodes() const;
  // Takes the feed from the list after a change, in the index of links too (when the area is
  // in one).
  void note_feed(LinkIndex* index);

  mutable AddressNodes nodes_;
  // The lines whose nodes are not in nodes_ yet, in the order they were read: the first here
  // (no words: none), any further ones of the same area after it.
  mutable NodeText node_text_;
  mutable std::vector<NodeText> more_node_text_;
  std::optional<NodeAddress> feed_;
};

// An address as one number, for indexes keyed by address.
inline uint64_t address_key(const NodeAddress& a) {
  return (static_cast<uint64_t>(a.zone) << 48) | (static_cast<uint64_t>(a.net) << 32) |
         (static_cast<uint64_t>(a.node) << 16) | a.point;
}

// One user (downlink node). The first address is the user's main address.
struct UserEntry {
  AddressNodes addresses;
  std::string password;
  KeySet keys = 0;
  std::string name;  // "SysOp" when the directive gives none
};

// One uplink of a group.
struct UplinkEntry {
  NodeAddress address;
  std::string password;
  std::string list_file;
  ReplyText* pending_request = nullptr;  // the request gathered during the run, or none
  // The name the uplink's area manager answers to, `_` already replaced by blanks; requests
  // to an uplink that names none are addressed to the program's own name.
  std::optional<std::string> robot_name;
};

// One area group from a #Group ... #EndGroup block.
struct GroupEntry {
  static constexpr int MAX_ZONES = 32;
  std::string name;
  uint16_t zone_count = 0;
  uint16_t zones[MAX_ZONES] = {};
  std::optional<std::string> auto_locks;  // key text, not a parsed set
  std::optional<std::string> auto_flags;  // `_` already replaced by blanks
  std::optional<std::string> elist;
  std::vector<UplinkEntry> uplinks;  // in order of definition
};

enum NodeFormatValue : uint8_t { NODE_FORMAT_SHORT = 0, NODE_FORMAT_BRIEF = 1, NODE_FORMAT_LONG = 2 };

// A tag's hash, the same for every spelling of its letters' case.
uint64_t tag_hash(std::string_view tag);

// The index of areas by tag, without regard to case: a flat table probed from the tag's hash,
// so that a lookup is one step into the table and one comparison of the tag, and needs no
// upper-cased copy. The first area of a tag is the one kept.
class TagIndex {
 public:
  using Areas = std::vector<std::unique_ptr<AreaEntry>>;
  // The area of `tag` among `areas` (the AreaList the index is of), or none.
  AreaEntry* find(const Areas& areas, std::string_view tag) const { return find(areas, tag, tag_hash(tag)); }
  // The same, for a tag whose tag_hash is known.
  AreaEntry* find(const Areas& areas, std::string_view tag, uint64_t hash) const;
  // Adds the area under its tag (upper case; `hash` its tag_hash), unless an area of that tag
  // is there already. The area is listed in AreaList at `area->position`.
  void insert(const Areas& areas, AreaEntry* area, uint64_t hash);
  // Makes room for `count` areas in all.
  void reserve(size_t count);
  // Asks for the slot of a tag (by its tag_hash) ahead of a lookup, which then finds it at
  // hand.
  void prefetch(uint64_t hash) const;
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  struct Slot {
    uint32_t hash = 0;  // the low half of the tag's hash
    uint32_t area = 0;  // 1 + the area's place in AreaList; 0: the slot is free
  };

 private:
  // The slot of `tag` (`hash` the low half of its hash), or the free slot where it would go.
  size_t slot_of(const Areas& areas, std::string_view tag, uint32_t hash) const;
  // A power of two, at most three quarters of them used: a hub's table is tens of megabytes,
  // each of them fresh memory, and the room the reader makes ahead is a judgement with a
  // margin, so that a table filled to what the reader judged is about half full.
  LargeTable<Slot> slots_;
  size_t count_ = 0;
};

// The areas each wanted node is linked to, by address key: each area's position in AreaList,
// in ascending order, once per time the node stands in the area's list; and, by position,
// each listed area's report line and feed. A run asks for the links of a few nodes (the users
// whose requests it answers) among millions of links, so lists are kept only for the
// addresses wanted (want_links): the first time a report asks, one pass over the areas makes
// the lines, the feeds and the lists of every address wanted by then (from the lines' text
// for areas whose node lists were never made); an address asked for later gets its list from
// another pass, with every other address wanted by then. From then on the node operations and
// append_area keep the lines, the feeds and the lists made in step.
struct LinkIndex {
  static constexpr uint64_t NO_FEED = UINT64_MAX;
  // The lists by address key, in a flat table probed from the key (a list is made when its
  // address is first wanted and never removed).
  struct ListSlot {
    uint64_t key = 0;
    uint32_t list = 0;     // 1 + the index into `lists`; 0: the slot is free
    bool pending = false;  // wanted, but its list is not made yet
  };
  std::vector<ListSlot> slots;  // a power of two, at most half of them used
  std::vector<std::vector<uint32_t>> lists;
  std::vector<uint64_t> pending;  // the keys wanted whose lists are not made yet
  bool made = false;              // the lines and feeds are made, and kept in step
  // The slot of `key`, or the free slot where it would go.
  size_t slot_of(uint64_t key) const;
  // The list of `key` when it is made, else none.
  const std::vector<uint32_t>* find_list(uint64_t key) const;
  std::vector<uint32_t>* find_list(uint64_t key);
  std::vector<uint64_t> feed_keys;    // by position: the feed's address key, or NO_FEED
  std::vector<uint32_t> line_starts;  // by position, into `lines`; one more at the end
  std::string lines;                  // each area's "P TAG": passthrough sign, blank, tag

  // Notes that the list of `key` is wanted; its list is made by the next `update`.
  void want(uint64_t key);
  // Makes the lines and feeds of the listed areas if they are not made yet, and the lists of
  // every pending key, in one pass over the areas as they stand.
  void update(const std::vector<std::unique_ptr<AreaEntry>>& areas);
  // Adds a newly listed area (the last) to a made index.
  void add_area(const AreaEntry& area);
  void add_link(const AreaEntry& area, const NodeAddress& node);
  void remove_link(const AreaEntry& area, const NodeAddress& node);
  void set_feed(const AreaEntry& area);
  // The positions of the areas `node` is linked to (no_areas when none). REQUIRES: the list of
  // `node` is made (link_index of `node` made it).
  const std::vector<uint32_t>& of(const NodeAddress& node) const;
  const std::vector<uint32_t> no_areas{};
  // Gives the position of each area `node` is linked to, once each, in ascending order.
  // REQUIRES: as `of`.
  template <typename Take>
  void each_area_of(const NodeAddress& node, Take take) const {
    uint32_t last = UINT32_MAX;
    for (const uint32_t position : of(node)) {
      if (position != last) take(position);  // a node twice in one area's list: once
      last = position;
    }
  }
  // The report line of the area at `position`: its passthrough sign, a blank and its tag,
  // without the mark before them and the line end after them.
  std::string_view line(uint32_t position) const {
    return std::string_view(lines).substr(line_starts[position],
                                          line_starts[position + 1] - line_starts[position]);
  }

 private:
  // The lines and feed of an area, in position order.
  void add_area_line(const AreaEntry& area);
  // One pass over the areas: their lines and feeds when `make_lines`, and the key of each of
  // their nodes, with the area's position, to `take`.
  template <typename Take>
  void pass(const std::vector<std::unique_ptr<AreaEntry>>& areas, bool make_lines, Take take);
};

// The whole model of a run (`config`): the pass owns it and hands it down by reference.
// The log's settings (LogLevel, LogFile, the sharing flag) are part of it; set_defaults gives
// them to the log.
// A line of a kept text that names an area: an EchoArea line, or an Info line.
struct AreaLine {
  AreaEntry* area = nullptr;
  // Where the line begins in the text, and whether it is an Info line: one word, as a hub has
  // one such line for each of up to millions of areas.
  uint64_t start : 63 = 0;
  uint64_t info : 1 = 0;
};

// A configuration file's bytes as read, and its areas' lines in the order of the file, as
// the reader took them: a rewrite of a file that is still what was read goes straight to the
// lines of the areas it changes. `lines_complete` is false when some line was read in pieces
// (a line too long for the line buffer that is no EchoArea line); such a file, and one with a
// Ctrl-Z, is looked at line by line. `version` tells whether the file still holds the bytes
// without reading it again.
struct KeptText {
  FileBytes bytes;
  std::vector<AreaLine> area_lines;
  bool lines_complete = true;
  bool has_ctrl_z = false;  // a Ctrl-Z stands somewhere in the text
  KeptVersion version;      // of the file when the bytes were read
};

struct Config : LogSettings {
  // Lists and references.
  AddressNodes AddressList;  // own addresses; the first is the primary address
  std::vector<std::unique_ptr<UserEntry>> UserList;
  StringList AliasList;
  std::vector<std::unique_ptr<AreaEntry>> AreaList;  // in order of first mention
  std::vector<std::unique_ptr<GroupEntry>> GroupList;
  GroupEntry* DefaultGroup = nullptr;
  GroupEntry* BlockGroup = nullptr;
  KeySet BlockLocks = 0;
  // Index of AreaList by tag, without regard to case, so a lookup does not scan the list.
  TagIndex area_index;
  // The configuration files' bytes as read, which areas' NodeText points into, with where
  // their areas' lines stand; kept for the whole run.
  std::vector<KeptText> texts;
  // The areas each node is linked to, made when first asked for (see LinkIndex).
  std::unique_ptr<LinkIndex> links;

  // Settings, named after their directives. An empty optional is "none".
  std::optional<std::string> Sysop;
  KeySet RescanLock = 0;
  KeySet Query = 0;
  KeySet Forward = 0;
  KeySet NotifyInclude = 0;
  bool KillRequests = true;
  bool KillPass = true;
  uint16_t MsgFlag = 0;
  uint16_t FileFlag = 0;
  std::optional<std::string> Header;
  std::optional<std::string> Trailer;
  std::optional<std::string> HelpFile;
  std::optional<std::string> HelpText;
  bool IncludeList = false;
  std::optional<std::string> CreatePath;
  uint16_t MaxLineLength = 0;
  int32_t MsgSize = 0;
  uint8_t NodeFormat = NODE_FORMAT_SHORT;
  bool Sort = true;
  bool IncludePoints = false;
  std::optional<std::string> RescanFile;
  std::optional<std::string> RescanCmd;
  std::optional<std::string> NetmailPath;
  uint16_t NetmailType = 0;
  std::optional<std::string> NewAreaFlags;
  std::optional<std::string> NewAreaLocks;
};

// Puts every setting to its default: lists empty, AliasList holding "Tarquel", KillRequests,
// KillPass and Sort on, LogLevel 7 (every message passes until a configuration sets it).
// The area index is emptied with AreaList. The log takes its settings from `config` from then
// on (the owner gives the log nullptr before the model goes: use_log_settings).
void set_defaults(Config& config);

// Areas. AreaList and area_index change together: every area is appended through
// find_or_create_area or append_area, never by pushing onto AreaList directly, so that a
// lookup by tag is one index probe and never a walk over the list.

// The first area whose tag equals `tag` without regard to case, or none.
AreaEntry* find_area(const Config& config, std::string_view tag);
// find_area of `tag` if there is such an area (returned unchanged). Otherwise upper-cases
// `tag` (the caller's text changes too) and appends a new area with that tag, the block
// defaults (group BlockGroup, locks BlockLocks), state AREA_UNCHANGED and no nodes.
AreaEntry* find_or_create_area(Config& config, std::string& tag);
// The same for a tag whose tag_hash is known, leaving the caller's text as it is.
AreaEntry* find_or_create_area(Config& config, std::string_view tag, uint64_t hash);
// Appends an area record made elsewhere (the command line's areas that CREATE makes real).
// Its tag is upper-cased. Returns the record, now owned by AreaList. When an area with the
// same tag is already listed, that earlier area stays the one find_area returns.
AreaEntry* append_area(Config& config, std::unique_ptr<AreaEntry> area);
// The own address an area uses: its `primary` if set, else the primary address (the first
// of AddressList), else 0:0/0 while no Address line has been read.
NodeAddress area_own_address(const Config& config, const AreaEntry& area);

// Adds `node` to the area's nodes after the feed, keeping nodes of the same zone, net and
// node number together in ascending order; the feed always stays first and an existing
// order is never changed. Does not look for duplicates.
void insert_node_sorted(Config& config, AreaEntry& area, NodeAddress node);
// Adds `node` at the end of the area's nodes. Does not look for duplicates.
void append_node(Config& config, AreaEntry& area, const NodeAddress& node);
// Takes the node at `index` out of the area's nodes (the next one becomes the feed when it
// was the first).
void remove_node(Config& config, AreaEntry& area, size_t index);
// Replaces the area's nodes.
void set_nodes(Config& config, AreaEntry& area, AddressNodes nodes);
// Keeps an EchoArea line's node words for later (the reader, which has checked them);
// `first` is what the first word reads as, the feed when the area has no nodes yet.
void defer_node_text(Config& config, AreaEntry& area, const NodeText& text, const NodeAddress& first);
// Tells the index of links ahead that the areas of `node` will be asked for: the first pass
// that makes the index makes its list too, so that a run that names its nodes first makes all
// their lists in one pass.
void want_links(Config& config, const NodeAddress& node);
// The listed areas the node is linked to, in AreaList order, each once.
std::vector<AreaEntry*> areas_linked_to(Config& config, const NodeAddress& node);
// The index of links with the list of `node` made (and those of every address wanted before).
const LinkIndex& link_index(Config& config, const NodeAddress& node);
// Appends the nodes of a line's node words to `out`, in the order of the words. The words
// were checked when the line was read.
void read_node_words(const NodeText& text, AddressNodes* out);

// Groups.

// The first group whose name equals `name` without regard to case, or none.
GroupEntry* find_group_by_name(const Config& config, std::string_view name);
// The first group, in definition order, whose zones hold `zone`, or none. When two groups
// name the same zone, the first wins.
GroupEntry* find_group_by_zone(const Config& config, uint16_t zone);
// The same, logging "+WARNING: group unknown for zone %u" when no group has the zone.
GroupEntry* find_group_by_zone_or_warn(const Config& config, uint16_t zone);
// The first own address whose zone belongs to `group` (by find_group_by_zone). When there is
// none, logs "+Can't determine own address for group `%s'" and returns the primary address
// (0:0/0 while AddressList is empty).
NodeAddress own_address_for_group(const Config& config, const GroupEntry& group);

#endif  // TARQUEL_CONFIG_MODEL_H_
