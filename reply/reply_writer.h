// Outgoing netmail: composing a message in memory (ReplyText), splitting it at the size
// limit into continued messages, and writing it into the netmail area with its kludges and
// reply links. Also the connection to the message-base library for the whole run.
#ifndef TARQUEL_REPLY_REPLY_WRITER_H_
#define TARQUEL_REPLY_REPLY_WRITER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/version.h"
#include "config/model.h"
#include "msgbase/msgbase.h"
#include "reply/msgid_serial.h"

// The default sender name and the banner at the top of answers, notes and reports.
constexpr const char* REPLY_SENDER_NAME = TARQUEL_NAME_VERSION;
constexpr const char* REPLY_BANNER = TARQUEL_NAME_VERSION " Echomail Control Utility\r\r";

// Addresses between the configuration's form and the one message headers carry.
inline NetAddress to_net_address(const NodeAddress& a) { return {a.zone, a.net, a.node, a.point}; }
inline NodeAddress to_node_address(const NetAddress& a) { return {a.zone, a.net, a.node, a.point}; }

struct ReplyWriter;

// The text of a part: its bytes in one block, made for the whole part when the part starts
// and not filled in before the text is written into it.
class PartText {
 public:
  PartText() = default;
  PartText(PartText&& other) noexcept { *this = std::move(other); }
  PartText& operator=(PartText&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 0;
    return *this;
  }
  PartText(const PartText&) = delete;
  PartText& operator=(const PartText&) = delete;

