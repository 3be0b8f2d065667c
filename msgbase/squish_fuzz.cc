// Fuzz target for the Squish driver: a base made from the input is opened, stepped through,
// read by number, written to (a new message, a replacement, a deletion) and stepped through
// again. Whatever the bytes, the driver must neither crash nor read or write out of bounds,
// and every walk must end.
//
// Input: the first byte chooses the form.
//   even: raw files: two bytes give the index file's length, the index bytes follow, and
//         the rest is the data file.
//   odd:  damage to a sound base (six messages, two of them deleted, so both chains and the
//         index are in use): each following group of three bytes is an offset (two bytes,
//         little-endian, taken modulo the size of both files end to end) and a byte to
//         exclusive-or there.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "msgbase/msgbase.h"
#include "msgbase/squish.h"
#include "tests/fuzz_util.h"
#include "tests/squish_check.h"

namespace {

std::string work_dir;
std::string template_data;
std::string template_index;

void put_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string get_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void add_message(AreaHandle* area, const std::string& to, const std::string& text, const char* control) {
  MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
  if (msg == nullptr) return;
  MessageHeader h{};
  std::strncpy(h.toName, to.c_str(), MSG_NAME_SIZE - 1);
  const uint32_t ctl = control ? static_cast<uint32_t>(std::strlen(control)) + 1 : 0;
  writeMessage(msg, 0, &h, text.data(), static_cast<uint32_t>(text.size()),
               static_cast<uint32_t>(text.size() + 40), ctl, control);
  closeMessage(msg);
}

void make_template() {
  const std::string base = work_dir + "/template";
  AreaHandle* area = openArea(base, AREA_OPEN_CREATE, AREA_SQUISH);
  if (area == nullptr) abort();
  for (int i = 0; i < 6; ++i) {
    add_message(area, "Node " + std::to_string(i), std::string(20 + 30 * i, 'a' + i),
                i % 2 ? "\x01MSGID: 1:2/3 4" : nullptr);
  }
  killMessage(area, 2);
  killMessage(area, 3);
  closeArea(area);
  template_data = get_file(base + ".sqd");
  template_index = get_file(base + ".sqi");
}

void read_open(MessageHandle* msg) {
  static char text[65536];
  static char control[4096];
  MessageHeader header;
  const uint32_t length = textLength(msg);
  readMessage(msg, &header, 0, length < sizeof text ? length : sizeof text, text,
              controlLength(msg) < sizeof control ? controlLength(msg) : sizeof control, control);
  readMessage(msg, nullptr, length / 2, 16, text, 0, nullptr);
}

void walk(AreaHandle* area) {
  // Back to the start: stepping back fails before the first message and resets there.
  for (int steps = 0; steps < 4096; ++steps) {
    MessageHandle* msg = openMessage(area, MSG_READ, NUM_PREVIOUS);
    if (msg == nullptr) break;
    closeMessage(msg);
  }
  for (int steps = 0; steps < 4096; ++steps) {
    MessageHandle* msg = openMessage(area, MSG_READ, NUM_NEXT);
    if (msg == nullptr) break;
    read_open(msg);
    closeMessage(msg);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LibraryInit init{};
  openLibrary(&init);
  setSquishLockWait(0);
  work_dir = fuzz::make_work_dir("tqfuzz");
  make_template();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  std::string data, index;
  if ((input[0] & 1) == 0) {
    if (size < 3) return 0;
    const size_t wanted = input[1] | (input[2] << 8);
    const size_t length = wanted < size - 3 ? wanted : size - 3;
    index.assign(reinterpret_cast<const char*>(input) + 3, length);
    data.assign(reinterpret_cast<const char*>(input) + 3 + length, size - 3 - length);
  } else {
    std::string both = template_data + template_index;
    for (size_t at = 1; at + 3 <= size; at += 3) {
      const size_t offset = (input[at] | (input[at + 1] << 8)) % both.size();
      both[offset] = static_cast<char>(both[offset] ^ input[at + 2]);
    }
    data = both.substr(0, template_data.size());
    index = both.substr(template_data.size());
  }
  const std::string base = work_dir + "/base";
  put_file(base + ".sqd", data);
  put_file(base + ".sqi", index);

  // Whatever the bytes, a base that opens has been found whole or mended whole, and stays
  // whole through every change below.
  auto must_be_whole = [&](const char* when) {
    const std::string problem = test::check_base_bytes(get_file(base + ".sqd"), get_file(base + ".sqi"));
    if (!problem.empty()) {
      std::fprintf(stderr, "base not whole %s: %s\n", when, problem.c_str());
      abort();
    }
  };
  AreaHandle* area = openArea(base, AREA_OPEN_EXISTING, AREA_SQUISH);
  if (area == nullptr) return 0;
  must_be_whole("after the open");
  walk(area);
  const uint32_t count = area->messageCount < 256 ? area->messageCount : 256;
  for (uint32_t n = 1; n <= count; ++n) {
    MessageHandle* msg = openMessage(area, MSG_READ, n);
    if (msg == nullptr) continue;
    read_open(msg);
    closeMessage(msg);
  }
  idToNumber(area, numberToId(area, area->highMessage), ID_AT_OR_BELOW);
  idToNumber(area, 3, ID_AT_OR_ABOVE);
  highWaterMark(area);

  add_message(area, "Fuzz", std::string(60, 'f'), "\x01PID: fuzz");
  if (area->messageCount > 0) {
    MessageHandle* msg = openMessage(area, MSG_CREATE, 1);
    if (msg != nullptr) {
      MessageHeader h{};
      writeMessage(msg, 0, &h, "replaced", 8, 8, 0, nullptr);
      closeMessage(msg);
    }
  }
  killMessage(area, area->messageCount > 1 ? 2 : 1);
  if (lockArea(area) == 0) {
    add_message(area, "Locked", std::string(300, 'l'), nullptr);
    unlockArea(area);
  }
  walk(area);
  closeArea(area);
  must_be_whole("after the changes");
  return 0;
}
