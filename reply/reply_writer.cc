#include "reply/reply_writer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "base/exit.h"
#include "base/format.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/version.h"
#include "config/address.h"
#include "config/text.h"
#include "msgbase/dates.h"
#include "port/port.h"
#include "reply/msgid_serial.h"

void PartText::reserve(size_t n) {
  if (n <= capacity_) return;
  std::unique_ptr<char[]> grown(new char[n]);
  if (size_ != 0) std::memcpy(grown.get(), bytes_.get(), size_);
  bytes_ = std::move(grown);
  capacity_ = n;
}

namespace {

// One append formats at most this many characters.
constexpr size_t FORMAT_MAX = 2047;
// The longest control information written with a message.
constexpr size_t CONTROL_MAX = 2047;
constexpr size_t ANSWERED_CONTROL_MAX = 2047;
constexpr size_t INCLUDE_PIECE = 2046;
// The date text of a header ("01 Jan 99  00:00:00") and the MSGID kludge, with room to spare.
constexpr size_t DATE_TEXT_MAX = 31;
constexpr size_t MSGID_TEXT_MAX = 127;
// Tabs of an included file go to stops every this many columns.
constexpr size_t TAB_STOP = 8;
// The year that is 0 in a message's time stamp, whose seconds count in steps of two.
constexpr int STAMP_EPOCH_YEAR = 1980;
constexpr int STAMP_SECONDS_STEP = 2;
constexpr int SECONDS_PER_MINUTE = 60;
constexpr int MINUTES_PER_HOUR = 60;

// The stop when a *.MSG netmail area has no number left for a new message.
constexpr const char* AREA_FULL =
    "!Unable to create reply message: netmail area `%s' is full (every message number from 2 to "
    "65535 is taken)";
constexpr const char* MSGID_KLUDGE = "\x01MSGID";
constexpr const char* PID_KLUDGE = "\x01PID: " TARQUEL_PID;
constexpr const char* CONTINUED_LINE = "\r\rContinued...\r";
constexpr const char* CONTINUATION_LINE = "...from previous message.\r";

void copy_field(char* field, size_t size, std::string_view text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

// The room made for a part's text when its first piece comes: a part grows to the size
// limit, the piece that crosses it and the "Continued" line, and is then split off. Without a
// limit (or with one far beyond any message) the text starts with room for a short message
// and grows as it must.
constexpr size_t PART_ROOM_MAX = size_t{1} << 20;
constexpr size_t PART_ROOM_UNLIMITED = 4096;
size_t part_room(const Config& config) {
  const uint64_t room =
      uint64_t{static_cast<uint32_t>(config.MsgSize)} + FORMAT_MAX + std::strlen(CONTINUED_LINE) + 1;
  return room <= PART_ROOM_MAX ? static_cast<size_t>(room) : PART_ROOM_UNLIMITED;
}

// An empty current part; its text takes no memory until something is appended.
void start_body(ReplyText* reply) {
  reply->text.free();
  reply->text_length = 0;
}

// Writes the waiting parts in order, up to the one numbered `through`.
void write_held_parts(ReplyWriter& writer, uint64_t through) {
  std::deque<ReplyWriter::HeldPart>& held_parts = writer.held_parts;
  while (!held_parts.empty() && held_parts.front().number <= through) {
    std::unique_ptr<ReplyText> part = std::move(held_parts.front().part);
    held_parts.pop_front();
    write_reply(part.get());
  }
}

void write_all_held_parts(ReplyWriter& writer) { write_held_parts(writer, UINT64_MAX); }

// Takes the "Continued" line off the end of a waiting part; false when the part was
// written already.
bool drop_continued_line(ReplyWriter& writer, uint64_t number) {
  for (ReplyWriter::HeldPart& held : writer.held_parts) {
    if (held.number != number) continue;
    ReplyText& part = *held.part;
    const uint32_t line = static_cast<uint32_t>(std::strlen(CONTINUED_LINE));
    const uint32_t keep = part.text_length >= line ? part.text_length - line : 0;
    part.text.shorten(keep);
    part.text_length = keep;
    return true;
  }
  return false;
}

// What the open of a Squish netmail base found: a repair it made, or the damage for which it
// refused the base.
constexpr const char* NETMAIL_BASE_MENDED = "+Netmail base `%s' mended: %s";
constexpr const char* NETMAIL_BASE_DAMAGED = "!Netmail base `%s' is damaged and was left as it is: %s";

// The netmail area cannot be opened (or listed): the run stops, with the library's reason.
[[noreturn]] void netmail_area_failed(const Config& config, uint16_t library_error, int system_error) {
  log_additional_info(library_error);
  closeLibrary();
  fatal_file_stop(system_error, *config.NetmailPath, message_text(TXT_NO_MESSAGE_AREA),
                  config.NetmailPath->c_str(), config.NetmailType);
}

}  // namespace

ReplyWriter::~ReplyWriter() {
  if (netmail_area != nullptr) close_netmail(*this);
}

bool open_netmail(ReplyWriter& writer) {
  const Config& config = writer.config;
  AreaHandle*& netmail_area = writer.netmail_area;
  LibraryInit init;
  init.reserved = 0;
  init.defaultZone = config.AddressList.front().zone;
  if (openLibrary(&init) != 0) {
    log_additional_info(msgbaseError);
    program_error(PROGRAM_ERROR_LIBRARY_START);
  }
  if (init.multitasking) log_text(message_text(TXT_MULTITASKING));
  // A *.MSG area's files are listed when a message is first written or the requests are
  // scanned (list_netmail): a run that writes no netmail does not look at each of them.
  netmail_area = openArea(*config.NetmailPath, AREA_OPEN_EXISTING | AREA_OPEN_LIST_LATER, config.NetmailType);
  // What the open found wrong with a Squish base: each thing it mended, or why it refused
  // the base (which it leaves as it was).
  const char* const said = netmail_area != nullptr ? NETMAIL_BASE_MENDED : NETMAIL_BASE_DAMAGED;
  for (const std::string& note : areaRepairNotes())
    log_message(said, config.NetmailPath->c_str(), note.c_str());
  if (netmail_area == nullptr) netmail_area_failed(config, msgbaseError, msgbaseSystemError);
  return init.multitasking != 0;
}

void list_netmail(ReplyWriter& writer) {
  if (listArea(writer.netmail_area) == 0) return;
  const uint16_t library_error = msgbaseError;
  const int system_error = msgbaseSystemError;
  (void)closeArea(writer.netmail_area);
  writer.netmail_area = nullptr;
  netmail_area_failed(writer.config, library_error, system_error);
}

void close_netmail(ReplyWriter& writer) {
  writer.held_parts.clear();  // parts of replies that were never sent go with the area
  if (writer.netmail_area) (void)closeArea(writer.netmail_area);
  closeLibrary();
  writer.netmail_area = nullptr;
}

uint32_t reply_append(ReplyText* reply, std::string_view text) {
  if (reply == nullptr) program_error(PROGRAM_ERROR_NO_REPLY);
  ReplyWriter& writer = *reply->writer;
  bool& split_guard = writer.split_guard;
  // Text after a split: the part split off keeps its "Continued" line and can be written.
  if (!split_guard && reply->held_part != 0) {
    write_held_parts(writer, reply->held_part);
    reply->held_part = 0;
  }
  if (reply->text.capacity() == 0) reply->text.reserve(part_room(writer.config));
  reply->text.append(text);
  reply->text_length += static_cast<uint32_t>(text.size());

  reply->continuation_only = false;
  const uint32_t limit = static_cast<uint32_t>(writer.config.MsgSize);
  if (!split_guard && reply->text_length > limit) {
    // The guard stays set over the continuation line as well: with a limit below its 26
    // characters, the new part would otherwise split again at once, and again, for ever.
    split_guard = true;
    reply_append(reply, CONTINUED_LINE);
    split_reply(reply);
    reply_append(reply, CONTINUATION_LINE);
    split_guard = false;
    reply->continuation_only = true;
  }
  return reply->text_length;
}

uint32_t reply_append_marked_line(ReplyText* reply, char mark, std::string_view line) {
  return reply_append_line(reply, std::string_view(&mark, 1), line);
}

uint32_t reply_append_line(ReplyText* reply, std::string_view head, std::string_view line) {
  if (reply == nullptr) program_error(PROGRAM_ERROR_NO_REPLY);
  ReplyLines(reply).add(head, line);
  return reply->text_length;
}

ReplyLines::ReplyLines(ReplyText* reply) : reply_(reply) {
  if (reply == nullptr) program_error(PROGRAM_ERROR_NO_REPLY);
  start();
}

void ReplyLines::start() {
  room_ = room();
  cursor_ = room_ != 0 ? reply_->text.grow_within(0) : nullptr;
  uncounted_ = 0;
}

void ReplyLines::finish() {
  if (uncounted_ != 0) {
    reply_->text.grow_within(uncounted_);
    reply_->text_length += static_cast<uint32_t>(uncounted_);
    reply_->continuation_only = false;
    uncounted_ = 0;
  }
  // Others may append from here on: a further line takes up the part as it then stands.
  cursor_ = nullptr;
  room_ = 0;
}

size_t ReplyLines::room() const {
  const ReplyWriter& writer = *reply_->writer;
  if (writer.split_guard || reply_->held_part != 0) return 0;
  // Up to the limit, a line goes in without a split; the room was made when the part started
  // (none yet: the first append makes it).
  const size_t limit =
      std::min<size_t>(static_cast<uint32_t>(writer.config.MsgSize), reply_->text.capacity());
  return limit > reply_->text_length ? limit - reply_->text_length : 0;
}

void ReplyLines::add_slowly(std::string_view head, std::string_view line) {
  // The two appends of the line: the piece goes into the part as it stands, and the append
  // of nothing after it then writes what waits and splits as the append of the piece would
  // have (neither touches the text of the current part before its end); then the line end.
  finish();
  PartText& text = reply_->text;
  if (text.capacity() == 0) text.reserve(part_room(reply_->writer->config));
  text.append(head);
  text.append(line);
  reply_->text_length += static_cast<uint32_t>(head.size() + line.size());
  reply_append(reply_, std::string_view());
  reply_append(reply_, "\r");
  start();
}

uint32_t reply_printf(ReplyText* reply, const char* format, ...) {
  if (reply == nullptr) program_error(PROGRAM_ERROR_NO_REPLY);
  char buffer[FORMAT_MAX + 1];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return reply_append(reply, std::string_view());
  }
  if (static_cast<size_t>(n) <= FORMAT_MAX) {
    va_end(again);
    return reply_append(reply, std::string_view(buffer, static_cast<size_t>(n)));
  }
  // A piece longer than the formatting buffer (an area tag close to a line's length) is
  // formatted again at its full size rather than cut: no text of the reply is lost.
  std::string long_piece(static_cast<size_t>(n), '\0');
  std::vsnprintf(long_piece.data(), long_piece.size() + 1, format, again);
  va_end(again);
  return reply_append(reply, long_piece);
}

