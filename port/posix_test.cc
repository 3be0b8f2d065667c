// What the platform layer does on POSIX systems alone: the emulated sharing modes between
// processes, open-file-description locks, permissions, symbolic links, the file seam's calls
// and the commits of whole file systems. What every system does alike is in port_test.cc.
#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "port/port.h"
#include "tests/faulty_file_system.h"
#include "tests/test_util.h"

namespace port {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class PortTest : public ::testing::Test {
 protected:
  std::string make(std::string_view name, std::string_view bytes) {
    const std::string path = dir_.file(name);
    test::write_file(path, bytes);
    return path;
  }
  test::TempDir dir_;
};

// Runs `attempt` in a child process and returns its exit code: another process contending
// for the same file.
int in_other_process(const std::function<int()>& attempt) {
  const pid_t pid = fork();
  if (pid == 0) _exit(attempt());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A symbolic link at a name that an open creates or cuts is not followed: the file it points
// to keeps its bytes, and no file appears where a dangling link points. Opening an existing
// file for reading or writing follows a link, unless OPEN_NO_FOLLOW says otherwise.
TEST_F(PortTest, OpensThatCreateOrCutDoNotFollowASymbolicLink) {
  test::TempDir outside;
  const std::string target = outside.file("precious");
  test::write_file(target, "precious bytes");
  const std::string link = dir_.file("link");
  ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
  const std::string dangling = dir_.file("dangling");
  ASSERT_EQ(0, ::symlink(outside.file("made").c_str(), dangling.c_str()));

  struct Case {
    unsigned flags;
    PortResult result;
  };
  const Case refused[] = {
      {OPEN_READ | OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE, PORT_FAILED},
      {OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE | OPEN_NO_SHARING, PORT_FAILED},
      {OPEN_WRITE | OPEN_TRUNCATE, PORT_FAILED},
      {OPEN_READ | OPEN_WRITE | OPEN_CREATE, PORT_FAILED},
      {OPEN_WRITE | OPEN_CREATE | OPEN_APPEND, PORT_FAILED},
      {OPEN_READ | OPEN_WRITE | OPEN_CREATE | OPEN_EXCLUSIVE, PORT_EXISTS},
      {OPEN_READ | OPEN_NO_FOLLOW, PORT_FAILED},
      {OPEN_READ | OPEN_WRITE | OPEN_NO_FOLLOW, PORT_FAILED},
  };
  for (const Case& c : refused) {
    for (const std::string& path : {link, dangling}) {
      File file;
      EXPECT_EQ(c.result, open_file(path, c.flags, SHARE_DENY_NONE, &file)) << c.flags << " " << path;
      EXPECT_FALSE(file.is_open());
      if (c.result == PORT_FAILED) {
        EXPECT_EQ(ELOOP, last_error()) << c.flags;
      }
    }
  }
  EXPECT_EQ("precious bytes", test::read_file(target));
  EXPECT_THAT(test::list_names(outside.path()), ElementsAre("precious"));

  // An existing file opened without creating or cutting it: through the link, as ever.
  File file;
  ASSERT_EQ(PORT_OK, open_file(link, OPEN_READ, SHARE_DENY_NONE, &file));
  std::string got;
  EXPECT_EQ(PORT_SHORT, file.read(100, &got));
  EXPECT_EQ("precious bytes", got);
  file.close();
  ASSERT_EQ(PORT_OK, open_file(link, OPEN_WRITE, SHARE_DENY_NONE, &file));
  file.close();

  EXPECT_TRUE(is_symbolic_link(link));
  EXPECT_TRUE(is_symbolic_link(dangling));
  EXPECT_FALSE(is_symbolic_link(target));
  EXPECT_FALSE(is_symbolic_link(dir_.file("missing")));
  EXPECT_FALSE(is_symbolic_link(dir_.path()));
}

// The system's reason of the last failed call is kept for the message that reports it, and a
// call that succeeds leaves it alone.
TEST_F(PortTest, LastErrorIsTheReasonOfTheLastFailedCall) {
  File file;
  EXPECT_EQ(PORT_NOT_FOUND, open_file(dir_.file("absent"), OPEN_READ, SHARE_DENY_NONE, &file));
  EXPECT_EQ(ENOENT, last_error());
  EXPECT_EQ("No such file or directory", error_text(last_error()));
  ASSERT_EQ(PORT_OK, open_file(make("here", "x"), OPEN_READ, SHARE_DENY_NONE, &file));
  EXPECT_EQ(ENOENT, last_error());
  EXPECT_EQ(PORT_FAILED, open_file(dir_.path(), OPEN_READ, SHARE_DENY_NONE, &file));
  EXPECT_EQ(EISDIR, last_error());
  EXPECT_FALSE(directory_exists(dir_.file("here")));
  EXPECT_EQ(ENOTDIR, last_error());
  EXPECT_FALSE(directory_exists(dir_.file("absent")));
  EXPECT_EQ(ENOENT, last_error());
  {
    // What the file calls give, whatever the call: a write, a rename, a sync.
    test::FaultyFileSystem fs;
    fs.fail(test::CALL_WRITE, ENOSPC);
    fs.fail(test::CALL_RENAME, EXDEV);
    fs.fail(test::CALL_SYNC, EIO);
    File out;
    ASSERT_EQ(PORT_OK, open_file(dir_.file("out"), OPEN_WRITE | OPEN_CREATE, SHARE_DENY_NONE, &out));
    EXPECT_EQ(PORT_FAILED, out.write("data"));
    EXPECT_EQ(ENOSPC, last_error());
    EXPECT_EQ(PORT_FAILED, rename_file(dir_.file("out"), dir_.file("moved")));
    EXPECT_EQ(EXDEV, last_error());
    EXPECT_EQ(PORT_FAILED, out.sync());
    EXPECT_EQ(EIO, last_error());
    EXPECT_EQ("Input/output error", error_text(EIO));
  }
  // A sharing mode held by another open is a wait, whatever the system said.
  File holder;
  ASSERT_EQ(PORT_OK, open_file(dir_.file("here"), OPEN_READ, SHARE_DENY_ALL, &holder));
  EXPECT_EQ(PORT_LOCKED, open_file(dir_.file("here"), OPEN_READ, SHARE_DENY_NONE, &file));
  EXPECT_EQ(EAGAIN, last_error());
}

TEST_F(PortTest, NewFilesGetMode0666LessUmask) {
  const mode_t mask = umask(022);
  File file;
  ASSERT_EQ(PORT_OK, open_file(dir_.file("new"), OPEN_WRITE | OPEN_CREATE, SHARE_DENY_NONE, &file));
  std::string temp;
  File temp_file;
  ASSERT_EQ(PORT_OK, make_temp_file(dir_.path(), &temp, &temp_file));
  ASSERT_EQ(PORT_OK, make_directory(dir_.file("sub")));
  umask(mask);
  struct stat st;
  ASSERT_EQ(0, ::stat(dir_.file("new").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  ASSERT_EQ(0, ::stat(temp.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  ASSERT_EQ(0, ::stat(dir_.file("sub").c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 0777);
}

TEST_F(PortTest, SharingModesBetweenProcesses) {
  const std::string path = make("proc.dat", "data");
  // 0: the child's open succeeded; 1: it was refused by a sharing mode; 2: anything else.
  auto child_open = [&](unsigned flags, Share share) {
    return in_other_process([&] {
      File file;
      const PortResult r = open_file(path, flags, share, &file);
      return r == PORT_OK ? 0 : r == PORT_LOCKED ? 1 : 2;
    });
  };
  {
    File held;
    ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE | OPEN_APPEND, SHARE_DENY_ALL, &held));
    EXPECT_EQ(1, child_open(OPEN_READ, SHARE_DENY_NONE));
    EXPECT_EQ(1, child_open(OPEN_READ | OPEN_WRITE | OPEN_APPEND, SHARE_DENY_ALL));
  }
  {
    File held;
    ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ, SHARE_DENY_WRITE, &held));
    EXPECT_EQ(0, child_open(OPEN_READ, SHARE_DENY_WRITE));
    EXPECT_EQ(1, child_open(OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE));
  }
  // Released by the close: the other process gets in.
  EXPECT_EQ(0, child_open(OPEN_READ | OPEN_WRITE | OPEN_APPEND, SHARE_DENY_ALL));

  // The child holds the file; this process is refused until the child has gone.
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(0, pipe(to_child));
  ASSERT_EQ(0, pipe(from_child));
  const pid_t pid = fork();
  if (pid == 0) {
    File file;
    const char ok = open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_ALL, &file) == PORT_OK;
    char c = ok ? 'y' : 'n';
    if (write(from_child[1], &c, 1) != 1) _exit(2);
    if (read(to_child[0], &c, 1) != 1) _exit(2);  // hold until told to go
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(1, read(from_child[0], &c, 1));
  EXPECT_EQ('y', c);
  File mine;
  EXPECT_EQ(PORT_LOCKED, open_file(path, OPEN_READ, SHARE_DENY_NONE, &mine));
  c = 'x';
  ASSERT_EQ(1, write(to_child[1], &c, 1));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_EQ(PORT_OK, open_file(path, OPEN_READ, SHARE_DENY_NONE, &mine));
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
}

TEST_F(PortTest, ByteRangeLocksDoNotWait) {
  const std::string path = make("locks.dat", std::string(100, 'x'));
  File a, b;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &a));
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &b));
  ASSERT_EQ(PORT_OK, a.lock_region(0, 10));
  EXPECT_EQ(PORT_LOCKED, b.lock_region(5, 1));
  EXPECT_EQ(PORT_LOCKED, b.lock_region(9, 1, /*shared=*/true));
  EXPECT_EQ(PORT_OK, b.lock_region(10, 10));
  // Beyond the end of the file, as the log locks the bytes after its end.
  EXPECT_EQ(PORT_OK, b.lock_region(100, 512));
  EXPECT_EQ(PORT_LOCKED, a.lock_region(200, 1));
  ASSERT_EQ(PORT_OK, a.unlock_region(0, 10));
  EXPECT_EQ(PORT_OK, b.lock_region(0, 10));
  EXPECT_EQ(PORT_OK, b.unlock_region(0, 612));

  // Shared locks sit together; an exclusive one does not join them.
  ASSERT_EQ(PORT_OK, a.lock_region(0, 4, true));
  EXPECT_EQ(PORT_OK, b.lock_region(0, 4, true));
  File c;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &c));
  EXPECT_EQ(PORT_LOCKED, c.lock_region(0, 1));

  // Range locks never meet the sentinel of a sharing mode, nor the other way round.
  File d;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_ALL, &d));
  EXPECT_EQ(PORT_OK, d.lock_region(50, 10));
  EXPECT_EQ(PORT_OK, d.unlock_region(50, 10));
}

