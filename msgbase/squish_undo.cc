// The Squish driver's undo log: every byte a change overwrites in place is entered in
// "%s.tqj" before it is written, so that the next open can take back a change that a process
// left half done when it died. The record layout is in squish.h.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/bytes.h"
#include "msgbase/driver.h"
#include "msgbase/squish.h"
#include "port/port.h"

uint32_t crc32(const uint8_t* data, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string undoLogPath(std::string_view path) { return std::string(path) + ".tqj"; }

namespace {

port::File& fileOf(SquishBase& b, SquishFile which) { return which == SQ_DATA_FILE ? b.data : b.index; }

// The bytes of `file` at `offset`, with 0 where the file ends first. False on a read error.
bool readPadded(port::File& file, uint64_t offset, uint8_t* out, size_t n) {
  size_t got = 0;
  std::memset(out, 0, n);
  if (file.seek(offset) != port::PORT_OK) return false;
  return file.read_raw(out, n, &got) != port::PORT_FAILED;
}

// A change's number: different from the change before it in the same log, whichever
// process made that one (the clock, this base's own count of changes and where its record
// lies in this process's memory, mixed), so that records a log kept from an older change are
// never read as this one's.
uint32_t nextChangeNumber(SquishBase& b) {
  const uint64_t place = reinterpret_cast<uintptr_t>(&b);
  const uint32_t mixed = static_cast<uint32_t>(port::now()) * 2654435761u;
  return mixed ^ static_cast<uint32_t>(place ^ (place >> 32)) ^ (++b.undo.changes * 0x9E3779B9u);
}

// Opens the log for the change in progress and empties it; false when that cannot be done.
bool openLog(AreaHandle* area) {
  SquishBase& b = squishBase(area);
  UndoLog& log = b.undo;
  log.size = 0;
  // Never through a link placed at the log's name: an open that creates or cuts a file does
  // not follow one. A log that another change could not remove is cut here.
  if (log.file.is_open()) return log.file.truncate(0) == port::PORT_OK;
  return port::open_file(undoLogPath(b.path),
                         port::OPEN_READ | port::OPEN_WRITE | port::OPEN_CREATE | port::OPEN_TRUNCATE,
                         port::SHARE_DENY_NONE, &log.file) == port::PORT_OK;
}

}  // namespace

void beginLoggedChange(AreaHandle* area) {
  UndoLog& log = squishBase(area).undo;
  log.active = true;
  log.size = 0;
  log.change = nextChangeNumber(squishBase(area));
}

void endLoggedChange(AreaHandle* area) {
  SquishBase& b = squishBase(area);
  UndoLog& log = b.undo;
  log.active = false;
  // The change is whole in the files now: its records go, before the lock does. A log that
  // cannot be removed is emptied; one that can be neither is left to the next change, which
  // empties it before it writes, or to the next open, which finds that its bytes match.
  if (log.file.is_open()) {
    log.file.close();
    if (port::remove_file(undoLogPath(b.path)) != port::PORT_OK) {
      port::File again;
      if (port::open_file(undoLogPath(b.path), port::OPEN_WRITE | port::OPEN_TRUNCATE, port::SHARE_DENY_NONE,
                          &again) != port::PORT_OK) {
        keepSystemError();
      }
    }
  }
  log.size = 0;
}

int storeAt(AreaHandle* area, SquishFile which, uint64_t offset, const void* data, size_t n) {
  SquishBase& b = squishBase(area);
  port::File& file = fileOf(b, which);
  UndoLog& log = b.undo;
  if (log.active && n > 0) {
    std::vector<uint8_t> record(SQU_HEAD_SIZE + 2 * n + SQU_CRC_SIZE);
    putU32(record.data() + SQU_SIGNATURE, SQ_UNDO_SIGNATURE);
    record[SQU_FILE] = which;
    putU32(record.data() + SQU_OFFSET, static_cast<uint32_t>(offset));
    putU32(record.data() + SQU_LENGTH, static_cast<uint32_t>(n));
    putU32(record.data() + SQU_CHANGE, log.change);
    bool logged = offset + n <= SQ_MAX_OFFSET && readPadded(file, offset, record.data() + SQU_HEAD_SIZE, n);
    std::memcpy(record.data() + SQU_HEAD_SIZE + n, data, n);
    putU32(record.data() + SQU_HEAD_SIZE + 2 * n, crc32(record.data(), SQU_HEAD_SIZE + 2 * n));
    if (logged && log.size == 0) logged = openLog(area);
    if (logged) logged = writeAt(log.file, log.size, record.data(), record.size());
    if (!logged) {
      keepSystemError();
      msgbaseError = MBE_DISK_WRITE;
      return -1;
    }
    log.size += record.size();
  }
  if (!writeAt(file, offset, data, n)) {
    msgbaseError = MBE_DISK_WRITE;
    return -1;
  }
  return 0;
}

namespace {

struct UndoRecord {
  SquishFile file;
  uint32_t offset;
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};

// The records of the last change in the log's bytes, up to the first that is cut short,
// damaged or of another change.
std::vector<UndoRecord> parseLog(const std::string& bytes) {
  std::vector<UndoRecord> records;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t at = 0;
  uint32_t change = 0;
  while (bytes.size() - at >= SQU_HEAD_SIZE + SQU_CRC_SIZE) {
    const uint8_t* r = p + at;
    const uint64_t n = getU32(r + SQU_LENGTH);
    if (getU32(r + SQU_SIGNATURE) != SQ_UNDO_SIGNATURE || r[SQU_FILE] > SQ_INDEX_FILE ||
        n > (bytes.size() - at - SQU_HEAD_SIZE - SQU_CRC_SIZE) / 2) {
      break;
    }
    const size_t body = SQU_HEAD_SIZE + 2 * n;
    if (getU32(r + body) != crc32(r, body)) break;
    const uint32_t this_change = getU32(r + SQU_CHANGE);
    if (!records.empty() && this_change != change) break;
    change = this_change;
    UndoRecord record;
    record.file = static_cast<SquishFile>(r[SQU_FILE]);
    record.offset = getU32(r + SQU_OFFSET);
    record.before.assign(r + SQU_HEAD_SIZE, r + SQU_HEAD_SIZE + n);
    record.after.assign(r + SQU_HEAD_SIZE + n, r + body);
    records.push_back(std::move(record));
    at += body + SQU_CRC_SIZE;
  }
  return records;
}

// The whole log file at `path`: false when it cannot be read (absent counts as empty).
bool readLog(const std::string& path, std::string* bytes) {
  bytes->clear();
  port::File file;
  const port::PortResult r = port::open_file(path, port::OPEN_READ, port::SHARE_DENY_NONE, &file);
  if (r == port::PORT_NOT_FOUND) return true;
  if (r != port::PORT_OK) return false;
  uint64_t length = 0;
  if (file.length(&length) != port::PORT_OK || length > SQ_MAX_OFFSET) return false;
  return file.read(static_cast<size_t>(length), bytes) != port::PORT_FAILED;
}

// The bytes of the base as the records taken back so far leave them: what the files hold,
// with the restores planned so far laid over them.
class Overlay {
 public:
  explicit Overlay(SquishBase& b) : base_(b) {}

  bool read(SquishFile file, uint32_t offset, size_t n, std::vector<uint8_t>* out) {
    out->assign(n, 0);
    if (!readPadded(fileOf(base_, file), offset, out->data(), n)) return false;
    for (const UndoRecord* planned : planned_) {
      if (planned->file != file) continue;
      const uint64_t start = std::max<uint64_t>(offset, planned->offset);
      const uint64_t end =
          std::min<uint64_t>(uint64_t{offset} + n, uint64_t{planned->offset} + planned->before.size());
      for (uint64_t i = start; i < end; ++i) (*out)[i - offset] = planned->before[i - planned->offset];
    }
    return true;
  }
  void plan(const UndoRecord* record) { planned_.push_back(record); }

 private:
  SquishBase& base_;
  std::vector<const UndoRecord*> planned_;  // in the order they are applied
};

}  // namespace

int takeBackInterruptedChange(AreaHandle* area, std::vector<std::string>* notes) {
  SquishBase& b = squishBase(area);
  const std::string path = undoLogPath(b.path);
  std::string bytes;
  if (!readLog(path, &bytes)) {
    keepSystemError();
    notes->push_back("the log of an interrupted change (" + path + ") cannot be read");
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  if (bytes.empty()) {
    if (port::file_exists(path)) (void)port::remove_file(path);
    return 0;
  }
  const std::vector<UndoRecord> records = parseLog(bytes);
  // Newest first, each byte must hold what the change wrote there (it got that far) or what
  // was there before (it did not): anything else was written since by somebody else.
  Overlay overlay(b);
  bool matches = true;
  for (auto it = records.rbegin(); it != records.rend() && matches; ++it) {
    std::vector<uint8_t> now;
    if (!overlay.read(it->file, it->offset, it->before.size(), &now)) {
      keepSystemError();
      msgbaseError = MBE_BAD_FILE;
      notes->push_back("the base cannot be read to take back an interrupted change");
      return -1;
    }
    for (size_t i = 0; i < now.size() && matches; ++i) {
      matches = now[i] == it->after[i] || now[i] == it->before[i];
    }
    overlay.plan(&*it);
  }
  if (!records.empty() && matches) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (!writeAt(fileOf(b, it->file), it->offset, it->before.data(), it->before.size())) {
        keepSystemError();
        msgbaseError = MBE_BAD_FILE;
        notes->push_back("an interrupted change cannot be taken back: the base cannot be written");
        return -1;
      }
    }
    // What was taken back is on disk before the log that describes it goes.
    if (b.data.sync() != port::PORT_OK || b.index.sync() != port::PORT_OK) {
      keepSystemError();
      msgbaseError = MBE_BAD_FILE;
      notes->push_back("an interrupted change was taken back but cannot be committed to disk");
      return -1;
    }
    notes->push_back("an interrupted change was taken back (" + std::to_string(records.size()) + " writes)");
  } else if (!records.empty()) {
    notes->push_back("the log of an interrupted change no longer matches the base and was not used");
  }
  if (port::remove_file(path) != port::PORT_OK && port::file_exists(path)) {
    keepSystemError();
    msgbaseError = MBE_BAD_FILE;
    notes->push_back("the log of an interrupted change (" + path + ") cannot be removed");
    return -1;
  }
  return 0;
}
