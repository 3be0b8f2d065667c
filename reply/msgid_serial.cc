#include "reply/msgid_serial.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/exit.h"
#include "base/format.h"
#include "base/log.h"
#include "port/port.h"

namespace {

// How long a serial waits for another run that holds the file's lock, and how often it looks.
// A run holds the lock only while it reads, writes and commits nine bytes.
constexpr unsigned SERIAL_LOCK_RETRY_MS = 5;
// How long a run gives another that has just made the file to take its lock: a few of the
// other run's looks at the lock.
constexpr unsigned NEW_FILE_WAIT_MS = 4 * SERIAL_LOCK_RETRY_MS;
// The file holds the last serial in eight hexadecimal digits and a line feed.
constexpr size_t SERIAL_DIGITS = 8;
constexpr size_t SERIAL_TEXT_LENGTH = 9;
// The highest serial given out. The file never names 0xffffffff, as no serial could follow it.
constexpr uint32_t SERIAL_LAST = 0xfffffffe;
// Where serials go on after a damaged file, above the clock. Serials run ahead of the clock
// only by the messages written faster than one a second; 2^24 of them (about 194 days' worth
// of seconds) is far beyond what a node writes in a burst, and the clock catches up again.
constexpr uint32_t DAMAGED_FILE_LEAD = 1u << 24;

// Serials are taken from the file in blocks, so that a run writing thousands of messages
// takes the lock, and commits the file to disk, a few times rather than once a message: the
// first block holds BLOCK_FIRST serials (one commit for the runs of every day), each further
// one twice as many as the one before, up to BLOCK_MAX. What a run did not use it gives back
// at its end.
constexpr uint32_t BLOCK_FIRST = 4096;
constexpr uint32_t BLOCK_MAX = 65536;

// The file cannot be used: the run stops before the message that needs the serial, since a
// serial from the clock alone may repeat one that an earlier run gave (serials run ahead of
// the clock after a burst of messages, or after a clock set back).
constexpr const char* SERIAL_FILE_UNUSABLE = "!Unable to use MSGID serial file `%s' - Tarquel aborted";
constexpr const char* SERIAL_FILE_IN_USE =
    "!MSGID serial file `%s' still in use by another task after 10 seconds - Tarquel aborted";
constexpr const char* SERIAL_FILE_DAMAGED = "!MSGID serial file `%s' is damaged (%s) - serials go on from %x";
constexpr const char* SERIALS_USED_UP =
    "!No MSGID serial left below ffffffff (serial file `%s') - Tarquel aborted";
// What was wrong with a damaged file.
constexpr const char* DAMAGE_EMPTY = "empty";
constexpr const char* DAMAGE_NO_SUCCESSOR = "ffffffff, after which no serial is left";
constexpr const char* DAMAGE_FORM = "not a serial of eight hexadecimal digits and a line feed";

[[noreturn]] void serial_file_unusable(MsgidSerials& serials, int error, std::string_view failed_path) {
  fatal_file_stop(error, failed_path, SERIAL_FILE_UNUSABLE, serials.serial_path.c_str());
}

// Opens the file, making it when it is missing; a link at its name is not followed, so that
// a serial is never written into another file. Stops the run when it cannot be opened.
void open_serial_file(MsgidSerials& serials) {
  if (serials.serial_file.is_open()) return;
  constexpr unsigned FLAGS =
      port::OPEN_READ | port::OPEN_WRITE | port::OPEN_NO_SHARING | port::OPEN_NO_FOLLOW;
  // Another run may make the file between the two opens: it is then opened as it stands.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port::PortResult result =
        port::open_file(serials.serial_path, FLAGS, port::SHARE_DENY_NONE, &serials.serial_file);
    if (result == port::PORT_OK) return;
    if (result != port::PORT_NOT_FOUND) break;
    result = port::open_file(serials.serial_path, FLAGS | port::OPEN_CREATE | port::OPEN_EXCLUSIVE,
                             port::SHARE_DENY_NONE, &serials.serial_file);
    if (result == port::PORT_OK) {
      serials.serial_file_new = true;
      return;
    }
    if (result != port::PORT_EXISTS) break;
  }
  serial_file_unusable(serials, port::last_error(), serials.serial_path);
}

