// The *.MSG driver.
#include "msgbase/dotmsg.h"

#include <errno.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "msgbase/bytes.h"
#include "msgbase/dates.h"
#include "msgbase/driver.h"
#include "msgbase/header_codec.h"
#include "port/port.h"

const char DOTMSG_HWM_NAME[] = "-=|\xFFSquishMail\xFF|=-";

namespace {

constexpr uint32_t UNKNOWN = 0xFFFFFFFF;
constexpr uint32_t HIGHEST_NUMBER = 0xFFFF;  // message numbers are kept in 16 bits
constexpr size_t HWM_NAME_LENGTH = 18;
static_assert(sizeof(DOTMSG_HWM_NAME) == HWM_NAME_LENGTH + 1);

// The first look at a body for its control lines; more is read while the lines go on.
constexpr size_t CONTROL_CHUNK = 512;
// Decimal numbers are read into 20 bits, so a long run of digits cannot overflow.
constexpr uint32_t DIGITS_MASK = 0xFFFFF;
// An address line is its keyword and a blank ("INTL ", "FMPT ", "TOPT ") and the numbers.
constexpr size_t ADDRESS_KEYWORD_LENGTH = 5;
// A body line "AREA:<tag>" counts as a control line.
constexpr std::string_view AREA_LINE = "AREA:";
// Number lists grow by this many entries at a time.
constexpr size_t NUMBERS_STEP = 256;
// How many taken numbers above the highest a new message passes over before it looks for a
// free one below.
constexpr int MAX_NUMBER_ATTEMPTS = 1000;
// The filler of the high-water-mark message: blank lines around its one line of text.
constexpr size_t HWM_BLANK_LINES = 27;
constexpr size_t HWM_END_LINES = 3;
// Room for one formatted address line.
constexpr size_t ADDRESS_LINE_SIZE = 80;

// The text of the high-water-mark message, without its NUL.
std::string hwmNotice() {
  std::string text =
      "NOECHO\r\rPlease ignore.  This message is only used by the SquishMail system to store\r"
      "the high water mark for each conference area.";
  text.append(HWM_BLANK_LINES, '\r');
  text += "(Tarquel HWM msg)";  // the filler line: 17 characters
  text.append(HWM_END_LINES, '\r');
  return text;
}

// Whether a name field holds the name of the high-water-mark message, with its NUL.
bool isHwmName(const char* name) { return std::memcmp(name, DOTMSG_HWM_NAME, HWM_NAME_LENGTH + 1) == 0; }

bool isLineEnd(unsigned char c) { return c == '\r' || c == '\n' || c == 0x8D; }

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal digits at `*i` (none: 0); `*i` moves behind them.
uint32_t readDigits(std::string_view text, size_t* i) {
  uint32_t value = 0;
  while (*i < text.size() && isDigit(text[*i])) {
    value = (value * 10 + static_cast<uint32_t>(text[*i] - '0')) & DIGITS_MASK;
    ++*i;
  }
  return value;
}

// A decimal number in the manner of atoi: leading blanks, an optional sign, digits.
uint16_t decimalWord(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const uint32_t value = readDigits(text, &i);
  return static_cast<uint16_t>(negative ? 0u - value : value);
}

// Reads one address of an INTL line at `pos`: zone:net/node with an optional .point, where
// parts not written keep the values in *address. False when no number stands there.
bool parseIntlAddress(std::string_view text, size_t* pos, NetAddress* address) {
  size_t i = *pos;
  while (i < text.size() && text[i] == ' ') ++i;
  auto number = [&](uint16_t* out) {
    if (i >= text.size() || !isDigit(text[i])) return false;
    *out = static_cast<uint16_t>(readDigits(text, &i));
    return true;
  };
  NetAddress a = *address;
  uint16_t first = 0;
  if (!number(&first)) return false;
  if (i < text.size() && text[i] == ':') {
    a.zone = first;
    ++i;
    if (!number(&first)) return false;
  }
  if (i < text.size() && text[i] == '/') {
    a.net = first;
    ++i;
    if (!number(&first)) return false;
  }
  a.node = first;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!number(&a.point)) return false;
  }
  while (i < text.size() && text[i] != ' ') ++i;  // a domain or other tail is ignored
  *address = a;
  *pos = i;
  return true;
}