// A file system that takes at most a few bytes of each gathered write, as a system may.
class ShortWrites : public FileSystem {
 public:
  ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) override {
    ++calls;
    std::vector<iovec> cut;
    size_t room = TAKEN;
    for (int i = 0; i < count && room > 0; ++i) {
      iovec piece = pieces[i];
      piece.iov_len = std::min(piece.iov_len, room);
      room -= piece.iov_len;
      cut.push_back(piece);
    }
    return FileSystem::pwritev(fd, cut.data(), static_cast<int>(cut.size()), offset);
  }
  static constexpr size_t TAKEN = 7;
  int calls = 0;
};

// Pieces written at a position land back to back there, in one write of the system; the
// file's own position does not move. A write that the system takes only in part goes on where
// it stopped; more pieces than one system call takes go in as well.
TEST_F(PortTest, WriteAtPutsThePiecesBackToBack) {
  const std::string path = make("at.dat", "0123456789");
  File file;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &file));
  ASSERT_EQ(PORT_OK, file.seek(2));
  {
    test::FaultyFileSystem fs;
    ASSERT_EQ(PORT_OK, file.write_at(8, {"ab", "", "cde"}));
    EXPECT_EQ(1u, fs.calls_of(test::CALL_WRITE).size());
  }
  uint64_t at = 0;
  ASSERT_EQ(PORT_OK, file.tell(&at));
  EXPECT_EQ(2u, at);
  ASSERT_EQ(PORT_OK, file.write("X"));
  EXPECT_EQ("01X34567abcde", test::read_file(path));

  std::vector<std::string> parts;
  std::string whole;
  for (int i = 0; i < 3000; ++i) {
    parts.push_back(std::to_string(i) + ",");
    whole += parts.back();
  }
  const std::vector<std::string_view> views(parts.begin(), parts.end());
  ASSERT_EQ(PORT_OK, file.write_at(3, views.data(), views.size()));
  EXPECT_EQ("01X" + whole, test::read_file(path));

  ShortWrites short_writes;
  set_file_system(&short_writes);
  const PortResult r = file.write_at(1, {"abcdefghij", "k", "lmnopqrstu"});
  set_file_system(nullptr);
  ASSERT_EQ(PORT_OK, r);
  EXPECT_EQ(3, short_writes.calls);  // 7, 7 and the last 7 bytes
  EXPECT_EQ("0abcdefghijklmnopqrstu" + whole.substr(19), test::read_file(path));
}

