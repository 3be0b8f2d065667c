// A file system for tests that records the file calls of the platform layer and fails the
// ones it is told to, with the error it is told to give. Everything it does not fail it
// passes to the operating system, so the files are real.
//
//   test::FaultyFileSystem fs;          // installed while it lives
//   fs.fail(test::CALL_WRITE, ENOSPC, "SQUISH.CFG");
//   ...                                 // the first write to a file whose path holds
//                                       // "SQUISH.CFG" fails with ENOSPC
#ifndef TARQUEL_TESTS_FAULTY_FILE_SYSTEM_H_
#define TARQUEL_TESTS_FAULTY_FILE_SYSTEM_H_

#include <map>
#include <string>
#include <vector>

#include "port/file_system.h"

namespace test {

enum FileCall {
  CALL_OPEN,
  CALL_CLOSE,
  CALL_READ,
  CALL_WRITE,  // a plain write, and a positioned gathered one (pwritev) as well
  CALL_SYNC,
  CALL_TRUNCATE,
  CALL_RENAME,
  CALL_LINK,
  CALL_REMOVE,
  CALL_MKDIR,
  CALL_TEMP,
  CALL_LOCK,
  CALL_MAP,
  CALL_SYNC_FS,  // a commit of a whole file system (syncfs)
};

// The name of a kind of call, for test messages ("open", "sync_fs", ...).
const char* call_name(FileCall call);

// One call as it was made: for calls on an open file, `path` is the path it was opened by.
struct RecordedCall {
  FileCall call;
  std::string path;
  std::string to;  // the second name of a rename or link
  bool failed = false;
};

class FaultyFileSystem : public port::FileSystem {
 public:
  FaultyFileSystem();            // installs itself
  ~FaultyFileSystem() override;  // puts the operating system's calls back

  // Fails calls of kind `call` on paths that contain `path_part` ("" for any path) with
  // `error`: the first `times` of them after `skip` have passed (times 0: every one).
  void fail(FileCall call, int error, const std::string& path_part = "", int skip = 0, int times = 1);
  // Lets writes to paths that contain `path_part` put `budget` more bytes in all; the write
  // that would pass the budget writes what fits and the next one fails with `error`, as on a
  // disk that fills up. A gathered write counts all its pieces.
  void fill_after(const std::string& path_part, size_t budget, int error);
  // Takes back every failure that was set.
  void heal();

  const std::vector<RecordedCall>& calls() const { return calls_; }
  // The calls of one kind, in order.
  std::vector<RecordedCall> calls_of(FileCall call) const;

  int open(const char* path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buffer, size_t n) override;
  ssize_t write(int fd, const void* data, size_t n) override;
  ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) override;
  int fsync(int fd) override;
  int sync_file_system(int fd) override;
  int ftruncate(int fd, off_t length) override;
  int rename(const char* from, const char* to) override;
  int link(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int mkdir(const char* path, mode_t mode) override;
  int make_temp(char* pattern, int flags) override;
  int lock(int fd, short type, off_t start, off_t length) override;
  void* map(int fd, size_t length) override;

 private:
  struct Fault {
    FileCall call;
    int error;
    std::string path_part;
    int skip;
    int times;  // 0: without end
  };
  struct Fill {
    std::string path_part;
    size_t budget;
    int error;
  };
  // Records the call and tells whether it fails (errno is then set).
  bool record(FileCall call, const std::string& path, const std::string& to = "");
  std::string path_of(int fd) const;
  // The budget of the first fill that covers `path`, or null when none does.
  Fill* fill_of(const std::string& path);

  std::vector<Fault> faults_;
  std::vector<Fill> fills_;
  std::vector<RecordedCall> calls_;
  std::map<int, std::string> paths_;  // open descriptor -> path
};

}  // namespace test

#endif  // TARQUEL_TESTS_FAULTY_FILE_SYSTEM_H_