void discard_reply_text(ReplyText* reply) {
  // The reply keeps an empty part, so it can still be appended to or sent.
  start_body(reply);
}

void split_reply(ReplyText* reply) {
  auto part = std::make_unique<ReplyText>();
  part->header = reply->header;
  part->answered_control = reply->answered_control;
  part->serial = reply->serial;
  part->text_length = reply->text_length;
  part->text = std::move(reply->text);
  part->writer = reply->writer;
  ReplyWriter& writer = *reply->writer;
  writer.held_parts.push_back({++writer.last_held_part, std::move(part)});
  reply->held_part = writer.last_held_part;
  start_body(reply);
  stamp_reply(reply);
}

ReplyText* create_reply(ReplyWriter& writer, const NodeAddress& destination, const NodeAddress& origin,
                        std::string_view to_name, uint32_t in_reply_to, std::string_view subject,
                        const char* from_name, std::string_view answered_control, uint16_t attributes) {
  ReplyText* reply = new ReplyText();
  reply->writer = &writer;
  reply->header.destination = to_net_address(destination);
  reply->header.origin = to_net_address(origin);
  reply->header.inReplyTo = in_reply_to;
  copy_field(reply->header.fromName, MSG_NAME_SIZE, from_name ? from_name : REPLY_SENDER_NAME);
  copy_field(reply->header.toName, MSG_NAME_SIZE, to_name);
  copy_field(reply->header.subject, MSG_SUBJECT_SIZE, subject);
  reply->header.attributes = attributes;
  reply->header.utcOffset = static_cast<int16_t>(port::timezone_seconds() / SECONDS_PER_MINUTE +
                                                 (port::daylight_flag() ? MINUTES_PER_HOUR : 0));
  std::memset(reply->header.replyList, 0, sizeof reply->header.replyList);
  const size_t nul = answered_control.find('\0');
  if (nul != std::string_view::npos) answered_control = answered_control.substr(0, nul);
  reply->answered_control = std::string(answered_control.substr(0, ANSWERED_CONTROL_MAX));
  stamp_reply(reply);
  return reply;
}