TEST_F(PortTest, WriteAtFailures) {
  const std::string path = make("at.dat", "0123456789");
  File file;
  {
    test::FaultyFileSystem fs;
    ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &file));
    fs.fail(test::CALL_WRITE, ENOSPC, "at.dat");
    EXPECT_EQ(PORT_FAILED, file.write_at(0, {"ab"}));
    EXPECT_EQ(ENOSPC, last_error());
    // The disk fills up part way: what fits is written, then the rest fails.
    fs.fill_after("at.dat", 3, ENOSPC);
    EXPECT_EQ(PORT_FAILED, file.write_at(0, {"ab", "cd"}));
    EXPECT_EQ(ENOSPC, last_error());
  }
  EXPECT_EQ("abc3456789", test::read_file(path));
  // In a file opened for appending the system would put the bytes at the end.
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_WRITE | OPEN_APPEND, SHARE_DENY_NONE, &file));
  EXPECT_EQ(PORT_FAILED, file.write_at(0, {"zz"}));
  EXPECT_EQ(EINVAL, last_error());
  EXPECT_EQ("abc3456789", test::read_file(path));
  file.close();
  EXPECT_EQ(PORT_FAILED, file.write_at(0, {"zz"}));
}

// The second name is made for the file of the first: the same file, and the first name stays.
TEST_F(PortTest, LinkGivesTheFileASecondName) {
  const std::string config = make("SQUISH.CFG", "old configuration");
  const std::string backup = dir_.file("SQUISH.!CF");
  ASSERT_EQ(PORT_OK, link_file(config, backup));
  EXPECT_EQ("old configuration", test::read_file(backup));
  EXPECT_EQ("old configuration", test::read_file(config));
  struct stat a, b;
  ASSERT_EQ(0, ::stat(config.c_str(), &a));
  ASSERT_EQ(0, ::stat(backup.c_str(), &b));
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(2u, a.st_nlink);
  // A second name that is there already is left alone.
  const std::string other = make("other", "other file");
  EXPECT_EQ(PORT_EXISTS, link_file(config, other));
  EXPECT_EQ("other file", test::read_file(other));
  EXPECT_EQ(PORT_NOT_FOUND, link_file(dir_.file("missing"), dir_.file("new")));
  EXPECT_FALSE(file_exists(dir_.file("new")));
}