// Takes the lock on the file's first byte, waiting up to `wait_ms` while another run holds it.
port::PortResult take_lock(MsgidSerials& serials, unsigned wait_ms) {
  for (unsigned waited = 0;; waited += SERIAL_LOCK_RETRY_MS) {
    const port::PortResult result = serials.serial_file.lock_region(0, 1);
    if (result != port::PORT_LOCKED || waited >= wait_ms) return result;
    port::sleep_ms(SERIAL_LOCK_RETRY_MS);
  }
}

// What the file holds.
enum SerialState {
  SERIAL_NONE,     // nothing: the file was made by this run
  SERIAL_SOUND,    // the last serial taken
  SERIAL_DAMAGED,  // anything else
};

// Reads what the file holds, from its start: one byte more than a sound file holds, to see
// whether there is more.
bool read_serial_text(MsgidSerials& serials, std::string* text) {
  if (serials.serial_file.seek(0) != port::PORT_OK) return false;
  const port::PortResult result = serials.serial_file.read(SERIAL_TEXT_LENGTH + 1, text);
  return result == port::PORT_OK || result == port::PORT_SHORT;
}

// What `text`, read from the file, holds. For a sound file `*last` is its serial; for a
// damaged one that still begins with eight hexadecimal digits naming a serial, the serial they
// name (what the file could have meant), else 0, and `*wrong` tells what is wrong.
SerialState serial_state(MsgidSerials& serials, const std::string& text, uint32_t* last, const char** wrong) {
  *last = 0;
  if (text.empty()) {
    if (serials.serial_file_new) return SERIAL_NONE;
    *wrong = DAMAGE_EMPTY;
    return SERIAL_DAMAGED;
  }
  const bool digits = text.size() >= SERIAL_DIGITS &&
                      std::all_of(text.begin(), text.begin() + SERIAL_DIGITS,
                                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  const unsigned long value = digits ? std::strtoul(text.substr(0, SERIAL_DIGITS).c_str(), nullptr, 16) : 0;
  if (digits && value <= SERIAL_LAST) *last = static_cast<uint32_t>(value);
  if (digits && text.size() == SERIAL_TEXT_LENGTH && text.back() == '\n') {
    if (value <= SERIAL_LAST) return SERIAL_SOUND;
    *wrong = DAMAGE_NO_SUCCESSOR;
    return SERIAL_DAMAGED;
  }
  *wrong = DAMAGE_FORM;
  return SERIAL_DAMAGED;
}

// Writes `serial` as the last one taken and commits it to disk, so that the file never names
// less than a serial given out, even after a power cut. Stops the run when it cannot.
void write_last_serial(MsgidSerials& serials, uint32_t serial) {
  const std::string text = format_cut(SERIAL_TEXT_LENGTH, "%08x\n", serial);
  if (serials.serial_file.seek(0) != port::PORT_OK || serials.serial_file.write(text) != port::PORT_OK ||
      serials.serial_file.truncate(text.size()) != port::PORT_OK ||
      serials.serial_file.sync() != port::PORT_OK) {
    serial_file_unusable(serials, port::last_error(), serials.serial_path);
  }
  if (!serials.serial_file_new) return;
  // A file made by this run: its name must last too.
  std::string directory = serials.serial_path.substr(0, port::base_name_start(serials.serial_path));
  if (port::sync_directory(directory) != port::PORT_OK) {
    serial_file_unusable(serials, port::last_error(), directory.empty() ? "." : directory);
  }
  serials.serial_file_new = false;
}

// Takes the file's lock and reads what the file holds; stops the run when it cannot.
void lock_and_read(MsgidSerials& serials, std::string* text) {
  const port::PortResult locked = take_lock(serials, serials.lock_wait_ms);
  if (locked == port::PORT_LOCKED) fatal_stop(SERIAL_FILE_IN_USE, serials.serial_path.c_str());
  if (locked != port::PORT_OK) serial_file_unusable(serials, port::last_error(), serials.serial_path);
  if (!read_serial_text(serials, text))
    serial_file_unusable(serials, port::last_error(), serials.serial_path);
}

}  // namespace

