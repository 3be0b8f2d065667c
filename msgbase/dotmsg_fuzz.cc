// Fuzz target for the *.MSG driver: a message file made of the input is put into a message
// directory, which is opened and read the way the request scanner reads a request (lengths
// first, then header, text and control information in one call), read again in small pieces
// and at odd offsets, and then written to: the header rewritten in place as an answered
// request is, a reply linked to it, a new message added, the high-water mark moved and the
// message deleted. Whatever the bytes, the driver must neither crash nor read or write out
// of bounds, and what it reports must fit the buffers it was given.
//
// Input: the first byte chooses the form, the rest is the file.
//   bit 0: the area is an echo area (message 1 holds the high-water mark)
//   bit 1: the file is message 1 (else message 2)
//   bit 2: the file's name is upper case (2.MSG)
//   bit 3: a second message, the template of a sound one, stands behind it
//   bit 4: the writes are carried out
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msgbase/dotmsg.h"
#include "msgbase/msgbase.h"
#include "tests/fuzz_util.h"

namespace {

std::string work_dir;
std::string area_dir;
std::string sound_message;  // the bytes of a message the driver wrote itself

void put_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string get_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fresh_area_dir() {
  std::error_code error;
  std::filesystem::remove_all(area_dir, error);
  std::filesystem::create_directory(area_dir, error);
}

void check(bool condition) {
  if (!condition) abort();
}

// Writes a message with a zone, points and control lines, as a reply is written.
void add_message(AreaHandle* area, const char* to, const std::string& text) {
  MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
  if (msg == nullptr) return;
  MessageHeader h{};
  std::strncpy(h.toName, to, MSG_NAME_SIZE - 1);
  std::strcpy(h.fromName, "Fuzz");
  std::strcpy(h.subject, "Echomail Change Requests");
  h.origin = {1, 100, 50, 3};
  h.destination = {2, 280, 7, 1};
  h.inReplyTo = 2;
  const char control[] = "\x01MSGID: 1:100/50.3 1a2b3c4d\x01REPLY: 2:280/7.1 5\x01PID: fuzz";
  writeMessage(msg, 0, &h, text.data(), static_cast<uint32_t>(text.size()),
               static_cast<uint32_t>(text.size()), sizeof control, control);
  closeMessage(msg);
}

void make_template() {
  fresh_area_dir();
  AreaHandle* area = openArea(area_dir, AREA_OPEN_EXISTING, AREA_DOTMSG);
  check(area != nullptr);
  add_message(area, "Paul Point", "+FIDO.TEST\r-FIDO.CHAT\r%QUERY\r");
  closeArea(area);
  sound_message = get_file(area_dir + "/2.msg");
  check(sound_message.size() > DOTMSG_HEADER_SIZE);
}

// Reads an open message as the scanner does, and then in pieces, checking what comes back
// against the buffers and the lengths announced.
void read_open(MessageHandle* msg) {
  constexpr uint32_t BODY_MAX = 16383;
  constexpr uint32_t CONTROL_MAX = 2047;
  static std::vector<char> text(BODY_MAX + 1);
  static std::vector<char> control(CONTROL_MAX + 1);
  MessageHeader header;
  uint32_t length = textLength(msg);
  if (length > BODY_MAX) length = BODY_MAX;
  const uint32_t stored_control = controlLength(msg);
  const int32_t got = readMessage(msg, &header, 0, length, text.data(), CONTROL_MAX, control.data());
  if (got < 0) return;
  check(static_cast<uint32_t>(got) <= length);
  check(stored_control == 0 || stored_control > CONTROL_MAX || control[stored_control - 1] == '\0');
  // Every name field stays terminated within its size.
  check(std::memchr(header.fromName, 0, MSG_NAME_SIZE) != nullptr);
  check(std::memchr(header.toName, 0, MSG_NAME_SIZE) != nullptr);
  check(std::memchr(header.subject, 0, MSG_SUBJECT_SIZE) != nullptr);
  check(std::memchr(header.dateText, 0, MSG_DATE_TEXT_SIZE) != nullptr);

  // The text again in pieces of 7 bytes: the same bytes as the one read.
  std::string pieces;
  char piece[7];
  for (uint32_t at = 0; at < static_cast<uint32_t>(got);) {
    const int32_t n = readMessage(msg, nullptr, at, sizeof piece, piece, 0, nullptr);
    if (n <= 0) break;
    check(static_cast<uint32_t>(n) <= sizeof piece);
    pieces.append(piece, static_cast<size_t>(n));
    at += static_cast<uint32_t>(n);
    check(tellText(msg) == static_cast<int32_t>(at));
  }
  check(pieces.size() <= static_cast<size_t>(got));
  check(std::memcmp(pieces.data(), text.data(), pieces.size()) == 0);
  // Beyond the end, and a control buffer of one byte and of three.
  readMessage(msg, nullptr, 0xFFFFFF00u, 16, piece, 0, nullptr);
  char small[3] = {'x', 'x', 'x'};
  readMessage(msg, nullptr, 0, 0, nullptr, 1, small);
  readMessage(msg, nullptr, 0, 0, nullptr, sizeof small, small);
}

void walk(AreaHandle* area) {
  for (int steps = 0; steps < 64; ++steps) {
    MessageHandle* msg = openMessage(area, MSG_READ, NUM_NEXT);
    if (msg == nullptr) break;
    read_open(msg);
    closeMessage(msg);
  }
}

// Rewrites the header of message `number` in place, as marking a request received and
// linking a reply to it do.
void rewrite_header(AreaHandle* area, uint32_t number, uint32_t reply_id) {
  MessageHandle* msg = openMessage(area, MSG_READWRITE, number);
  if (msg == nullptr) return;
  MessageHeader header;
  if (readMessage(msg, &header, 0, 0, nullptr, 0, nullptr) >= 0) {
    header.attributes |= ATTR_RECEIVED;
    header.replyList[0] = reply_id;
    writeMessage(msg, 0, &header, nullptr, 0, 0, 0, nullptr);
  }
  closeMessage(msg);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LibraryInit init{};
  init.defaultZone = 2;
  openLibrary(&init);
  work_dir = fuzz::make_work_dir("tqfuzzmsg");
  area_dir = work_dir + "/netmail";
  make_template();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  const uint8_t form = input[0];
  const std::string bytes(reinterpret_cast<const char*>(input) + 1, size - 1);
  const bool echo = form & 0x01;
  const uint32_t number = (form & 0x02) ? 1 : 2;
  fresh_area_dir();
  put_file(area_dir + "/" + std::to_string(number) + ((form & 0x04) ? ".MSG" : ".msg"), bytes);
  if (form & 0x08) put_file(area_dir + "/3.msg", sound_message);

  AreaHandle* area = openArea(area_dir, AREA_OPEN_EXISTING, AREA_DOTMSG | (echo ? AREA_ECHO : 0));
  if (area == nullptr) return 0;
  walk(area);
  for (uint32_t n = 1; n <= 3; ++n) {
    MessageHandle* msg = openMessage(area, MSG_READ, n);
    if (msg == nullptr) continue;
    read_open(msg);
    closeMessage(msg);
  }
  const uint32_t mark = highWaterMark(area);
  idToNumber(area, mark, ID_AT_OR_BELOW);
  idToNumber(area, mark, ID_AT_OR_ABOVE);

  if (form & 0x10) {
    add_message(area, "Paul Point", "Area FIDO.TEST added\r");
    rewrite_header(area, number, area->highMessage);
    MessageHandle* msg = openMessage(area, MSG_READ, number);
    if (msg != nullptr) {
      read_open(msg);
      closeMessage(msg);
    }
    // Appending to the message, then reading it back.
    msg = openMessage(area, MSG_READWRITE, number);
    if (msg != nullptr) {
      writeMessage(msg, 1, nullptr, "\rAPPENDED\r", 10, 0, 0, nullptr);
      closeMessage(msg);
    }
    setHighWaterMark(area, area->highMessage);
    killMessage(area, number);
    walk(area);
  }
  check(closeArea(area) == 0);
  return 0;
}