TEST_F(PortTest, DeleteAndRenameInReadOnlyDirectoryAreAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_EQ(PORT_OK, make_directory(dir_.file("ro")));
  const std::string f = dir_.file("ro/f.txt");
  test::write_file(f, "x");
  ASSERT_EQ(0, ::chmod(dir_.file("ro").c_str(), 0555));
  EXPECT_EQ(PORT_ACCESS_DENIED, remove_file(f));
  EXPECT_EQ(PORT_ACCESS_DENIED, rename_file(f, dir_.file("ro/g.txt")));
  EXPECT_EQ(PORT_ACCESS_DENIED, rename_file(f, dir_.file("g.txt")));
  EXPECT_TRUE(file_exists(f));
  ::chmod(dir_.file("ro").c_str(), 0755);
}

// The same refusals as the operating system gives them (EACCES in a directory without write
// access, EPERM for an immutable file or a sticky directory), given through the file calls so
// that they hold for root too; every other failure is told apart from them.
TEST_F(PortTest, RefusedDeleteRenameAndLinkAreAccessDeniedForEveryUser) {
  ASSERT_EQ(PORT_OK, make_directory(dir_.file("ro")));
  const std::string f = dir_.file("ro/f.txt");
  test::write_file(f, "x");
  const struct {
    int error;
    PortResult result;
  } cases[] = {{EACCES, PORT_ACCESS_DENIED}, {EPERM, PORT_ACCESS_DENIED}, {EIO, PORT_FAILED}};
  for (const auto& c : cases) {
    test::FaultyFileSystem fs;
    for (test::FileCall call : {test::CALL_REMOVE, test::CALL_RENAME, test::CALL_LINK}) {
      fs.fail(call, c.error, "ro/", 0, 0);
    }
    EXPECT_EQ(c.result, remove_file(f)) << c.error;
    EXPECT_EQ(c.result, rename_file(f, dir_.file("ro/g.txt"))) << c.error;
    EXPECT_EQ(c.result, rename_file(f, dir_.file("g.txt"))) << c.error;
    EXPECT_EQ(c.result, link_file(f, dir_.file("ro/h.txt"))) << c.error;
    EXPECT_EQ(4u, fs.calls().size());
    for (const test::RecordedCall& call : fs.calls()) EXPECT_TRUE(call.failed) << call.path;
    EXPECT_EQ("x", test::read_file(f));
    EXPECT_THAT(test::list_names(dir_.file("ro")), ElementsAre("f.txt"));
    EXPECT_FALSE(file_exists(dir_.file("g.txt")));
  }
}

// An immutable file can be neither removed nor renamed, not even by root (EPERM).
TEST_F(PortTest, DeleteAndRenameOfImmutableFileAreAccessDenied) {
  const std::string f = make("fixed.txt", "x");
  const int fd = ::open(f.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    ::close(fd);
    GTEST_SKIP() << "file attributes not supported here";
  }
  const int plain_flags = flags;
  flags |= FS_IMMUTABLE_FL;
  if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
    ::close(fd);
    GTEST_SKIP() << "cannot make a file immutable here (needs privilege)";
  }
  const PortResult removed = remove_file(f);
  const PortResult renamed = rename_file(f, dir_.file("moved.txt"));
  flags = plain_flags;
  ASSERT_EQ(0, ioctl(fd, FS_IOC_SETFLAGS, &flags));
  ::close(fd);
  EXPECT_EQ(PORT_ACCESS_DENIED, removed);
  EXPECT_EQ(PORT_ACCESS_DENIED, renamed);
  EXPECT_TRUE(file_exists(f));
}