std::string serial_file_for(std::string_view config_path) {
  return std::string(config_path.substr(0, port::base_name_start(config_path))) + SERIAL_FILE_NAME;
}

void use_serial_file(MsgidSerials& serials, const std::string& path) {
  serials.serial_file.close();
  serials.serial_file_new = false;
  serials.have_block = false;
  serials.block_size = 0;
  serials.serial_path = path;
}

uint32_t next_msgid_serial(MsgidSerials& serials, uint32_t previous, std::time_t now) {
  const uint32_t clock = static_cast<uint32_t>(now);
  if (serials.serial_path.empty()) return previous == 0 ? clock : previous + 1;
  // A serial of the block held: no other run takes it, since the file names it as taken.
  if (serials.have_block && previous != 0 && previous >= serials.last_given &&
      previous < serials.block_last) {
    serials.last_given = previous + 1;
    return serials.last_given;
  }
  open_serial_file(serials);
  std::string text;
  lock_and_read(serials, &text);
  // An empty file that this run did not make may be one that another run has just made and
  // not yet locked: once that run has had the time to take the lock, it is read again.
  if (text.empty() && !serials.serial_file_new) {
    (void)serials.serial_file.unlock_region(0, 1);
    port::sleep_ms(NEW_FILE_WAIT_MS);
    lock_and_read(serials, &text);
  }
  uint32_t last = 0;
  const char* wrong = "";
  const SerialState state = serial_state(serials, text, &last, &wrong);
  // 64 bits, so that nothing wraps past the last serial.
  uint64_t serial = previous == 0 ? clock : uint64_t{previous} + 1;
  if (state != SERIAL_NONE) serial = std::max(serial, uint64_t{last} + 1);
  if (state == SERIAL_DAMAGED) serial = std::max(serial, uint64_t{clock} + DAMAGED_FILE_LEAD);
  if (serial > SERIAL_LAST) fatal_stop(SERIALS_USED_UP, serials.serial_path.c_str());
  if (state == SERIAL_DAMAGED) {
    log_message(SERIAL_FILE_DAMAGED, serials.serial_path.c_str(), wrong, static_cast<unsigned>(serial));
  }
  serials.block_size = serials.block_size == 0 ? BLOCK_FIRST : std::min(serials.block_size * 2, BLOCK_MAX);
  // The block ends at the last serial, if that comes first.
  const uint32_t end =
      static_cast<uint32_t>(std::min<uint64_t>(serial + (serials.block_size - 1), SERIAL_LAST));
  write_last_serial(serials, end);
  (void)serials.serial_file.unlock_region(0, 1);
  serials.have_block = true;
  serials.block_first = static_cast<uint32_t>(serial);
  serials.block_last = end;
  serials.last_given = serials.block_first;
  return serials.block_first;
}

void release_msgid_serials(MsgidSerials& serials) {
  if (serials.have_block && serials.last_given < serials.block_last && serials.serial_file.is_open() &&
      take_lock(serials, serials.lock_wait_ms) == port::PORT_OK) {
    // Only while no other run has taken serials after the block: the file then names the
    // last serial this run gave out, as if it had taken them one by one. What is given back
    // need not reach the disk at once: the file naming more is as safe.
    std::string text;
    uint32_t last = 0;
    const char* wrong = "";
    if (read_serial_text(serials, &text) && serial_state(serials, text, &last, &wrong) == SERIAL_SOUND &&
        last == serials.block_last) {
      const std::string text = format_cut(SERIAL_TEXT_LENGTH, "%08x\n", serials.last_given);
      (void)(serials.serial_file.seek(0) == port::PORT_OK &&
             serials.serial_file.write(text) == port::PORT_OK);
    }
    (void)serials.serial_file.unlock_region(0, 1);
  }
  serials.have_block = false;
  serials.block_size = 0;
}