void stamp_reply(ReplyText* reply) {
  const std::time_t now = port::now();
  ReplyWriter& writer = *reply->writer;
  writer.msgid_serial = next_msgid_serial(writer.serials, writer.msgid_serial, now);
  reply->serial = writer.msgid_serial;
  const std::tm t = port::local_time(now);
  const std::string date =
      format_cut(DATE_TEXT_MAX, "%02d %s %02d  %02d:%02d:%02d", t.tm_mday, port::month_abbreviation(t.tm_mon),
                 t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec);
  copy_field(reply->header.dateText, MSG_DATE_TEXT_SIZE, date);
  // The hour less the daylight flag; at midnight in summer time that would go below 0,
  // and the stamp keeps hour 0 rather than a wrapped value.
  int hour = t.tm_hour - port::daylight_flag();
  if (hour < 0) hour = 0;
  const MessageStamp stamp =
      makeStamp(static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_mon + 1),
                static_cast<unsigned>(t.tm_year + 1900 - STAMP_EPOCH_YEAR), static_cast<unsigned>(hour),
                static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec / STAMP_SECONDS_STEP));
  reply->header.writtenStamp = stamp;
  reply->header.arrivedStamp = stamp;
}

void write_reply(ReplyText* reply) {
  ReplyWriter& writer = *reply->writer;
  const Config& config = writer.config;
  AreaHandle* const netmail_area = writer.netmail_area;
  const uint32_t n = netmail_area->highMessage;
  MessageHandle* msg = openMessage(netmail_area, MSG_CREATE, 0);
  if (msg == nullptr) {
    if (msgbaseError == MBE_AREA_FULL) fatal_stop(AREA_FULL, config.NetmailPath->c_str());
    fatal_file_stop(msgbaseSystemError, *config.NetmailPath, "%s", message_text(TXT_NO_REPLY_MESSAGE));
  }
  // The number the message got: a *.MSG area counts it at once (it is the current message),
  // and may have passed over number 1 or files another program wrote meanwhile, or taken a
  // free number below the highest when the last one was taken; a Squish base counts it at the
  // first write, and the new message is always the next after the highest.
  const bool numbered_now = netmail_area->kind == AREA_KIND_DOTMSG;
  const uint32_t number = numbered_now                    ? netmail_area->currentMessage
                          : netmail_area->highMessage > n ? netmail_area->highMessage
                                                          : n + 1;
  const std::string to = format_address(to_node_address(reply->header.destination));
  log_message(message_text(TXT_MSG_TO), to.c_str(), static_cast<int>(static_cast<uint16_t>(number)));

  std::string control =
      format_cut(MSGID_TEXT_MAX, "\x01MSGID: %s %x",
                 format_address(to_node_address(reply->header.origin)).c_str(), reply->serial);
  const size_t msgid = reply->answered_control.find(MSGID_KLUDGE);
  if (msgid != std::string::npos) {
    const size_t start = msgid + std::strlen(MSGID_KLUDGE);
    // The value ends at the next kludge, and at a line end too: a control string that came
    // from another program with a CR or LF inside must not put lines into the reply's body.
    const size_t end = reply->answered_control.find_first_of("\x01\r\n", start);
    std::string reply_kludge = "\x01REPLY";
    reply_kludge +=
        reply->answered_control.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A REPLY that would not fit is left out rather than written cut short.
    if (control.size() + reply_kludge.size() + std::strlen(PID_KLUDGE) <= CONTROL_MAX)
      control += reply_kludge;
  }
  control += PID_KLUDGE;
  reply->control_length = static_cast<uint32_t>(control.size());

  // Header, control information and the whole text in one write. A message that cannot be
  // written whole is treated like one that cannot be created: the run stops before the
  // request it answers is marked received or deleted as answered.
  const PartText text = std::move(reply->text);
  start_body(reply);
  const bool written =
      writeMessage(msg, 0, &reply->header, text.data(), static_cast<uint32_t>(text.size()),
                   static_cast<uint32_t>(text.size()), reply->control_length, control.c_str()) == 0;
  const uint16_t write_error = msgbaseError;
  const int system_error = msgbaseSystemError;
  (void)closeMessage(msg);
  if (!written) {
    // Nothing half-written stays in the area for the tosser to send: a message the library
    // counted already is removed again.
    if (netmail_area->highMessage >= number) (void)killMessage(netmail_area, number);
    log_additional_info(write_error);
    fatal_file_stop(system_error, *config.NetmailPath, "%s", message_text(TXT_NO_REPLY_MESSAGE));
  }
  writer.exit_flags |= EXIT_NETMAIL;  // only now is the message in the area
  if (reply->header.inReplyTo != 0) {
    const uint32_t new_id = numberToId(netmail_area, numbered_now ? number : netmail_area->highMessage);
    if (writer.defer_links) writer.deferred_links.push_back({new_id, reply->header.inReplyTo});
    else link_answered(writer, new_id, reply->header.inReplyTo);
  }
}