// The run lock lives on a lock file beside the configuration, so it is taken whatever the
// configuration's own permissions: here every open of the configuration for writing is
// refused, as for a user without write permission (the superuser included), and the lock
// still excludes a second holder until the first lets go. A configuration that is a symbolic
// link shares the lock of the file it points to.
TEST_F(PortTest, RunLockHoldsWhateverTheConfigurationsPermissions) {
  const std::string config = make("SQUISH.CFG", "Address 2:280/50\r\n");
  ::chmod(config.c_str(), 0444);
  ASSERT_EQ(0, ::symlink("SQUISH.CFG", dir_.file("LINK.CFG").c_str()));
  EXPECT_EQ(config + ".lock", run_lock_name(dir_.file("LINK.CFG")));

  // Refuses to open the configuration file itself for writing.
  class ReadOnlyConfig : public FileSystem {
   public:
    explicit ReadOnlyConfig(std::string path) : path_(std::move(path)) { set_file_system(this); }
    ~ReadOnlyConfig() override { set_file_system(nullptr); }
    int open(const char* path, int flags, mode_t mode) override {
      if (path_ == path && (flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
      }
      return FileSystem::open(path, flags, mode);
    }

   private:
    std::string path_;
  } denied(config);

  File first, second;
  ASSERT_EQ(PORT_OK, take_run_lock(config, &first));
  EXPECT_EQ(PORT_LOCKED, take_run_lock(config, &second));
  EXPECT_EQ(PORT_LOCKED, take_run_lock(dir_.file("LINK.CFG"), &second));
  EXPECT_EQ(PORT_LOCKED, in_other_process([&] {
              File other;
              return take_run_lock(config, &other);
            }));
  first.close();
  EXPECT_EQ(PORT_OK, take_run_lock(dir_.file("LINK.CFG"), &second));
  // The lock file stays; the configuration is as it was.
  EXPECT_TRUE(file_exists(config + ".lock"));
  EXPECT_EQ("Address 2:280/50\r\n", test::read_file(config));
  // No lock file is made for a configuration that does not exist.
  EXPECT_EQ(PORT_NOT_FOUND, take_run_lock(dir_.file("MISSING.CFG"), &first));
  EXPECT_FALSE(file_exists(dir_.file("MISSING.CFG.lock")));
}

// A lock file that is a symbolic link is not followed: nothing is created or locked through it.
TEST_F(PortTest, RunLockDoesNotFollowALinkedLockFile) {
  const std::string config = make("SQUISH.CFG", "x");
  ASSERT_EQ(0, ::symlink(dir_.file("elsewhere").c_str(), (config + ".lock").c_str()));
  File lock;
  EXPECT_EQ(PORT_FAILED, take_run_lock(config, &lock));
  EXPECT_EQ(ELOOP, last_error());
  EXPECT_FALSE(file_exists(dir_.file("elsewhere")));
}

TEST_F(PortTest, ResolveLinksAndWriteProtection) {
  ::mkdir(dir_.file("real").c_str(), 0755);
  const std::string file = make("real/A.CFG", "x");
  ASSERT_TRUE(file_exists(file));
  ::mkdir(dir_.file("links").c_str(), 0755);
  ASSERT_EQ(0, ::symlink("../real/A.CFG", dir_.file("links/one").c_str()));
  ASSERT_EQ(0, ::symlink("one", dir_.file("links/two").c_str()));
  ASSERT_EQ(0, ::symlink(file.c_str(), dir_.file("abs").c_str()));
  ASSERT_EQ(0, ::symlink("loop", dir_.file("loop").c_str()));
  std::string target;
  for (const char* name : {"links/one", "links/two"}) {
    ASSERT_EQ(PORT_OK, resolve_links(dir_.file(name), &target)) << name;
    EXPECT_EQ(dir_.file("links/../real/A.CFG"), target) << name;
  }
  ASSERT_EQ(PORT_OK, resolve_links(dir_.file("abs"), &target));
  EXPECT_EQ(file, target);
  ASSERT_EQ(PORT_OK, resolve_links(file, &target));
  EXPECT_EQ(file, target);
  ASSERT_EQ(PORT_OK, resolve_links(dir_.file("missing"), &target));
  EXPECT_EQ(dir_.file("missing"), target);
  EXPECT_EQ(PORT_FAILED, resolve_links(dir_.file("loop"), &target));
  EXPECT_EQ(dir_.file("loop"), target);

  for (const mode_t mode : {0444, 0400, 0000, 0644, 0200, 0020, 0002}) {
    ::chmod(file.c_str(), mode);
    EXPECT_EQ((mode & 0222) == 0, write_protected(file)) << std::oct << mode;
    EXPECT_EQ((mode & 0222) == 0, write_protected(dir_.file("links/two"))) << std::oct << mode;
  }
  EXPECT_FALSE(write_protected(dir_.file("missing")));
  ::chmod(dir_.file("real").c_str(), 0555);
  EXPECT_FALSE(write_protected(dir_.file("real")));  // a directory is no protected file
  ::chmod(dir_.file("real").c_str(), 0755);
}

// A failing read is the source's failure, a failing write the copy's.
TEST_F(PortTest, CopyFileDataFailures) {
  const std::string from = make("SQUISH.CFG", std::string(100000, 'c'));
  std::string copy_name;
  File copy;
  ASSERT_EQ(PORT_OK, make_temp_file(dir_.path(), &copy_name, &copy, "SQUISH.CFG.tq-"));
  bool from_failed = false;
  for (const test::FileCall call : {test::CALL_READ, test::CALL_WRITE}) {
    test::FaultyFileSystem fs;
    fs.fail(call, EIO, call == test::CALL_READ ? from : copy_name);
    ASSERT_EQ(PORT_OK, open_file(copy_name, OPEN_WRITE | OPEN_TRUNCATE, SHARE_DENY_NONE, &copy));
    EXPECT_EQ(PORT_FAILED, copy_file_data(from, copy, &from_failed));
    EXPECT_EQ(EIO, last_error());
    EXPECT_EQ(call == test::CALL_READ, from_failed);
  }
}

TEST_F(PortTest, ListDirectoryByWildcard) {
  make("17.MSG", "seventeen");
  make("17.msg", "x");
  make("3.msg", "");
  make("notes.txt", "n");
  ASSERT_EQ(PORT_OK, make_directory(dir_.file("9.msg")));
  ASSERT_EQ(0, ::chmod(dir_.file("3.msg").c_str(), 0444));

  std::vector<DirEntry> entries;
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
  };
  ASSERT_EQ(PORT_OK, list_directory(dir_.file("*.msg"), false, &entries));
  EXPECT_THAT(names(), UnorderedElementsAre("17.msg", "3.msg", "9.msg"));
  ASSERT_EQ(PORT_OK, list_directory(dir_.file("*.msg"), true, &entries));
  EXPECT_THAT(names(), UnorderedElementsAre("17.MSG", "17.msg", "3.msg", "9.msg"));
  for (const auto& e : entries) {
    if (e.name == "17.MSG") {
      EXPECT_EQ(9u, e.size);
      EXPECT_FALSE(e.directory);
      EXPECT_FALSE(e.read_only);
    }
    if (e.name == "3.msg") {
      EXPECT_TRUE(e.read_only);
    }
    if (e.name == "9.msg") {
      EXPECT_TRUE(e.directory);
    }
  }
  // Backslashes separate directories; `?` is one character.
  ASSERT_EQ(PORT_OK, list_directory(dir_.path() + "\\1?.MSG", false, &entries));
  EXPECT_THAT(names(), ElementsAre("17.MSG"));
  ASSERT_EQ(PORT_OK, list_directory(dir_.file("*"), false, &entries));
  EXPECT_EQ(5u, entries.size());
  EXPECT_EQ(PORT_NOT_FOUND, list_directory(dir_.file("gone/*.msg"), true, &entries));
  EXPECT_TRUE(entries.empty());
}