// Appends text formatted as by printf; an address line is far shorter than the buffer.
void appendFormatted(std::string* out, const char* format, ...) {
  char line[ADDRESS_LINE_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *out += line;
}

// The address lines of a header: what its stored form cannot hold. INTL when a zone is not
// the default one, FMPT and TOPT for the points.
std::string addressLines(const MessageHeader& header, uint16_t defaultZone) {
  std::string lines;
  const NetAddress& to = header.destination;
  const NetAddress& from = header.origin;
  if (to.zone != defaultZone || from.zone != defaultZone) {
    appendFormatted(&lines, "\x01INTL %u:%u/%u %u:%u/%u\r", unsigned{to.zone}, unsigned{to.net},
                    unsigned{to.node}, unsigned{from.zone}, unsigned{from.net}, unsigned{from.node});
  }
  if (from.point != 0)
    appendFormatted(&lines,
                    "\x01"
                    "FMPT %u\r",
                    unsigned{from.point});
  if (to.point != 0) appendFormatted(&lines, "\x01TOPT %u\r", unsigned{to.point});
  return lines;
}

// Reads exactly `n` bytes at `offset`; false when the file is shorter or cannot be read (then
// with the system's reason kept).
bool readAt(port::File& file, uint64_t offset, size_t n, std::string* out) {
  port::PortResult r = file.seek(offset);
  if (r == port::PORT_OK) r = file.read(n, out);
  if (r == port::PORT_FAILED) keepSystemError();
  return r == port::PORT_OK;
}

// Reads up to `n` bytes at `offset`; false when the file cannot be read (with the reason kept).
bool readUpTo(port::File& file, uint64_t offset, size_t n, std::string* out) {
  port::PortResult r = file.seek(offset);
  if (r == port::PORT_OK) r = file.read(n, out);
  if (r == port::PORT_FAILED) keepSystemError();
  return r == port::PORT_OK || r == port::PORT_SHORT;
}

// One open message of a *.MSG area.
struct DotMsgMessage final : MessageHandle {
  uint32_t number = 0;
  uint16_t mode = MSG_READ;
  uint32_t textPosition = 0;
  uint32_t controlLength = UNKNOWN;  // length of the control string with its NUL
  bool controlCached = false;
  std::string control;              // the control string, address lines taken out
  bool controlEverRead = false;     // the control block was read through this handle
  uint32_t bodyLength = UNKNOWN;    // file size - 190
  uint32_t controlBlockLength = 0;  // body bytes taken by the control lines
  uint16_t addressLinesLength = 0;  // INTL, FMPT, TOPT lines written behind the header
  bool addressLinesWritten = false;
  // The address lines of the body (without their 0x01), applied to every header read.
  std::optional<std::string> intlLine, fmptLine, toptLine;
  // A read through this handle failed: its lengths are not known, so no text is delivered
  // through it (readMessage fails) rather than a text cut short or none at all.
  bool readFailed = false;
  int readError = 0;  // the system's reason of that failure
  port::File file;
};

// What the search for a new message number carries from one number to the next.
struct NewNumberSearch {
  uint32_t highBefore;  // the highest number to go back to when no message is made
  bool relisted;        // the directory was listed again, or may not be (the area is locked)
};

// How the search for a new message file ended.
enum class NewFile { CREATED, NONE_FREE, FAILED };

class DotMsgArea final : public AreaOperations {
 public:
  explicit DotMsgArea(std::string directory) : directory_(std::move(directory)) {}

  // Lists the directory into the number list. On failure the old list stays.
  bool scan(AreaHandle* area);
  // Lists the messages now where an open with AREA_OPEN_LIST_LATER put it off.
  bool ensureListed(AreaHandle* area) { return listed_ || (listed_ = scan(area)); }
  int listMessages(AreaHandle* area) override { return ensureListed(area) ? 0 : -1; }
  void listLater() { listed_ = false; }

  int closeArea(AreaHandle* area) override;
  MessageHandle* openMessage(AreaHandle* area, uint16_t mode, uint32_t number) override;
  int closeMessage(MessageHandle* msg) override;
  int32_t readMessage(MessageHandle* msg, MessageHeader* header, uint32_t offset, uint32_t textLength,
                      char* text, uint32_t controlLength, char* control) override;
  int writeMessage(MessageHandle* msg, uint16_t append, const MessageHeader* header, const char* text,
                   uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                   const char* control) override;
  int killMessage(AreaHandle* area, uint32_t number) override;
  int lockArea(AreaHandle*) override { return 0; }
  int unlockArea(AreaHandle*) override { return 0; }
  int seekText(MessageHandle* msg, uint32_t position) override {
    static_cast<DotMsgMessage*>(msg)->textPosition = position;
    return 0;
  }
  int32_t tellText(MessageHandle* msg) override {
    return static_cast<int32_t>(static_cast<DotMsgMessage*>(msg)->textPosition);
  }
  uint32_t numberToId(AreaHandle*, uint32_t number) override { return number; }
  uint32_t idToNumber(AreaHandle* area, uint32_t id, uint16_t mode) override;
  uint32_t highWaterMark(AreaHandle* area) override;
  int setHighWaterMark(AreaHandle* area, uint32_t number) override;
  uint32_t textLength(MessageHandle* msg) override;
  uint32_t controlLength(MessageHandle* msg) override;

 private:
  std::string canonicalPath(uint32_t number) const { return directory_ + std::to_string(number) + ".msg"; }
  // The path of a listed message: the name it was found under, else the lower-case name.
  std::string pathOf(uint32_t number) const {
    const auto it = oddNames_.find(static_cast<uint16_t>(number));
    return it != oddNames_.end() ? directory_ + it->second : canonicalPath(number);
  }
  // Whether a file of this number exists, under any letter case of its name.
  // With `everyCase` false, only the name with the extension in upper case (17.MSG).
  bool fileExists(uint32_t number, bool everyCase = true) const;
  bool listed(uint32_t number) const {
    return std::binary_search(numbers_.begin(), numbers_.end(), static_cast<uint16_t>(number));
  }
  // Whether the listing, or this process since, saw a file of this number (any name, any size).
  bool taken(uint32_t number) const {
    return std::binary_search(names_.begin(), names_.end(), static_cast<uint16_t>(number));
  }
  void nameAdded(uint32_t number) {
    names_.insert(std::upper_bound(names_.begin(), names_.end(), static_cast<uint16_t>(number)),
                  static_cast<uint16_t>(number));
  }
  void nameRemoved(uint32_t number) {
    const auto it = std::lower_bound(names_.begin(), names_.end(), static_cast<uint16_t>(number));
    if (it != names_.end() && *it == number) names_.erase(it);
  }
  // Opens (creating) a message file; fills msg->number, counts it open. Null on failure.
  DotMsgMessage* openNew(AreaHandle* area);
  // The steps of openNew: a number above the highest, else the lowest free one, each with
  // its file created; then the number noted in the lists (false when memory ran out).
  NewFile createAboveHighest(AreaHandle* area, NewNumberSearch* search, port::File* file, uint32_t* number);
  void passOverTaken(AreaHandle* area, NewNumberSearch* search, uint32_t number);
  NewFile createLowestFree(port::File* file, uint32_t* number);
  port::PortResult createMessageFile(uint32_t number, port::File* file) const;
  bool noteNewNumber(uint32_t number);
  // Fills in an opened message and counts it open; the message becomes the current one.
  DotMsgMessage* markOpen(AreaHandle* area, DotMsgMessage* msg, uint32_t number, uint16_t mode) {
    msg->number = number;
    msg->mode = mode;
    msg->area = area;
    area->currentMessage = number;
    ++openMessages_;
    return msg;
  }
  DotMsgMessage* openReplacement(AreaHandle* area, uint32_t number);
  DotMsgMessage* openExisting(AreaHandle* area, uint16_t mode, uint32_t number);
  // Internal use of the own operations, without the library's handle registry.
  void closeInternal(DotMsgMessage* msg) {
    closeMessage(msg);
    delete msg;
  }
  bool readControlBlock(DotMsgMessage* msg);
  void applyAddressLines(const DotMsgMessage* msg, MessageHeader* header) const;
  // Whether message 1 may hold the high-water mark: absent, or holding it already.
  bool hwmSlotFree(AreaHandle* area);
  void writeHwmMessage(AreaHandle* area);

  std::string directory_;          // ends in a separator
  std::vector<uint16_t> numbers_;  // ascending, no duplicates
  // Listed messages whose file name is not the lower-case "<n>.msg" (17.MSG, 017.msg).
  std::unordered_map<uint16_t, std::string> oddNames_;
  // The number of every name that the listing found (messages, files too short to be one,
  // and whatever else has a number for its name), once per name, ascending; kept up to date
  // with the names this process makes and removes. A new message never takes a number in it.
  std::vector<uint16_t> names_;
  // The first new number above the listing's highest has not been looked at yet under every
  // letter case of its name (see openNew).
  bool highEndUnchecked_ = true;
  bool listed_ = true;  // false while the listing is put off
  bool hwmChanged_ = false;
  uint16_t openMessages_ = 0;
};

// ---- Opening and scanning -------------------------------------------------------------

bool DotMsgArea::scan(AreaHandle* area) {
  std::vector<port::DirEntry> entries;
  const port::PortResult r = port::list_directory(directory_ + "*.msg", true, &entries);
  if (r != port::PORT_OK) {
    if (r != port::PORT_NOT_FOUND) keepSystemError();  // a listing that broke off: say why
    msgbaseError = r == port::PORT_NOT_FOUND ? MBE_NOT_FOUND : MBE_BAD_FILE;
    return false;
  }
  try {
    std::vector<uint16_t> numbers;
    numbers.reserve(NUMBERS_STEP);
    std::unordered_map<uint16_t, std::string> odd;
    std::vector<uint16_t> canonical;  // numbers that also have a lower-case "<n>.msg"
    std::vector<uint16_t> names;
    names.reserve(entries.size());
    for (const port::DirEntry& e : entries) {
      uint32_t n = 0;
      size_t i = 0;
      while (i < e.name.size() && e.name[i] >= '0' && e.name[i] <= '9' && n <= HIGHEST_NUMBER) {
        n = n * 10 + static_cast<uint32_t>(e.name[i] - '0');
        ++i;
      }
      // A name without a leading number, message 0 and numbers beyond 16 bits are not
      // messages of this area.
      if (n == 0 || n > HIGHEST_NUMBER) continue;
      names.push_back(static_cast<uint16_t>(n));
      if (e.directory || e.size < DOTMSG_HEADER_SIZE) continue;
      if (numbers.size() == numbers.capacity()) numbers.reserve(numbers.size() + NUMBERS_STEP);
      numbers.push_back(static_cast<uint16_t>(n));
      if (e.name == std::to_string(n) + ".msg") {
        canonical.push_back(static_cast<uint16_t>(n));
      } else if (odd.find(static_cast<uint16_t>(n)) == odd.end()) {
        odd.emplace(static_cast<uint16_t>(n), e.name);
      }
    }
    for (uint16_t n : canonical) odd.erase(n);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::sort(names.begin(), names.end());
    numbers_.swap(numbers);
    oddNames_.swap(odd);
    names_.swap(names);
    highEndUnchecked_ = true;
  } catch (const std::bad_alloc&) {
    msgbaseError = MBE_NO_MEMORY;
    return false;
  }
  area->messageCount = static_cast<uint32_t>(numbers_.size());
  area->highMessage = numbers_.empty() ? 0 : numbers_.back();
  return true;
}

bool DotMsgArea::fileExists(uint32_t number, bool everyCase) const {
  // The name in each letter case of its extension (17.msg ... 17.MSG): eight look-ups of
  // one name rather than a listing of the whole directory for every new message.
  std::string path = canonicalPath(number);
  const size_t extension = path.size() - 3;
  constexpr unsigned ALL_UPPER = 7;  // the last of the eight: every letter in upper case
  for (unsigned variant = everyCase ? 0 : ALL_UPPER; variant < 8; ++variant) {
    for (unsigned i = 0; i < 3; ++i) {
      const char lower = "msg"[i];
      path[extension + i] = (variant >> i) & 1 ? static_cast<char>(lower - 'a' + 'A') : lower;
    }
    if (port::file_exists(path)) return true;
  }
  return false;
}

// ---- Opening messages -----------------------------------------------------------------

MessageHandle* DotMsgArea::openMessage(AreaHandle* area, uint16_t mode, uint32_t number) {
  if (!ensureListed(area)) return nullptr;
  if (mode > MSG_READWRITE) {
    msgbaseError = MBE_BAD_ARGUMENT;
    return nullptr;
  }
  if (mode == MSG_CREATE) return number == 0 ? openNew(area) : openReplacement(area, number);

  if (number == NUM_CURRENT) {
    number = area->currentMessage;
  } else if (number == NUM_PREVIOUS) {
    const auto it = std::lower_bound(numbers_.begin(), numbers_.end(), area->currentMessage);
    number = it == numbers_.begin() ? 0 : *(it - 1);
  } else if (number == NUM_NEXT) {
    const auto it = std::upper_bound(numbers_.begin(), numbers_.end(), area->currentMessage);
    number = it == numbers_.end() ? 0 : *it;
  }
  if (number == 0 || number > HIGHEST_NUMBER || !listed(number)) {
    msgbaseError = MBE_NOT_FOUND;
    return nullptr;
  }
  return openExisting(area, mode, number);
}

DotMsgMessage* DotMsgArea::openExisting(AreaHandle* area, uint16_t mode, uint32_t number) {
  auto* msg = new (std::nothrow) DotMsgMessage;
  if (msg == nullptr) {
    msgbaseError = MBE_NO_MEMORY;
    return nullptr;
  }
  const unsigned access = mode == MSG_READ    ? port::OPEN_READ
                          : mode == MSG_WRITE ? port::OPEN_WRITE
                                              : port::OPEN_READ | port::OPEN_WRITE;
  // A message file that is a symbolic link is not opened, for reading either: its target may
  // be any file outside the area. Read, it would be answered as a request, and then marked
  // received (its header rewritten) through the link; so the link is passed over as a message
  // that cannot be opened.
  if (port::open_file(pathOf(number), access | port::OPEN_NO_FOLLOW, port::SHARE_DENY_NONE, &msg->file) !=
      port::PORT_OK) {
    keepSystemError();
    delete msg;
    msgbaseError = MBE_NOT_FOUND;
    return nullptr;
  }
  return markOpen(area, msg, number, mode);
}

// Gives a new message up: the highest number goes back to what it was before the search, and
// the handle goes (closing a file made for it, which stays on disk).
DotMsgMessage* abandonNew(AreaHandle* area, DotMsgMessage* msg, uint32_t highBefore, uint16_t code) {
  area->highMessage = highBefore;
  delete msg;
  msgbaseError = code;
  return nullptr;
}

DotMsgMessage* DotMsgArea::openNew(AreaHandle* area) {
  auto* msg = new (std::nothrow) DotMsgMessage;
  if (msg == nullptr) {
    msgbaseError = MBE_NO_MEMORY;
    return nullptr;
  }
  NewNumberSearch search{area->highMessage, area->locked != 0};
  uint32_t number = 0;
  NewFile made = createAboveHighest(area, &search, &msg->file, &number);
  const bool below = made == NewFile::NONE_FREE;
  if (below) {
    // The highest stays what it is.
    area->highMessage = search.highBefore;
    made = createLowestFree(&msg->file, &number);
  }
  if (made == NewFile::FAILED) return abandonNew(area, msg, search.highBefore, MBE_BAD_FILE);
  if (made == NewFile::NONE_FREE) return abandonNew(area, msg, search.highBefore, MBE_AREA_FULL);
  if (!noteNewNumber(number)) return abandonNew(area, msg, search.highBefore, MBE_NO_MEMORY);
  if (!below) area->highMessage = number;
  area->messageCount = static_cast<uint32_t>(numbers_.size());
  msg->bodyLength = 0;
  return markOpen(area, msg, number, MSG_CREATE);
}

// The next number above the highest. Message 1 of an echo area holds the high-water mark.
// Tossers keep message 1 of a netmail directory for their own mark as well (they do not
// export it, or write over it), so a new message never takes number 1 in any area.
//
// A number whose name the listing found under any letter case is passed over without a
// look at the disk. Unless the area is locked, any other number is looked at on the disk
// before it is taken: a program that wrote messages since the listing (the area may have
// been open for long) has put its first one just above the highest it saw, and that is the
// next number here too when it listed the directory with this process's new messages in
// it. The first number above the listing is looked at under every letter case of its name
// (17.msg ... 17.MSG); the numbers after it under the upper-case name, which is how the
// programs that do not write lower-case names write them: eight look-ups for each of the
// thousands of messages a hub writes would cost more than the run's own work on them. The
// exclusive create then closes the race with a program that writes lower-case names; one
// that writes mixed-case names since this process's first new message, or between the look
// and the create, is not seen. Looks cost no open: writing a message still costs one.
NewFile DotMsgArea::createAboveHighest(AreaHandle* area, NewNumberSearch* search, port::File* file,
                                       uint32_t* number) {
  for (int attempt = 0; attempt < MAX_NUMBER_ATTEMPTS; ++attempt) {
    uint32_t next = area->highMessage + 1;
    if (next == 1) next = 2;
    if (next > HIGHEST_NUMBER) break;
    if (taken(next)) {
      area->highMessage = next;
      continue;
    }
    if (!area->locked) {
      const bool everyCase = highEndUnchecked_;
      highEndUnchecked_ = false;
      if (fileExists(next, everyCase)) {
        passOverTaken(area, search, next);
        continue;
      }
    }
    const port::PortResult r = createMessageFile(next, file);
    if (r == port::PORT_EXISTS) {
      passOverTaken(area, search, next);
      continue;
    }
    if (r != port::PORT_OK) {
      keepSystemError();
      return NewFile::FAILED;
    }
    *number = next;
    return NewFile::CREATED;
  }
  return NewFile::NONE_FREE;
}

// Another program may have written messages since the directory was listed; the listing is
// made again once (not while the area is locked) when a new number turns out to be taken,
// and the search goes on above the highest it finds. Without a new listing the number is
// passed over.
void DotMsgArea::passOverTaken(AreaHandle* area, NewNumberSearch* search, uint32_t number) {
  if (!search->relisted) {
    search->relisted = true;
    if (scan(area)) {
      search->highBefore = area->highMessage;
      return;
    }
  }
  area->highMessage = number;
}

// No number above the highest is left (the last one there is, 65535, is taken): the lowest
// free number above 1. Here every letter case is looked at, as the numbers below the highest
// may be anyone's.
NewFile DotMsgArea::createLowestFree(port::File* file, uint32_t* number) {
  for (uint32_t next = 2; next <= HIGHEST_NUMBER; ++next) {
    if (taken(next) || fileExists(next)) continue;  // every listed number is taken
    const port::PortResult r = createMessageFile(next, file);
    if (r == port::PORT_EXISTS) continue;
    if (r != port::PORT_OK) {
      keepSystemError();
      return NewFile::FAILED;
    }
    *number = next;
    return NewFile::CREATED;
  }
  return NewFile::NONE_FREE;
}

// Creates the file of `number` exclusively, never following a link: a file that is there
// under the lower-case name (a message that another program is just writing, a file too
// short to be listed, a symbolic link) is never truncated or written through.
port::PortResult DotMsgArea::createMessageFile(uint32_t number, port::File* file) const {
  return port::open_file(canonicalPath(number),
                         port::OPEN_READ | port::OPEN_WRITE | port::OPEN_CREATE | port::OPEN_EXCLUSIVE,
                         port::SHARE_DENY_NONE, file);
}

bool DotMsgArea::noteNewNumber(uint32_t number) {
  try {
    nameAdded(number);
    numbers_.insert(std::lower_bound(numbers_.begin(), numbers_.end(), number),
                    static_cast<uint16_t>(number));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

DotMsgMessage* DotMsgArea::openReplacement(AreaHandle* area, uint32_t number) {
  if (number > HIGHEST_NUMBER) {
    msgbaseError = MBE_BAD_ARGUMENT;
    return nullptr;
  }
  auto* msg = new (std::nothrow) DotMsgMessage;
  if (msg == nullptr) {
    msgbaseError = MBE_NO_MEMORY;
    return nullptr;
  }
  // Replace the file under the name it has, so that no second file of the number appears.
  std::string path = pathOf(number);
  if (!listed(number) && !port::file_exists(path)) {
    std::vector<port::DirEntry> entries;
    if (port::list_directory(path, true, &entries) == port::PORT_OK) {
      for (const port::DirEntry& e : entries) {
        if (!e.directory) {
          path = directory_ + e.name;
          break;
        }
      }
    }
  }
  if (port::open_file(path, port::OPEN_READ | port::OPEN_WRITE | port::OPEN_CREATE | port::OPEN_TRUNCATE,
                      port::SHARE_DENY_NONE, &msg->file) != port::PORT_OK) {
    keepSystemError();
    delete msg;
    msgbaseError = MBE_BAD_FILE;
    return nullptr;
  }
  if (!listed(number)) {
    try {
      if (!taken(number)) nameAdded(number);
      numbers_.insert(std::lower_bound(numbers_.begin(), numbers_.end(), number),
                      static_cast<uint16_t>(number));
      const std::string name = path.substr(directory_.size());
      if (name != std::to_string(number) + ".msg") {
        oddNames_[static_cast<uint16_t>(number)] = name;
      }
    } catch (const std::bad_alloc&) {
      delete msg;
      msgbaseError = MBE_NO_MEMORY;
      return nullptr;
    }
    area->messageCount = static_cast<uint32_t>(numbers_.size());
    if (number > area->highMessage) area->highMessage = number;
  }
  msg->bodyLength = 0;
  return markOpen(area, msg, number, MSG_CREATE);
}

int DotMsgArea::closeMessage(MessageHandle* handle) {
  auto* msg = static_cast<DotMsgMessage*>(handle);
  if (openMessages_ > 0) --openMessages_;
  msg->control.clear();
  msg->file.close();
  return 0;
}

// ---- Reading --------------------------------------------------------------------------

bool DotMsgArea::readControlBlock(DotMsgMessage* msg) {
  std::string body;
  std::string control;
  size_t consumed = 0;
  for (size_t want = CONTROL_CHUNK;; want *= 4) {
    if (!readUpTo(msg->file, DOTMSG_HEADER_SIZE, want, &body)) {
      msg->readFailed = true;
      msg->readError = msgbaseSystemError;
      msgbaseError = MBE_BAD_FILE;
      return false;
    }
    consumed = parseControlBlock(body.data(), body.size(), &control);
    // The block may go on behind what was read: read more and look again.
    if (body.size() < want || consumed + AREA_LINE.size() <= body.size()) break;
  }
  // Take the address lines out of the control string; they go into the header.
  std::string rest;
  size_t pos = 0;
  while (pos < control.size()) {
    size_t end = control.find('\x01', pos + 1);
    if (end == std::string::npos) end = control.size();
    const std::string_view line(control.data() + pos + 1, end - pos - 1);
    if (startsWith(line, "INTL")) {
      if (!msg->intlLine) msg->intlLine = std::string(line);
    } else if (startsWith(line, "FMPT")) {
      if (!msg->fmptLine) msg->fmptLine = std::string(line);
    } else if (startsWith(line, "TOPT")) {
      if (!msg->toptLine) msg->toptLine = std::string(line);
    } else {
      rest.append(control, pos, end - pos);
    }
    pos = end;
  }
  msg->control.swap(rest);
  msg->controlCached = true;
  msg->controlEverRead = true;
  msg->controlLength = static_cast<uint32_t>(msg->control.size() + 1);
  msg->controlBlockLength = static_cast<uint32_t>(consumed);
  return true;
}

void DotMsgArea::applyAddressLines(const DotMsgMessage* msg, MessageHeader* header) const {
  if (msg->intlLine) {
    const std::string_view line(*msg->intlLine);
    size_t pos = ADDRESS_KEYWORD_LENGTH;
    NetAddress destination = header->destination;
    NetAddress origin = header->origin;
    // The INTL line counts only when it names the nets and nodes of the header.
    if (line.size() > pos && parseIntlAddress(line, &pos, &destination) &&
        parseIntlAddress(line, &pos, &origin) && destination.net == header->destination.net &&
        destination.node == header->destination.node && origin.net == header->origin.net &&
        origin.node == header->origin.node) {
      header->destination = destination;
      header->origin = origin;
    }
  }
  // The point of an FMPT or TOPT line: the number behind its keyword.
  auto point = [](const std::string& line) -> uint16_t {
    return line.size() > ADDRESS_KEYWORD_LENGTH
               ? decimalWord(std::string_view(line).substr(ADDRESS_KEYWORD_LENGTH))
               : 0;
  };
  if (msg->fmptLine) header->origin.point = point(*msg->fmptLine);
  if (msg->toptLine) header->destination.point = point(*msg->toptLine);
}

int32_t DotMsgArea::readMessage(MessageHandle* handle, MessageHeader* header, uint32_t offset,
                                uint32_t textLength, char* text, uint32_t controlLength, char* control) {
  auto* msg = static_cast<DotMsgMessage*>(handle);
  if (text == nullptr || textLength == 0) text = nullptr, textLength = 0;
  if (control == nullptr || controlLength == 0) control = nullptr, controlLength = 0;

  if (msg->readFailed) {
    // The lengths given before came from a failed read: what the caller asks for by them is
    // not what the message holds.
    msgbaseSystemError = msg->readError;
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  MessageHeader decoded;
  if (header != nullptr) {
    std::string stored;
    if (!readAt(msg->file, 0, DOTMSG_HEADER_SIZE, &stored)) {
      msgbaseError = MBE_BAD_FILE;
      return -1;
    }
    decodeStoredHeader(reinterpret_cast<const uint8_t*>(stored.data()), libraryInit().defaultZone, &decoded);
  }
  // The control lines are read once per handle, before any text is delivered, so that the
  // text always starts behind them.
  if (!msg->controlCached && !readControlBlock(msg)) return -1;

  uint32_t delivered = 0;
  if (text != nullptr) {
    std::string got;
    const uint64_t at = DOTMSG_HEADER_SIZE + uint64_t{msg->controlBlockLength} + offset;
    if (!readUpTo(msg->file, at, textLength, &got)) {
      msgbaseError = MBE_BAD_FILE;
      return -1;
    }
    std::memcpy(text, got.data(), got.size());
    delivered = static_cast<uint32_t>(got.size());
    msg->textPosition = offset + delivered;
  }
  if (header != nullptr) {
    applyAddressLines(msg, &decoded);
    *header = decoded;
  }
  if (control != nullptr) {
    const size_t n = std::min<size_t>(controlLength, msg->control.size() + 1);
    std::memcpy(control, msg->control.c_str(), n);
  }
  return static_cast<int32_t>(delivered);
}

uint32_t DotMsgArea::textLength(MessageHandle* handle) {
  auto* msg = static_cast<DotMsgMessage*>(handle);
  if (msg->bodyLength == UNKNOWN) {
    uint64_t size = 0;
    if (msg->file.length(&size) != port::PORT_OK) {
      keepSystemError();
      msg->readFailed = true;
      msg->readError = msgbaseSystemError;
      msgbaseError = MBE_BAD_FILE;
      return 0;
    }
    const uint64_t body = size >= DOTMSG_HEADER_SIZE ? size - DOTMSG_HEADER_SIZE : 0;
    msg->bodyLength = static_cast<uint32_t>(std::min<uint64_t>(body, UNKNOWN - 1));
  }
  if (!msg->controlCached && !readControlBlock(msg)) return 0;
  return msg->bodyLength > msg->controlBlockLength ? msg->bodyLength - msg->controlBlockLength : 0;
}

uint32_t DotMsgArea::controlLength(MessageHandle* handle) {
  auto* msg = static_cast<DotMsgMessage*>(handle);
  if (!msg->controlCached && !readControlBlock(msg)) return 0;
  return msg->controlLength;
}

// ---- Writing --------------------------------------------------------------------------

// Gathers what lies back to back in a message file, so that it goes to the disk in one write:
// for a new message the header, the address lines, the control lines and the text.
class PieceWriter {
 public:
  explicit PieceWriter(port::File& file) : file_(file) {}

  void add(std::string_view piece) {
    pieces_[count_++] = piece;
    end_ += piece.size();
  }
  // Writes the pieces gathered; false (with the reason kept) when the write fails.
  bool flush() {
    if (count_ == 0) return true;
    const port::PortResult r = file_.write_at(start_, pieces_, count_);
    count_ = 0;
    if (r == port::PORT_OK) return true;
    keepSystemError();
    msgbaseError = MBE_DISK_WRITE;
    return false;
  }
  // Starts the pieces at `at`; the ones gathered so far are written first unless they end there.
  bool placeAt(uint64_t at) {
    if (count_ != 0 && end_ == at) return true;
    if (!flush()) return false;
    start_ = end_ = at;
    return true;
  }
  // Starts the pieces behind what the file holds once the ones gathered so far are written.
  bool placeAtEnd() {
    if (!flush()) return false;
    uint64_t length = 0;
    if (file_.length(&length) != port::PORT_OK) {
      keepSystemError();
      msgbaseError = MBE_BAD_FILE;
      return false;
    }
    start_ = end_ = length;
    return true;
  }

 private:
  static constexpr size_t MAX_PIECES = 4;
  port::File& file_;
  std::string_view pieces_[MAX_PIECES];
  size_t count_ = 0;
  uint64_t start_ = 0;  // where the pieces go
  uint64_t end_ = 0;    // where they end
};

// Whether a write puts address lines behind the header: the zones and points that the stored
// header cannot hold go into address lines at the top of the body, for a new message or when
// this write lays out the body anew (`newBody`), once. A header rewrite of an existing message
// keeps its body as it is, and so does any write to a body whose control lines were read.
bool addressLinesDue(const DotMsgMessage& msg, uint16_t append, bool newBody) {
  return append == 0 && !msg.controlEverRead && !msg.addressLinesWritten &&
         (msg.mode == MSG_CREATE || newBody);
}

// The address lines of `header`, noted in the message as written.
std::string layAddressLines(DotMsgMessage* msg, const MessageHeader& header) {
  std::string lines = addressLines(header, libraryInit().defaultZone);
  msg->addressLinesLength = static_cast<uint16_t>(lines.size());
  msg->addressLinesWritten = true;
  return lines;
}

// What was learnt about the body no longer holds once it was written; all of it when the
// write laid the body out anew.
void forgetBody(DotMsgMessage* msg, bool newBody) {
  msg->bodyLength = UNKNOWN;
  if (!newBody) return;
  msg->controlCached = false;
  msg->control.clear();
  msg->controlLength = UNKNOWN;
  msg->controlBlockLength = 0;
  msg->intlLine.reset();
  msg->fmptLine.reset();
  msg->toptLine.reset();
}

int DotMsgArea::writeMessage(MessageHandle* handle, uint16_t append, const MessageHeader* header,
                             const char* text, uint32_t textLength, uint32_t /*totalTextLength*/,
                             uint32_t controlLength, const char* control) {
  auto* msg = static_cast<DotMsgMessage*>(handle);
  const bool hasControl = control != nullptr && controlLength != 0 && append == 0;
  const bool hasText = text != nullptr && textLength != 0;
  // Control lines or text written without `append` lay the body out from its top.
  const bool newBody = append == 0 && (hasControl || hasText);

  PieceWriter writer(msg->file);
  uint8_t stored[DOTMSG_HEADER_SIZE];
  std::string lines;
  if (header != nullptr) {
    encodeStoredHeader(*header, stored);
    writer.add(std::string_view(reinterpret_cast<const char*>(stored), sizeof stored));
    if (addressLinesDue(*msg, append, newBody)) {
      lines = layAddressLines(msg, *header);
      writer.add(lines);
    }
  }
  std::string controlLines;
  if (newBody) {
    if (!writer.placeAt(DOTMSG_HEADER_SIZE + uint64_t{msg->addressLinesLength})) return -1;
    if (hasControl) {
      controlLines = controlToBody(control, controlLength);
      writer.add(controlLines);
    }
  } else if (append != 0 && hasText && !writer.placeAtEnd()) {
    return -1;
  }
  if (hasText) writer.add(std::string_view(text, textLength));
  if (!writer.flush()) return -1;
  forgetBody(msg, newBody);
  return 0;
}

// ---- Deleting, numbers, high-water mark -----------------------------------------------

int DotMsgArea::killMessage(AreaHandle* area, uint32_t number) {
  if (!ensureListed(area)) return -1;
  if (number == 0 || number > HIGHEST_NUMBER || !listed(number)) {
    msgbaseError = MBE_NOT_FOUND;
    return -1;
  }
  if (port::remove_file(pathOf(number)) != port::PORT_OK) {
    keepSystemError();
    msgbaseError = MBE_NOT_FOUND;
    return -1;
  }
  numbers_.erase(std::lower_bound(numbers_.begin(), numbers_.end(), number));
  oddNames_.erase(static_cast<uint16_t>(number));
  nameRemoved(number);
  area->messageCount = static_cast<uint32_t>(numbers_.size());
  if (number == area->highMessage) area->highMessage = numbers_.empty() ? 0 : numbers_.back();
  // The high-water mark cannot stand above a message that is gone.
  const uint32_t mark = highWaterMark(area);
  if (mark != UNKNOWN && mark != 0 && mark >= number) setHighWaterMark(area, number - 1);
  msgbaseError = MBE_OK;
  return 0;
}

uint32_t DotMsgArea::idToNumber(AreaHandle* area, uint32_t id, uint16_t mode) {
  if (!ensureListed(area)) return 0;
  // Numbers are kept in 16 bits: an identifier above them names no message, and every
  // message is below it.
  const bool beyond = id > HIGHEST_NUMBER;
  const auto key = static_cast<uint16_t>(beyond ? HIGHEST_NUMBER : id);
  uint32_t found = 0;
  if (mode == ID_AT_OR_ABOVE) {
    const auto it = std::lower_bound(numbers_.begin(), numbers_.end(), key);
    if (!beyond && it != numbers_.end()) found = *it;
  } else if (mode == ID_AT_OR_BELOW) {
    const auto it = std::upper_bound(numbers_.begin(), numbers_.end(), key);
    if (it != numbers_.begin()) found = *(it - 1);
  } else if (!beyond && listed(key)) {
    found = key;
  }
  if (found == 0) msgbaseError = MBE_NOT_FOUND;
  return found;
}

uint32_t DotMsgArea::highWaterMark(AreaHandle* area) {
  if (!ensureListed(area)) return 0;
  if (area->highWater == UNKNOWN && listed(1)) {
    const uint32_t current = area->currentMessage;  // reading the mark is not a move
    DotMsgMessage* msg = openExisting(area, MSG_READ, 1);
    if (msg != nullptr) {
      MessageHeader header;
      if (readMessage(msg, &header, 0, 0, nullptr, 0, nullptr) >= 0) {
        area->highWater = isHwmName(header.fromName) ? header.inReplyTo : 0;
      }
      closeInternal(msg);
    }
    area->currentMessage = current;
  }
  msgbaseError = MBE_OK;
  return area->highWater == UNKNOWN ? 0 : area->highWater;
}

int DotMsgArea::setHighWaterMark(AreaHandle* area, uint32_t number) {
  if (!ensureListed(area)) return -1;
  if (number != area->highWater) hwmChanged_ = true;
  area->highWater = number;
  return 0;
}

bool DotMsgArea::hwmSlotFree(AreaHandle* area) {
  if (!listed(1)) return true;
  DotMsgMessage* msg = openExisting(area, MSG_READ, 1);
  if (msg == nullptr) return !fileExists(1);
  MessageHeader header;
  const bool isMark = readMessage(msg, &header, 0, 0, nullptr, 0, nullptr) >= 0 && isHwmName(header.fromName);
  closeInternal(msg);
  return isMark;
}

void DotMsgArea::writeHwmMessage(AreaHandle* area) {
  // Message 1 is overwritten only when it is the mark's own message (or missing): a real
  // message that stands there is never replaced.
  if (!hwmSlotFree(area)) return;
  DotMsgMessage* msg = openReplacement(area, 1);
  if (msg == nullptr) return;
  MessageHeader header;
  header.attributes = ATTR_PRIVATE | ATTR_RECEIVED | ATTR_SENT | ATTR_LOCAL;
  std::memcpy(header.fromName, DOTMSG_HWM_NAME, HWM_NAME_LENGTH + 1);
  std::memcpy(header.toName, DOTMSG_HWM_NAME, HWM_NAME_LENGTH + 1);
  std::strcpy(header.subject, "High wadda' mark");
  header.origin.zone = header.destination.zone = libraryInit().defaultZone;
  stampNow(&header.writtenStamp);
  header.arrivedStamp = header.writtenStamp;
  header.inReplyTo = area->highWater;
  const std::string notice = hwmNotice();
  const auto length = static_cast<uint32_t>(notice.size() + 1);  // with its NUL
  if (writeMessage(msg, 0, &header, notice.c_str(), length, length, 0, nullptr) == 0) {
    hwmChanged_ = false;
  }
  closeInternal(msg);
}

int DotMsgArea::closeArea(AreaHandle* area) {
  if (hwmChanged_ && area->highWater != UNKNOWN) writeHwmMessage(area);  // failures ignored
  if (openMessages_ != 0) {
    msgbaseError = MBE_OPEN_MESSAGES;
    return -1;
  }
  msgbaseError = MBE_OK;
  return 0;
}

}  // namespace

// ---- Stored header and control lines -------------------------------------------------

void encodeStoredHeader(const MessageHeader& h, uint8_t* out) {
  putText(out + DOTMSG_FROM, h.fromName, MSG_NAME_SIZE);
  putText(out + DOTMSG_TO, h.toName, MSG_NAME_SIZE);
  putText(out + DOTMSG_SUBJECT, h.subject, MSG_SUBJECT_SIZE);
  if (h.dateText[0] != '\0') {
    putText(out + DOTMSG_DATE, h.dateText, MSG_DATE_TEXT_SIZE);
  } else {
    char text[MSG_DATE_TEXT_SIZE];
    stampToDateText(h.writtenStamp, text);
    putText(out + DOTMSG_DATE, text, MSG_DATE_TEXT_SIZE);
  }
  const uint16_t point = h.origin.point;
  putU16(out + DOTMSG_TIMES_READ, point);
  putU16(out + DOTMSG_DEST_NODE, h.destination.node);
  putU16(out + DOTMSG_ORIG_NODE, h.origin.node);
  putU16(out + DOTMSG_COST, point != 0 ? static_cast<uint16_t>(~point) : 0);
  putU16(out + DOTMSG_ORIG_NET, h.origin.net);
  putU16(out + DOTMSG_DEST_NET, h.destination.net);
  putU16(out + DOTMSG_WRITTEN, h.writtenStamp.date);
  putU16(out + DOTMSG_WRITTEN + 2, h.writtenStamp.time);
  putU16(out + DOTMSG_ARRIVED, h.arrivedStamp.date);
  putU16(out + DOTMSG_ARRIVED + 2, h.arrivedStamp.time);
  putU16(out + DOTMSG_REPLY_TO, static_cast<uint16_t>(h.inReplyTo));
  putU16(out + DOTMSG_ATTRIBUTE, static_cast<uint16_t>(h.attributes));
  putU16(out + DOTMSG_NEXT_REPLY, static_cast<uint16_t>(h.replyList[0]));
}

void decodeStoredHeader(const uint8_t* in, uint16_t defaultZone, MessageHeader* h) {
  *h = MessageHeader{};
  getText(in + DOTMSG_FROM, h->fromName, MSG_NAME_SIZE);
  getText(in + DOTMSG_TO, h->toName, MSG_NAME_SIZE);
  getText(in + DOTMSG_SUBJECT, h->subject, MSG_SUBJECT_SIZE);
  getText(in + DOTMSG_DATE, h->dateText, MSG_DATE_TEXT_SIZE);
  const uint16_t timesRead = getU16(in + DOTMSG_TIMES_READ);
  const uint16_t cost = getU16(in + DOTMSG_COST);
  h->origin.zone = h->destination.zone = defaultZone;
  h->origin.point = (timesRead != 0 && timesRead == static_cast<uint16_t>(~cost)) ? timesRead : 0;
  h->destination.node = getU16(in + DOTMSG_DEST_NODE);
  h->origin.node = getU16(in + DOTMSG_ORIG_NODE);
  h->origin.net = getU16(in + DOTMSG_ORIG_NET);
  h->destination.net = getU16(in + DOTMSG_DEST_NET);
  const MessageStamp written{getU16(in + DOTMSG_WRITTEN), getU16(in + DOTMSG_WRITTEN + 2)};
  const MessageStamp arrived{getU16(in + DOTMSG_ARRIVED), getU16(in + DOTMSG_ARRIVED + 2)};
  checkStamp(written, h->dateText, &h->writtenStamp);
  checkStamp(arrived, h->dateText, &h->arrivedStamp);
  h->inReplyTo = getU16(in + DOTMSG_REPLY_TO);
  h->attributes = getU16(in + DOTMSG_ATTRIBUTE);
  h->replyList[0] = getU16(in + DOTMSG_NEXT_REPLY);
  blankControlCharacters(h->fromName, MSG_NAME_SIZE);
  blankControlCharacters(h->toName, MSG_NAME_SIZE);
  blankControlCharacters(h->subject, MSG_SUBJECT_SIZE);
}

size_t parseControlBlock(const char* body, size_t size, std::string* control) {
  const auto* b = reinterpret_cast<const unsigned char*>(body);
  std::string out = "\x01";
  size_t i = 0;
  while (i < size && isLineEnd(b[i])) ++i;
  while (i < size && (b[i] == 0x01 || (size - i >= AREA_LINE.size() &&
                                       std::memcmp(b + i, AREA_LINE.data(), AREA_LINE.size()) == 0))) {
    if (b[i] == 0x01) ++i;
    while (i < size && b[i] != 0 && !isLineEnd(b[i])) out.push_back(static_cast<char>(b[i++]));
    out.push_back('\x01');
    while (i < size && isLineEnd(b[i])) ++i;
  }
  out.pop_back();  // the 0x01 that would start a next line
  control->swap(out);
  return i;
}

std::string controlToBody(const char* control, size_t size) {
  std::string out;
  size_t pos = 0;
  while (pos < size && control[pos] != '\0') {
    if (control[pos] == '\x01') ++pos;
    if (pos >= size || control[pos] == '\0') break;  // 0x01 then NUL: the end
    size_t end = pos;
    while (end < size && control[end] != '\0' && control[end] != '\x01') ++end;
    const std::string_view line(control + pos, end - pos);
    if (!startsWith(line, AREA_LINE)) out.push_back('\x01');
    out.append(line);
    out.push_back('\r');
    pos = end;
  }
  return out;
}

AreaOperations* openDotMsgArea(AreaHandle* area, std::string_view path, uint16_t mode, uint16_t type) {
  (void)type;
  std::string directory;
  try {
    directory = port::with_separator(path);
  } catch (const std::bad_alloc&) {
    msgbaseError = MBE_NO_MEMORY;
    return nullptr;
  }
  area->kind = AREA_KIND_DOTMSG;
  area->highWater = UNKNOWN;
  // The directory itself: the path without its trailing separator, unless it is the root.
  std::string bare = directory;
  if (bare.size() > 1 && port::is_separator(bare.back())) bare.pop_back();
  if (bare.empty() || !port::directory_exists(bare)) {
    if ((mode & ~AREA_OPEN_LIST_LATER) == AREA_OPEN_EXISTING || bare.empty()) {
      if (!bare.empty()) keepSystemError();
      msgbaseError = MBE_NOT_FOUND;
      return nullptr;
    }
    if (port::make_directory(bare) != port::PORT_OK) {
      keepSystemError();
      if (!port::directory_exists(bare)) {
        msgbaseError = MBE_NOT_FOUND;
        return nullptr;
      }
    }
  }
  auto* operations = new (std::nothrow) DotMsgArea(std::move(directory));
  if (operations == nullptr) {
    msgbaseError = MBE_NO_MEMORY;
    return nullptr;
  }
  if (mode & AREA_OPEN_LIST_LATER) {
    // The listing waits, but a directory that could not be listed fails the open as before.
    if (!port::directory_readable(bare.empty() ? directory : bare)) {
      msgbaseError = port::last_error() == ENOENT ? MBE_NOT_FOUND : MBE_BAD_FILE;
      delete operations;
      return nullptr;
    }
    operations->listLater();
    area->messageCount = 0;
    area->highMessage = 0;
  } else if (!operations->scan(area)) {
    delete operations;
    return nullptr;
  }
  area->driverData = operations;
  return operations;
}
