// MSGID serials that no two messages of one node share, across runs too.
//
// Receivers drop a message whose MSGID they have seen, so two runs within one second must not
// start from the same clock value. The last serial used is kept in a small file beside the
// configuration (SERIAL_FILE_NAME in the configuration's directory); each new serial is taken
// under a lock on that file: the larger of the clock (for the first message of a run) or the
// serial before it in this run plus one, and the serial in the file plus one. A run takes
// serials in blocks that grow as it writes more messages (the file names the last of the
// block), and gives back what it did not use at its end. Serials stay 32-bit and increasing. Where the file cannot be used, serials come from the clock and this
// run alone, as they would without it.
#ifndef TARQUEL_REPLY_MSGID_SERIAL_H_
#define TARQUEL_REPLY_MSGID_SERIAL_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// The name of the serial file in the configuration's directory.
constexpr const char* SERIAL_FILE_NAME = "tarquel.msgid";

// The serial file of a configuration file: SERIAL_FILE_NAME in its directory.
std::string serial_file_for(std::string_view config_path);
// Uses the serial file at `path` from now on ("" for none).
void use_serial_file(const std::string& path);
// The next serial after `previous` (0 for the first of the run), at the time `now`.
uint32_t next_msgid_serial(uint32_t previous, std::time_t now);
// Gives back the serials of the block this run took and did not use, when no other run took
// serials after them: the file then names the last serial used. The end of a run calls it.
void release_msgid_serials();
// Closes the serial file and forgets its path.
void reset_msgid_serials();

#endif  // TARQUEL_REPLY_MSGID_SERIAL_H_