// A file's version tells a changed file from the same one: its length, its times, and which
// file the name names. The open file and its name give the same version.
TEST_F(PortTest, FileVersionTellsAChangedFileFromTheSame) {
  const std::string path = make("version.cfg", "some text\n");
  FileVersion named;
  ASSERT_EQ(PORT_OK, file_version(path, &named));
  File file;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ, SHARE_DENY_NONE, &file));
  FileVersion opened;
  ASSERT_EQ(PORT_OK, file.version(&opened));
  EXPECT_EQ(named, opened);
  EXPECT_EQ(10u, opened.size);
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, opened.changed_ns);
  EXPECT_EQ(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, opened.modified_ns);
  // Reading changes nothing.
  std::string text;
  ASSERT_EQ(PORT_SHORT, file.read(100, &text));
  ASSERT_EQ(PORT_OK, file_version(path, &named));
  EXPECT_EQ(opened, named);
  // Another file put in its place is another version, even with the same bytes and times;
  // the open file keeps its own.
  const std::string other = make("other.cfg", "some text\n");
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, other.c_str(), times, 0));
  ASSERT_EQ(0, ::rename(other.c_str(), path.c_str()));
  ASSERT_EQ(PORT_OK, file_version(path, &named));
  EXPECT_NE(opened, named);
  EXPECT_EQ(opened.modified_ns, named.modified_ns);
  FileVersion still;
  ASSERT_EQ(PORT_OK, file.version(&still));
  EXPECT_EQ(opened.inode, still.inode);
  // Times put back after a change do not hide it: the change time cannot be set.
  ASSERT_EQ(PORT_OK, file_version(path, &opened));
  test::write_file(path, "some TEXT\n");
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
  ASSERT_EQ(PORT_OK, file_version(path, &named));
  EXPECT_EQ(opened.modified_ns, named.modified_ns);
  EXPECT_EQ(opened.size, named.size);
  EXPECT_GE(named.changed_ns, opened.changed_ns);
  EXPECT_EQ(PORT_NOT_FOUND, file_version(dir_.file("none.cfg"), &named));
  File closed;
  EXPECT_EQ(PORT_FAILED, closed.version(&named));
}

// ---- The record of what is written and not committed --------------------------------

class CommitTest : public PortTest {
 protected:
  void SetUp() override { forget_written(); }
  void TearDown() override { forget_written(); }
  // The paths of the calls of kind `call` from the `from`th call on.
  static std::vector<std::string> paths_of(const test::FaultyFileSystem& fs, test::FileCall call,
                                           size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < fs.calls().size(); ++i) {
      if (fs.calls()[i].call == call) out.push_back(fs.calls()[i].path);
    }
    return out;
  }
  std::string dir(std::string_view name) {
    const std::string path = dir_.file(name);
    ::mkdir(path.c_str(), 0777);
    return path;
  }
};

