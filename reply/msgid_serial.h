// MSGID serials that no two messages of one node share, across runs too.
//
// Receivers drop a message whose MSGID they have seen, so two runs within one second must not
// start from the same clock value. The last serial used is kept in a small file beside the
// configuration (SERIAL_FILE_NAME in the configuration's directory), in eight hexadecimal
// digits and a line feed; each new serial is taken under a lock on that file: the larger of
// the clock (for the first message of a run) or the serial before it in this run plus one, and
// the serial in the file plus one. A run takes serials in blocks that grow as it writes more
// messages (the file names the last of the block, committed to disk before a serial of the
// block is given out, so that a power cut never leaves it naming less), and gives back what it
// did not use at its end. Serials stay 32-bit and increasing; the file never names ffffffff.
//
// A damaged file (empty, not in that form, or naming ffffffff) is logged, and serials go on
// 2^24 above the clock, and above the serial its first eight digits still name; the file is
// rewritten with the new block. A file that cannot be used (it cannot be opened, read, written
// or committed: a symbolic link, a directory, no permission; or another task holds its lock
// for more than 10 seconds) stops the run through fatal_stop before the message that needs
// the serial is written, since serials from the clock alone could repeat those of an earlier
// run.
#ifndef TARQUEL_REPLY_MSGID_SERIAL_H_
#define TARQUEL_REPLY_MSGID_SERIAL_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "port/port.h"

// The name of the serial file in the configuration's directory.
constexpr const char* SERIAL_FILE_NAME = "tarquel.msgid";

// How long a serial waits for another task's lock on the file, unless a test sets another wait.
constexpr unsigned SERIAL_LOCK_WAIT_MS = 10000;

// A run's MSGID serials: the serial file it uses, and the block of serials it holds.
struct MsgidSerials {
  MsgidSerials() = default;
  MsgidSerials(const MsgidSerials&) = delete;
  MsgidSerials& operator=(const MsgidSerials&) = delete;

  std::string serial_path;  // "" for none: serials come from the clock and this run alone
  port::File serial_file;
  bool serial_file_new = false;  // made by this run, and no serial written into it yet
  unsigned lock_wait_ms = SERIAL_LOCK_WAIT_MS;
  // The block this run holds: from block_first to block_last, which the file names as taken.
  bool have_block = false;
  uint32_t block_first = 0;
  uint32_t block_last = 0;
  uint32_t block_size = 0;
  uint32_t last_given = 0;  // the last serial of the block given out
};

// The serial file of a configuration file: SERIAL_FILE_NAME in its directory.
std::string serial_file_for(std::string_view config_path);
// Uses the serial file at `path` from now on ("" for none), closing one used before.
void use_serial_file(MsgidSerials& serials, const std::string& path);
// The next serial after `previous` (0 for the first of the run), at the time `now`. May wait
// for the file's lock, and stops the run where the file cannot be used (see above).
uint32_t next_msgid_serial(MsgidSerials& serials, uint32_t previous, std::time_t now);
// Gives back the serials of the block this run took and did not use, when no other run took
// serials after them: the file then names the last serial used. The end of a run calls it.
void release_msgid_serials(MsgidSerials& serials);

#endif  // TARQUEL_REPLY_MSGID_SERIAL_H_
