#include "reply/msgid_serial.h"

#include <algorithm>
#include <cstdlib>

#include "base/format.h"
#include "base/log.h"
#include "port/port.h"

namespace {

// How long a serial waits for another run that holds the file's lock, and how often it looks.
constexpr unsigned SERIAL_LOCK_WAIT_MS = 10000;
constexpr unsigned SERIAL_LOCK_RETRY_MS = 5;
// The file holds the last serial in eight hexadecimal digits and a line feed.
constexpr size_t SERIAL_TEXT_LENGTH = 9;
constexpr const char* SERIAL_FILE_UNUSABLE = "*Unable to use MSGID serial file `%s'";

// Serials are taken from the file in blocks, so that a run writing thousands of messages
// takes the lock a few times rather than once a message: the first block holds one serial,
// each further one twice as many as the one before, up to BLOCK_MAX.
constexpr uint32_t BLOCK_MAX = 1024;

std::string serial_path;
port::File serial_file;
bool serial_file_failed = false;  // reported once; the run goes on without the file
// The block this run holds: from block_first to block_last, which the file names as taken.
bool have_block = false;
uint32_t block_first = 0;
uint32_t block_last = 0;
uint32_t block_size = 0;
uint32_t last_given = 0;  // the last serial of the block given out

bool open_serial_file() {
  if (serial_file.is_open()) return true;
  if (serial_path.empty() || serial_file_failed) return false;
  if (port::open_file(serial_path,
                      port::OPEN_READ | port::OPEN_WRITE | port::OPEN_CREATE | port::OPEN_NO_SHARING,
                      port::SHARE_DENY_NONE, &serial_file) == port::PORT_OK) {
    return true;
  }
  serial_file_failed = true;
  log_message(SERIAL_FILE_UNUSABLE, serial_path.c_str());
  return false;
}

// Takes the lock on the file's first byte, waiting while another run holds it.
bool lock_serial_file() {
  for (unsigned waited = 0;; waited += SERIAL_LOCK_RETRY_MS) {
    const port::PortResult result = serial_file.lock_region(0, 1);
    if (result == port::PORT_OK) return true;
    if (result != port::PORT_LOCKED || waited >= SERIAL_LOCK_WAIT_MS) return false;
    port::sleep_ms(SERIAL_LOCK_RETRY_MS);
  }
}

// The serial in the file: 0 when it holds none (a new or damaged file).
uint32_t read_last_serial() {
  std::string text;
  if (serial_file.seek(0) != port::PORT_OK) return 0;
  const port::PortResult result = serial_file.read(SERIAL_TEXT_LENGTH, &text);
  if (result != port::PORT_OK && result != port::PORT_SHORT) return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  return end == text.c_str() ? 0 : static_cast<uint32_t>(value);
}

bool write_last_serial(uint32_t serial) {
  const std::string text = format_cut(SERIAL_TEXT_LENGTH, "%08x\n", serial);
  return serial_file.seek(0) == port::PORT_OK && serial_file.write(text) == port::PORT_OK &&
         serial_file.truncate(text.size()) == port::PORT_OK;
}

}  // namespace

std::string serial_file_for(std::string_view config_path) {
  return std::string(config_path.substr(0, port::base_name_start(config_path))) + SERIAL_FILE_NAME;
}

void use_serial_file(const std::string& path) {
  reset_msgid_serials();
  serial_path = path;
}

uint32_t next_msgid_serial(uint32_t previous, std::time_t now) {
  uint32_t serial = previous == 0 ? static_cast<uint32_t>(now) : previous + 1;
  // A serial of the block held: no other run takes it, since the file names it as taken.
  if (have_block && previous != 0 && serial >= block_first && serial <= block_last && serial > previous) {
    last_given = serial;
    return serial;
  }
  if (!open_serial_file()) return serial;
  if (!lock_serial_file()) {
    serial_file_failed = true;
    serial_file.close();
    log_message(SERIAL_FILE_UNUSABLE, serial_path.c_str());
    return serial;
  }
  const uint32_t last = read_last_serial();
  if (last != 0) serial = std::max(serial, last + 1);
  block_size = block_size == 0 ? 1 : std::min(block_size * 2, BLOCK_MAX);
  // The block ends where the 32-bit serials end, if that comes first.
  const uint32_t end = UINT32_MAX - serial < block_size - 1 ? UINT32_MAX : serial + (block_size - 1);
  if (!write_last_serial(end)) {
    // Another run could hand out this serial again: go on without the file, and say so.
    serial_file_failed = true;
    have_block = false;
    log_message(SERIAL_FILE_UNUSABLE, serial_path.c_str());
  } else {
    have_block = true;
    block_first = serial;
    block_last = end;
    last_given = serial;
  }
  (void)serial_file.unlock_region(0, 1);
  if (serial_file_failed) serial_file.close();
  return serial;
}

void release_msgid_serials() {
  if (have_block && last_given < block_last && serial_file.is_open() && lock_serial_file()) {
    // Only while no other run has taken serials after the block: the file then names the
    // last serial this run gave out, as if it had taken them one by one.
    if (read_last_serial() == block_last) (void)write_last_serial(last_given);
    (void)serial_file.unlock_region(0, 1);
  }
  have_block = false;
  block_size = 0;
}

void reset_msgid_serials() {
  have_block = false;
  block_size = 0;
  serial_file.close();
  serial_path.clear();
  serial_file_failed = false;
}