// Without a commit of a whole file system, every file written and every directory whose names
// changed is committed on its own, the files first; nothing else is.
TEST_F(CommitTest, WhatIsNotedIsCommittedOneByOneWhereThereIsNoFileSystemCommit) {
  const std::string a = dir("a"), b = dir("b"), c = dir("c"), d = dir("d"), e = dir("e"), f = dir("f"),
                    g = dir("g"), h = dir("h"), i = dir("i"), j = dir("j");
  test::write_file(b + "/old.dat", "old");
  test::write_file(c + "/read.dat", "read");
  test::write_file(e + "/synced.dat", "synced");
  test::write_file(f + "/cut.dat", "cut");
  test::write_file(i + "/from.dat", "from");
  test::FaultyFileSystem fs;
  fs.fail(test::CALL_SYNC_FS, ENOSYS, "", 0, 0);

  File made, rewritten, read, log, synced, cut, gone, moved;
  ASSERT_EQ(PORT_OK,
            open_file(a + "/new.dat", OPEN_WRITE | OPEN_CREATE | OPEN_EXCLUSIVE, SHARE_DENY_NONE, &made));
  ASSERT_EQ(PORT_OK, made.write("new"));
  ASSERT_EQ(PORT_OK, open_file(b + "/old.dat", OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &rewritten));
  ASSERT_EQ(PORT_OK, rewritten.write_at(1, {"L"}));
  std::string bytes;
  ASSERT_EQ(PORT_OK, open_file(c + "/read.dat", OPEN_READ, SHARE_DENY_NONE, &read));
  ASSERT_EQ(PORT_OK, read.read(4, &bytes));
  ASSERT_EQ(PORT_OK, open_file(d + "/log.dat", OPEN_WRITE | OPEN_CREATE | OPEN_APPEND | OPEN_UNRECORDED,
                               SHARE_DENY_NONE, &log));
  ASSERT_EQ(PORT_OK, log.write("a log line\n"));
  ASSERT_EQ(PORT_OK, open_file(e + "/synced.dat", OPEN_WRITE, SHARE_DENY_NONE, &synced));
  ASSERT_EQ(PORT_OK, synced.write("S"));
  ASSERT_EQ(PORT_OK, synced.sync());
  ASSERT_EQ(PORT_OK, open_file(f + "/cut.dat", OPEN_WRITE, SHARE_DENY_NONE, &cut));
  ASSERT_EQ(PORT_OK, cut.truncate(1));
  // A file written and removed again needs no commit; its directory does.
  ASSERT_EQ(PORT_OK, open_file(g + "/gone.dat", OPEN_WRITE | OPEN_CREATE, SHARE_DENY_NONE, &gone));
  ASSERT_EQ(PORT_OK, gone.write("gone"));
  gone.close();
  ASSERT_EQ(PORT_OK, remove_file(g + "/gone.dat"));
  ASSERT_EQ(PORT_OK, make_directory(h + "/new"));
  // What was written under the old name is committed under the new one.
  ASSERT_EQ(PORT_OK, open_file(i + "/from.dat", OPEN_WRITE, SHARE_DENY_NONE, &moved));
  ASSERT_EQ(PORT_OK, moved.write("F"));
  moved.close();
  ASSERT_EQ(PORT_OK, rename_file(i + "/from.dat", j + "/to.dat"));
  EXPECT_TRUE(written_uncommitted());

  size_t from = fs.calls().size();
  ASSERT_EQ(PORT_OK, commit_written());
  const std::vector<std::string> committed = paths_of(fs, test::CALL_SYNC, from);
  EXPECT_THAT(committed, UnorderedElementsAre(a + "/new.dat", b + "/old.dat", f + "/cut.dat", j + "/to.dat",
                                              a, g, h, h + "/new", i, j));
  ASSERT_EQ(10u, committed.size());
  for (size_t k = 0; k < 4; ++k) EXPECT_NE(std::string::npos, committed[k].find(".dat")) << "files first";
  EXPECT_FALSE(written_uncommitted());

  // The record is empty now: nothing to do. A file still open that is written again is noted
  // again.
  from = fs.calls().size();
  ASSERT_EQ(PORT_OK, commit_written());
  EXPECT_EQ(from, fs.calls().size());
  ASSERT_EQ(PORT_OK, rewritten.write("o"));
  ASSERT_EQ(PORT_OK, made.write("w"));
  ASSERT_EQ(PORT_OK, commit_written());
  EXPECT_THAT(paths_of(fs, test::CALL_SYNC, from), UnorderedElementsAre(a + "/new.dat", b + "/old.dat"));
}