  const char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return std::string_view(bytes_.get(), size_); }
  // Room for `n` bytes in all, what stands kept.
  void reserve(size_t n);
  void append(std::string_view text) {
    if (!text.empty()) std::memcpy(grow_by(text.size()), text.data(), text.size());
  }
  // Makes `n` more bytes at the end and gives where they start, for the caller to fill in.
  char* grow_by(size_t n) {
    if (capacity_ - size_ < n) reserve(std::max(size_ + n, capacity_ * 2));
    char* at = bytes_.get() + size_;
    size_ += n;
    return at;
  }
  // The same without a look at the room, which the caller knows is there.
  char* grow_within(size_t n) {
    char* at = bytes_.get() + size_;
    size_ += n;
    return at;
  }
  void shorten(size_t n) {
    if (n < size_) size_ = n;
  }
  // Empties the text and frees its block.
  void free() {
    bytes_.reset();
    size_ = 0;
    capacity_ = 0;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// One message under composition, from create_reply to send_reply.
struct ReplyText {
  ReplyWriter* writer = nullptr;  // the writer that made it, which writes it
  MessageHeader header{};
  uint32_t control_length = 0;
  uint32_t text_length = 0;      // the length of `text`
  std::string answered_control;  // control information of the answered message, or empty
  // The body of the current part, in one piece, so that it goes to the message base in one
  // write. Room for a whole part is made when the part starts.
  PartText text;
  bool continuation_only = false;
  uint32_t serial = 0;
  // The part last split off, while it waits to be written (0: none was split off).
  uint64_t held_part = 0;
};

// The writer of a run's messages: the model it takes its settings from, the run's exit flags
// (EXIT_NETMAIL once a message is in the area), the netmail area, the MSGID serials, and the
// parts and reply links that wait. The pass owns it; a reply it made reaches it through
// ReplyText::writer.
struct ReplyWriter {
  ReplyWriter(Config& config, uint16_t& exit_flags) : config(config), exit_flags(exit_flags) {}
  // Closes the netmail area when it is still open (without writing what waits).
  ~ReplyWriter();
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;

  Config& config;
  uint16_t& exit_flags;
  // The open netmail area (null before open_netmail and after close_netmail).
  AreaHandle* netmail_area = nullptr;
  // The run's MSGID serial; 0 until the first message is stamped.
  uint32_t msgid_serial = 0;
  MsgidSerials serials;

  // The reply links of answers written while links are deferred: the new message's and the
  // answered message's identifiers.
  struct DeferredLink {
    uint32_t new_id;
    uint32_t answered_id;
  };
  std::vector<DeferredLink> deferred_links;
  bool defer_links = false;
  // Set while the "Continued" line of a split is being appended, so that it cannot split.
  bool split_guard = false;
  // The parts split off replies that are not written yet, in the order they were split off,
  // each under a number of its own. Whether a part ends in its "Continued" line is known only
  // once something follows it in its reply, or the reply is sent. Every message is written
  // after the parts that wait, so the messages reach the netmail area in the order in which
  // they were finished.
  struct HeldPart {
    uint64_t number;
    std::unique_ptr<ReplyText> part;
  };
  std::deque<HeldPart> held_parts;
  uint64_t last_held_part = 0;
};

// Starts the library and opens the netmail area; returns the sharing flag. A library that
// does not start is program error 2; an area that does not open is a fatal stop.
bool open_netmail(ReplyWriter& writer);
// Lists the netmail area's messages where the open put that off (a *.MSG area), so that its
// highMessage and messageCount hold; a listing that fails stops the run as a failed open does.
void list_netmail(ReplyWriter& writer);
// Closes the netmail area and stops the library.
void close_netmail(ReplyWriter& writer);

// Formats and appends text to the current part; splits the reply when it grows beyond
// MsgSize (the crossing piece stays whole in the part that is written). Returns the current
// part's length. A piece longer than 2047 characters is appended whole. A null reply is
// program error 1.
uint32_t reply_printf(ReplyText* reply, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends a text as it stands (no formatting), with the same split rule.
uint32_t reply_append(ReplyText* reply, std::string_view text);
// Appends `mark`, then `line`, then a "\r": the same as an append of the mark and the line and
// then one of the "\r", so that a split falls where it would (a report's area lines).
uint32_t reply_append_marked_line(ReplyText* reply, char mark, std::string_view line);
// Appends `head`, then `line`, then a "\r": the same as an append of the head and the line
// and then one of the "\r".
uint32_t reply_append_line(ReplyText* reply, std::string_view head, std::string_view line);

// Copies `n` bytes between blocks that do not overlap; a report line (a tag, mostly 8 to 32
// characters) as two fixed moves that may overlap each other, without a call.
inline void copy_line_text(char* to, const char* from, size_t n) {
  if (n >= 16 && n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else {
    std::memcpy(to, from, n);
  }
}

// Writes the lines of a report into a reply one after another, each as reply_append_line
// would: a line that fits into the current part below the size limit is copied straight into
// the part's text, any other goes the way of the appends, so that every split falls where
// they put it. The lines copied straight are counted into the reply by finish() (or at the
// end of the ReplyLines): until then nothing else may append to the reply.
class ReplyLines {
 public:
  explicit ReplyLines(ReplyText* reply);
  ~ReplyLines() { finish(); }
  ReplyLines(const ReplyLines&) = delete;
  ReplyLines& operator=(const ReplyLines&) = delete;
  // `mark`, `line`, "\r".
  void add(char mark, std::string_view line) {
    const size_t length = line.size() + 2;
    if (length > room_) return add_slowly(std::string_view(&mark, 1), line);
    char* const at = taken(length);
    at[0] = mark;
    copy_line_text(at + 1, line.data(), line.size());
    at[length - 1] = '\r';
  }
  // `head`, `line`, "\r".
  void add(std::string_view head, std::string_view line) {
    const size_t length = head.size() + line.size() + 1;
    if (length > room_) return add_slowly(head, line);
    char* const at = taken(length);
    copy_line_text(at, head.data(), head.size());
    copy_line_text(at + head.size(), line.data(), line.size());
    at[length - 1] = '\r';
  }
  // Counts the lines copied straight into the part as its text: the reply may be appended
  // to again (a line added after that goes on from what then stands).
  void finish();

 private:
  // Takes `length` bytes of the room for a line and gives where they start (all counts are
  // moved before the line's bytes are written, which the compiler cannot tell apart from them).
  char* taken(size_t length) {
    char* const at = cursor_;
    cursor_ = at + length;
    room_ -= length;
    uncounted_ += length;
    return at;
  }
  void add_slowly(std::string_view head, std::string_view line);
  // How much may be written straight into the current part: up to the size limit, within the
  // room made; nothing while a part split off waits for what follows it, or a split is under
  // way.
  size_t room() const;
  // Takes up the part as it stands: the room, and where its text ends.
  void start();

  ReplyText* reply_;
  size_t room_ = 0;
  // Where the next line goes: the end of the lines copied and not yet counted, which stand
  // after the part's text (null while there is no room).
  char* cursor_ = nullptr;
  size_t uncounted_ = 0;  // the length of the lines copied and not yet counted
};
// Frees the current part's text without writing it; the reply keeps an empty part.
void discard_reply_text(ReplyText* reply);
// Ends the current part and starts a new one (used by the append when it splits). The part
// ended is written once it is known what follows it: at the next append to the reply, before
// any other message is written, or when the reply is sent; in the last case, when nothing
// but the continuation line followed, it is written without its "Continued" line.
void split_reply(ReplyText* reply);

// Creates a reply with its header filled in; fromName null gives the default sender name.
ReplyText* create_reply(ReplyWriter& writer, const NodeAddress& destination, const NodeAddress& origin,
                        std::string_view to_name, uint32_t in_reply_to, std::string_view subject,
                        const char* from_name, std::string_view answered_control, uint16_t attributes);
// A new MSGID serial and the current date and time for the reply.
void stamp_reply(ReplyText* reply);
// Writes the current part as a new message (header, control information and text in one
// write of the library) and frees its text. A message that cannot be created or written whole
// stops the run ("!Unable to create reply message"); what was written of it is removed.
void write_reply(ReplyText* reply);
// Adds the new message to the answered message's reply list and marks it received.
void link_answered(ReplyWriter& writer, uint32_t new_id, uint32_t answered_id);
// While deferred, a written answer's reply link (and the received mark of the message it
// answers) waits for link_deferred_answers, so that a run that dies first leaves the answered
// message unmarked, to be answered again by the next run.
void defer_reply_links(ReplyWriter& writer, bool defer);
// Makes the reply links that wait, in the order the answers were written, except those to the
// messages named in `gone` (deleted meanwhile).
void link_deferred_answers(ReplyWriter& writer, const std::unordered_set<uint32_t>& gone = {});
// Forgets the reply links that wait, without making them: the messages they answer stay
// unmarked.
void drop_deferred_answers(ReplyWriter& writer);
// Writes the last part (or discards a part that only holds the continuation line) and
// frees the reply; the pointer must not be used afterwards.
void send_reply(ReplyText* reply);
// Appends `text` (if any) and then the lines of the file (if any). Returns 0, or 1 when
// the file could not be opened (logged with the MessageTable text at `message_index`). A file
// that opens but cannot be read to its end stops the run with "!Unable to read %s `%s'" and
// the system's reason: the message is not sent with part of the text missing.
int reply_include(ReplyText* reply, const char* text, const char* file_name, int message_index);
// Writes a file-attach message to `user` at once.
void send_file_attach(ReplyWriter& writer, const UserEntry& user, const std::optional<NodeAddress>& origin,
                      const std::string& file_name);
// A "Changes to echomail" note with banner and header file in it.
ReplyText* begin_changes_note(ReplyWriter& writer, const NodeAddress& destination, std::string_view to_name,
                              const std::optional<NodeAddress>& origin);

#endif  // TARQUEL_REPLY_REPLY_WRITER_H_