void defer_reply_links(ReplyWriter& writer, bool defer) { writer.defer_links = defer; }

void link_deferred_answers(ReplyWriter& writer, const std::unordered_set<uint32_t>& gone) {
  std::vector<ReplyWriter::DeferredLink> links;
  links.swap(writer.deferred_links);
  for (const ReplyWriter::DeferredLink& link : links) {
    if (gone.count(link.answered_id) == 0) link_answered(writer, link.new_id, link.answered_id);
  }
}

void drop_deferred_answers(ReplyWriter& writer) { writer.deferred_links.clear(); }

void link_answered(ReplyWriter& writer, uint32_t new_id, uint32_t answered_id) {
  AreaHandle* const netmail_area = writer.netmail_area;
  const uint32_t number = idToNumber(netmail_area, answered_id, ID_EXACT);
  MessageHandle* msg = number ? openMessage(netmail_area, MSG_READWRITE, number) : nullptr;
  if (msg == nullptr) {
    log_text(message_text(TXT_NO_REPLYLINK));
    return;
  }
  MessageHeader header;
  if (readMessage(msg, &header, 0, 0, nullptr, 0, nullptr) < 0) {
    // Without the stored header there is nothing sound to write back.
    (void)closeMessage(msg);
    log_text(message_text(TXT_NO_REPLYLINK));
    return;
  }
  for (uint32_t& slot : header.replyList) {
    if (slot == 0) {
      slot = new_id;
      break;
    }
  }
  header.attributes |= ATTR_RECEIVED;
  const bool rewritten = writeMessage(msg, 0, &header, nullptr, 0, 0, 0, nullptr) == 0;
  (void)closeMessage(msg);
  if (!rewritten) log_text(message_text(TXT_NO_REPLYLINK));
}