// One commit for each file system that holds something noted, whichever way the file was
// reached: a file written through a symbolic link lies on the file system of its target.
TEST_F(CommitTest, EachFileSystemIsCommittedOnce) {
  test::FaultyFileSystem fs;
  ASSERT_EQ(PORT_OK, make_directory(dir_.file("two")));
  for (const char* name : {"one", "two/three", "four"}) {
    File file;
    ASSERT_EQ(PORT_OK, open_file(dir_.file(name), OPEN_WRITE | OPEN_CREATE, SHARE_DENY_NONE, &file));
    ASSERT_EQ(PORT_OK, file.write(name));
  }
  size_t from = fs.calls().size();
  ASSERT_EQ(PORT_OK, commit_written());
  EXPECT_EQ(1u, paths_of(fs, test::CALL_SYNC_FS, from).size());
  EXPECT_TRUE(paths_of(fs, test::CALL_SYNC, from).empty());

  // A second file system, where the machine has one (memory, apart from the disk).
  struct stat here, shm;
  if (::stat(dir_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system to write to";
  }
  char other[] = "/dev/shm/tqcommitXXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(other));
  struct Removed {
    const char* path;
    ~Removed() { std::filesystem::remove_all(path); }
  } removed{other};
  const std::string target = std::string(other) + "/target.dat";
  test::write_file(target, "target");
  ASSERT_EQ(0, ::symlink(target.c_str(), dir_.file("link.dat").c_str()));
  File file;
  ASSERT_EQ(PORT_OK, open_file(dir_.file("link.dat"), OPEN_WRITE, SHARE_DENY_NONE, &file));
  ASSERT_EQ(PORT_OK, file.write("T"));
  File beside;
  ASSERT_EQ(PORT_OK, open_file(dir_.file("beside.dat"), OPEN_WRITE | OPEN_CREATE, SHARE_DENY_NONE, &beside));
  from = fs.calls().size();
  ASSERT_EQ(PORT_OK, commit_written());
  EXPECT_THAT(paths_of(fs, test::CALL_SYNC_FS, from),
              UnorderedElementsAre(dir_.path(), dir_.file("link.dat")));
}

// A commit that fails names what it could not commit and why, and keeps the record, so that a
// later commit tries again.
TEST_F(CommitTest, FailedCommitNamesWhatAndKeepsTheRecord) {
  const struct {
    const char* what;
    void (*fail)(test::FaultyFileSystem&);
    const char* failed;  // in the directory of the test
  } cases[] = {
      {"syncfs", [](test::FaultyFileSystem& fs) { fs.fail(test::CALL_SYNC_FS, EIO); }, ""},
      {"fsync of the file where there is no syncfs",
       [](test::FaultyFileSystem& fs) {
         fs.fail(test::CALL_SYNC_FS, EINVAL, "", 0, 0);
         fs.fail(test::CALL_SYNC, EIO, "answer.msg");
       },
       "/answer.msg"},
      {"opening the directory", [](test::FaultyFileSystem& fs) { fs.fail(test::CALL_OPEN, EIO); }, ""},
  };
  for (const auto& c : cases) {
    forget_written();
    test::FaultyFileSystem fs;
    {
      File file;
      ASSERT_EQ(PORT_OK, open_file(dir_.file("answer.msg"), OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE,
                                   SHARE_DENY_NONE, &file));
      ASSERT_EQ(PORT_OK, file.write("answer"));
    }
    c.fail(fs);
    std::string failed;
    EXPECT_EQ(PORT_FAILED, commit_written(&failed)) << c.what;
    EXPECT_EQ(dir_.path() + c.failed, failed) << c.what;
    EXPECT_EQ(EIO, last_error()) << c.what;
    EXPECT_TRUE(written_uncommitted()) << c.what;
    fs.heal();
    const size_t from = fs.calls().size();
    EXPECT_EQ(PORT_OK, commit_written()) << c.what;
    EXPECT_EQ(1u, paths_of(fs, test::CALL_SYNC_FS, from).size()) << c.what;
  }
}

TEST(PortEnvironmentTest, EnvironmentAndMemory) {
  setenv("TQ_PORT_TEST", "value", 1);
  bool found = false;
  EXPECT_EQ("value", get_environment("TQ_PORT_TEST", &found));
  EXPECT_TRUE(found);
  unsetenv("TQ_PORT_TEST");
  EXPECT_EQ("", get_environment("TQ_PORT_TEST", &found));
  EXPECT_FALSE(found);
  EXPECT_TRUE(sharing_supported());
  EXPECT_GT(free_memory(), 0u);
}

// The calls of one kind among those recorded from `from` on.
size_t count_calls(const test::FaultyFileSystem& fs, test::FileCall call, size_t from = 0) {
  return static_cast<size_t>(std::count_if(fs.calls().begin() + static_cast<std::ptrdiff_t>(from),
                                           fs.calls().end(),
                                           [call](const test::RecordedCall& c) { return c.call == call; }));
}

// A large block is the system's mapping, aligned to a huge page, advised to be backed by huge
// pages, and given back whole; a small one, and a large one the system refuses, come from the
// ordinary allocator and are just as usable.
TEST(PortMemoryTest, LargeBlocksAreMappedAndRefusalFallsBackToTheAllocator) {
  test::FaultyFileSystem fs;
  const MemoryBlock none = reserve_memory(0);
  EXPECT_EQ(nullptr, none.start);
  release_memory(none);

  const size_t large = LARGE_MEMORY * 3 + 12345;
  const MemoryBlock mapped = reserve_memory(large);
  ASSERT_NE(nullptr, mapped.start);
  EXPECT_EQ(large, mapped.length);
  EXPECT_EQ(LARGE_MEMORY * 4, mapped.mapped);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(mapped.start) % LARGE_MEMORY);
  EXPECT_EQ(1u, count_calls(fs, test::CALL_MMAP));
  EXPECT_EQ(1u, count_calls(fs, test::CALL_MADVISE));
  std::memset(mapped.start, 0x5A, large);
  EXPECT_EQ(0x5A, mapped.start[large - 1]);
  size_t from = fs.calls().size();
  release_memory(mapped);
  EXPECT_EQ(1u, count_calls(fs, test::CALL_MUNMAP, from));

  from = fs.calls().size();
  const MemoryBlock small = reserve_memory(LARGE_MEMORY - 1);
  ASSERT_NE(nullptr, small.start);
  EXPECT_EQ(0u, small.mapped);
  EXPECT_EQ(0u, count_calls(fs, test::CALL_MMAP, from));
  std::memset(small.start, 1, small.length);
  release_memory(small);

  fs.fail(test::CALL_MMAP, ENOMEM);
  const MemoryBlock refused = reserve_memory(large);
  ASSERT_NE(nullptr, refused.start);
  EXPECT_EQ(large, refused.length);
  EXPECT_EQ(0u, refused.mapped);
  std::memset(refused.start, 0x33, large);
  EXPECT_EQ(0x33, refused.start[0]);
  from = fs.calls().size();
  release_memory(refused);
  EXPECT_EQ(0u, count_calls(fs, test::CALL_MUNMAP, from));

  // A refused hint changes nothing but the pages' size.
  fs.fail(test::CALL_MADVISE, EINVAL);
  const MemoryBlock unadvised = reserve_memory(LARGE_MEMORY);
  ASSERT_NE(nullptr, unadvised.start);
  EXPECT_EQ(LARGE_MEMORY, unadvised.mapped);
  std::memset(unadvised.start, 7, unadvised.length);
  release_memory(unadvised);
}

}  // namespace
}  // namespace port

#endif  // !defined(_WIN32)