void send_reply(ReplyText* reply) {
  if (reply->continuation_only) {
    // The last part would hold only the continuation line: it is not written, and the part
    // before it, when it still waits, ends without the "Continued" line, so that no part is
    // announced that never comes.
    if (drop_continued_line(*reply->writer, reply->held_part))
      write_held_parts(*reply->writer, reply->held_part);
    discard_reply_text(reply);
  } else {
    write_all_held_parts(*reply->writer);
    write_reply(reply);
  }
  delete reply;
}

namespace {

// An included text file that could not be read to its end: what kind of file, and its name.
constexpr const char* INCLUDE_READ_FAILED = "!Unable to read %s `%s'";

// The kind of an included file, told by the message of a file that does not open.
const char* included_file_kind(int message_index) {
  switch (message_index) {
    case TXT_NO_HEADER_FILE: return "header file";
    case TXT_NO_TRAILER_FILE: return "trailer file";
    case TXT_NO_HELP_FILE: return "help text file";
    default: return "file";
  }
}

}  // namespace

int reply_include(ReplyText* reply, const char* text, const char* file_name, int message_index) {
  if (text && *text) reply_printf(reply, "%s", text);
  if (file_name == nullptr) return 0;
  SharedFile file;
  if (!open_shared(reply->writer->config.sharing_flag, file_name, "rt", port::SHARE_DENY_NONE, &file)) {
    log_file_failure(port::last_error(), file_name, message_text(message_index), file_name);
    return 1;
  }
  std::string line;
  LineRead got;
  while ((got = file.read_line(&line)) == LineRead::LINE) {
    for (size_t start = 0; start < line.size(); start += INCLUDE_PIECE) {
      std::string piece = line.substr(start, INCLUDE_PIECE);
      // A NUL byte in a stored message body would end the text for every reader; the file's
      // NULs are dropped and the rest of the line kept.
      piece.erase(std::remove(piece.begin(), piece.end(), '\0'), piece.end());
      for (char& c : piece) {
        if (c == '\n') c = '\r';
      }
      // Tabs go to stops every 8 columns, unless the line would grow too long.
      if (piece.find('\t') != std::string::npos) {
        std::string expanded;
        for (char c : piece) {
          if (c == '\t') {
            do expanded += ' ';
            while (expanded.size() % TAB_STOP != 0);
          } else {
            expanded += c;
          }
        }
        if (expanded.size() <= FORMAT_MAX) piece = std::move(expanded);
      }
      reply_append(reply, piece);
    }
  }
  // A text read only in part is not sent as if it were whole: the message it goes into is
  // not written, and the request it answers stays for the next run.
  if (got == LineRead::FAILED) {
    fatal_file_stop(port::last_error(), file_name, INCLUDE_READ_FAILED, included_file_kind(message_index),
                    file_name);
  }
  reply_printf(reply, "\r\r");
  return 0;
}

void send_file_attach(ReplyWriter& writer, const UserEntry& user, const std::optional<NodeAddress>& origin,
                      const std::string& file_name) {
  const Config& config = writer.config;
  ReplyText* message =
      create_reply(writer, user.addresses.front(), origin.value_or(config.AddressList.front()), user.name, 0,
                   file_name, REPLY_SENDER_NAME, "", config.FileFlag);
  send_reply(message);
}

ReplyText* begin_changes_note(ReplyWriter& writer, const NodeAddress& destination, std::string_view to_name,
                              const std::optional<NodeAddress>& origin) {
  const Config& config = writer.config;
  ReplyText* note = create_reply(writer, destination, origin.value_or(config.AddressList.front()), to_name, 0,
                                 message_text(TXT_SUBJECT_CHANGES), nullptr, "", config.MsgFlag);
  reply_include(note, REPLY_BANNER, text_or_null(config.Header), TXT_NO_HEADER_FILE);
  return note;
}
