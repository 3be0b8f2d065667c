// What the platform layer does on Windows alone, on real files: the share modes between
// processes, mandatory byte-range locks, replacing renames refused by other opens, drive
// letters and backslashes, names of the code page, hard links, and the mapping of Windows
// errors, also as a test double of the seam gives them.
#if defined(_WIN32)

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "port/file_system.h"
#include "port/port.h"
#include "port/port_test_util.h"

namespace port {
namespace {

using port_test::read_bytes;
using port_test::write_bytes;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::wstring wide(std::string_view text) {
  std::wstring out(text.size() + 1, L'\0');
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

// The full path of `path`, as Windows resolves it (drive letter and backslashes).
std::string full_path(const std::string& path) {
  char out[MAX_PATH * 4];
  const DWORD n = ::GetFullPathNameA(path.c_str(), sizeof out, out, nullptr);
  return std::string(out, n);
}

// Whether the tests run under Wine, which differs from Windows in a few ways that the tests
// say where they meet them: its byte-range locks bar no read or write of another handle (they
// are advisory), and the read-only attribute is the host's permission bits, which bind no
// superuser.
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WindowsPortTest : public port_test::ScratchTest {};

// ---- Another process --------------------------------------------------------------------

// The helper that another process runs: this test program started again with
// --gtest_filter=WindowsHelper.Hold and TQ_PORT_HOLD="what|path|signal". It opens or locks the
// file as `what` says, creates the signal file when it holds it, and lets go once the signal
// file is gone. What it can be asked to do:
//   deny-all, deny-write, deny-none   open_file with that sharing mode (read and write)
//   lock0                             open deny none and lock byte 0 (a Squish base's lock)
//   run-lock                          take_run_lock of the configuration at the path
//   crt                               CreateFileW sharing read and write, not deletion, as the
//                                     C runtime's open does
TEST(WindowsHelper, Hold) {
  const char* job = std::getenv("TQ_PORT_HOLD");
  if (job == nullptr) GTEST_SKIP() << "run only as another process's helper";
  const std::string text(job);
  const size_t bar1 = text.find('|');
  const size_t bar2 = text.find('|', bar1 + 1);
  ASSERT_NE(std::string::npos, bar2);
  const std::string what = text.substr(0, bar1);
  const std::string path = text.substr(bar1 + 1, bar2 - bar1 - 1);
  const std::string signal = text.substr(bar2 + 1);
  File file;
  HANDLE raw = INVALID_HANDLE_VALUE;
  const unsigned RW = OPEN_READ | OPEN_WRITE;
  if (what == "deny-all") {
    ASSERT_EQ(PORT_OK, open_file(path, RW, SHARE_DENY_ALL, &file));
  } else if (what == "deny-write") {
    ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ, SHARE_DENY_WRITE, &file));
  } else if (what == "deny-none") {
    ASSERT_EQ(PORT_OK, open_file(path, RW, SHARE_DENY_NONE, &file));
  } else if (what == "lock0") {
    ASSERT_EQ(PORT_OK, open_file(path, RW, SHARE_DENY_NONE, &file));
    ASSERT_EQ(PORT_OK, file.lock_region(0, 1));
  } else if (what == "run-lock") {
    ASSERT_EQ(PORT_OK, take_run_lock(path, &file));
  } else if (what == "crt") {
    raw = ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, raw);
  } else {
    FAIL() << "no such job: " << what;
  }
  write_bytes(signal, "held");
  for (int waited = 0; waited < 60000 && ::GetFileAttributesA(signal.c_str()) != INVALID_FILE_ATTRIBUTES;
       waited += 5) {
    ::Sleep(5);
  }
  if (raw != INVALID_HANDLE_VALUE) ::CloseHandle(raw);
}

// Another process that holds a file as the helper's `what` says, while the object lives.
class OtherProcess {
 public:
  OtherProcess(const std::string& what, const std::string& path, const std::string& signal)
      : signal_(signal) {
    wchar_t program[MAX_PATH * 4];
    ::GetModuleFileNameW(nullptr, program, MAX_PATH * 4);
    ::SetEnvironmentVariableA("TQ_PORT_HOLD", (what + "|" + path + "|" + signal).c_str());
    std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=WindowsHelper.Hold";
    // What the helper's test run prints goes nowhere.
    SECURITY_ATTRIBUTES inherited;
    std::memset(&inherited, 0, sizeof inherited);
    inherited.nLength = sizeof inherited;
    inherited.bInheritHandle = TRUE;
    const HANDLE nowhere =
        ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                      OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
    std::memset(&process_, 0, sizeof process_);
    started_ = ::CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process_) != 0;
    if (nowhere != INVALID_HANDLE_VALUE) ::CloseHandle(nowhere);
    ::SetEnvironmentVariableA("TQ_PORT_HOLD", nullptr);
    // Until it holds the file (or has stopped trying).
    for (int waited = 0; started_ && waited < 60000; waited += 5) {
      if (::GetFileAttributesA(signal_.c_str()) != INVALID_FILE_ATTRIBUTES) {
        holding_ = true;
        break;
      }
      if (::WaitForSingleObject(process_.hProcess, 5) == WAIT_OBJECT_0) break;
    }
  }
  ~OtherProcess() { release(); }
  bool holding() const { return holding_; }
  // Lets the other process go, and waits until it has.
  void release() {
    if (!started_) return;
    ::DeleteFileA(signal_.c_str());
    ::WaitForSingleObject(process_.hProcess, 60000);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
    started_ = false;
  }

 private:
  std::string signal_;
  PROCESS_INFORMATION process_;
  bool started_ = false;
  bool holding_ = false;
};

// What this process gets while another process holds the file with a sharing mode: the share
// modes of Windows bind opens of every process alike.
TEST_F(WindowsPortTest, ShareModesBetweenProcesses) {
  const std::string path = make("proc.dat", "data");
  constexpr unsigned R = OPEN_READ;
  constexpr unsigned W = OPEN_READ | OPEN_WRITE;
  const struct {
    const char* held;
    unsigned flags;
    Share share;
    PortResult expected;
  } cases[] = {
      {"deny-all", R, SHARE_DENY_NONE, PORT_LOCKED},
      {"deny-all", W | OPEN_APPEND, SHARE_DENY_ALL, PORT_LOCKED},
      {"deny-all", R | OPEN_NO_SHARING, SHARE_DENY_NONE, PORT_LOCKED},
      {"deny-write", R, SHARE_DENY_WRITE, PORT_OK},
      {"deny-write", R, SHARE_DENY_NONE, PORT_OK},
      {"deny-write", W, SHARE_DENY_NONE, PORT_LOCKED},
      {"deny-write", OPEN_WRITE | OPEN_TRUNCATE, SHARE_DENY_NONE, PORT_LOCKED},
      {"deny-none", W, SHARE_DENY_NONE, PORT_OK},
      {"deny-none", R, SHARE_DENY_WRITE, PORT_LOCKED},  // the other may write
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << " elsewhere, open " << c.flags << "/" << c.share);
    OtherProcess other(c.held, path, dir_.file("signal"));
    ASSERT_TRUE(other.holding());
    File file;
    EXPECT_EQ(c.expected, open_file(path, c.flags, c.share, &file));
    if (c.expected == PORT_LOCKED) {
      EXPECT_EQ(EAGAIN, last_error());
    }
    file.close();
    other.release();
    // Released when the other process has gone.
    EXPECT_EQ(PORT_OK, open_file(path, W, SHARE_DENY_ALL, &file));
  }
  EXPECT_EQ("data", read_bytes(path));
}

// A Squish base locked on its first byte by another process: the lock is refused here, and a
// read of that byte through another handle fails as well (Windows locks are mandatory); the
// bytes after it read as ever.
TEST_F(WindowsPortTest, LockedSquishBaseRefusesLockAndRead) {
  const std::string path = make("AREA.SQD", "SD" + std::string(254, 'x'));
  OtherProcess other("lock0", path, dir_.file("signal"));
  ASSERT_TRUE(other.holding());
  File file;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &file));
  EXPECT_EQ(PORT_LOCKED, file.lock_region(0, 1));
  EXPECT_EQ(EAGAIN, last_error());
  EXPECT_EQ(PORT_OK, file.lock_region(1, 10));
  std::string got;
  if (!under_wine()) {
    EXPECT_EQ(PORT_FAILED, file.read(1, &got));
    EXPECT_EQ(EAGAIN, last_error());
  }
  ASSERT_EQ(PORT_OK, file.seek(1));
  EXPECT_EQ(PORT_OK, file.read(1, &got));
  EXPECT_EQ("D", got);
  other.release();
  EXPECT_EQ(PORT_OK, file.lock_region(0, 1));
  ASSERT_EQ(PORT_OK, file.seek(0));
  EXPECT_EQ(PORT_OK, file.read(2, &got));
  EXPECT_EQ("SD", got);
}

// Byte-range locks between two handles of this process: exclusive ones exclude, shared ones
// sit together, nothing waits, and a range beyond the end (as the log locks) can be locked.
// An unlock names a range as it was locked.
TEST_F(WindowsPortTest, ByteRangeLocksDoNotWait) {
  const std::string path = make("locks.dat", std::string(100, 'x'));
  File a, b, c;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &a));
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &b));
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &c));
  ASSERT_EQ(PORT_OK, a.lock_region(0, 10));
  EXPECT_EQ(PORT_LOCKED, b.lock_region(5, 1));
  EXPECT_EQ(PORT_LOCKED, b.lock_region(9, 1, /*shared=*/true));
  EXPECT_EQ(PORT_OK, b.lock_region(10, 10));
  EXPECT_EQ(PORT_OK, b.lock_region(100, 512));
  EXPECT_EQ(PORT_LOCKED, a.lock_region(200, 1));
  // The holder writes where it locked; another handle may not.
  ASSERT_EQ(PORT_OK, a.write("AAAA"));
  if (!under_wine()) {
    EXPECT_EQ(PORT_FAILED, b.write("BBBB"));
    EXPECT_EQ(EAGAIN, last_error());
  }
  ASSERT_EQ(PORT_OK, a.unlock_region(0, 10));
  EXPECT_EQ(PORT_OK, b.lock_region(0, 10));
  for (const auto& [at, length] : {std::pair<uint64_t, uint64_t>{0, 10}, {10, 10}, {100, 512}}) {
    EXPECT_EQ(PORT_OK, b.unlock_region(at, length));
  }
  EXPECT_EQ(PORT_FAILED, b.unlock_region(0, 10));  // nothing locked there any more
  EXPECT_EQ(ENOLCK, last_error());
  ASSERT_EQ(PORT_OK, a.lock_region(0, 4, true));
  EXPECT_EQ(PORT_OK, b.lock_region(0, 4, true));
  EXPECT_EQ(PORT_LOCKED, c.lock_region(0, 1));
  // Closing a handle releases its locks.
  a.close();
  b.close();
  EXPECT_EQ(PORT_OK, c.lock_region(0, 1));
}

// A replacing rename is refused while an open elsewhere does not share deletion (as the C
// runtime's opens do not): the target keeps its bytes, the source stays, and the refusal is
// access denied, as the configuration rewriter reports it. Opens of this program share
// deletion, so its own open files are renamed and removed.
TEST_F(WindowsPortTest, RenameOverAFileOpenWithoutDeleteSharingIsAccessDenied) {
  const std::string target = make("SQUISH.CFG", "old configuration");
  const std::string source = make("SQUISH.NEW", "new configuration");
  {
    OtherProcess other("crt", target, dir_.file("signal"));
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(PORT_ACCESS_DENIED, rename_file(source, target));
    EXPECT_EQ(EACCES, last_error());
    EXPECT_EQ("old configuration", read_bytes(target));
    EXPECT_EQ("new configuration", read_bytes(source));
    EXPECT_EQ(PORT_ACCESS_DENIED, rename_file(target, dir_.file("SQUISH.BAK")));
    EXPECT_EQ(PORT_ACCESS_DENIED, remove_file(target));
    EXPECT_EQ(EACCES, last_error());
  }
  {
    // Within one process as well: the source held without delete sharing.
    const HANDLE raw = ::CreateFileW(wide(source).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, raw);
    EXPECT_EQ(PORT_ACCESS_DENIED, rename_file(source, target));
    ::CloseHandle(raw);
    EXPECT_EQ("old configuration", read_bytes(target));
  }
  // The program's own open of the old file (deny write, as the configuration is read) does not
  // stand in the way of the backup rename.
  File reading;
  ASSERT_EQ(PORT_OK, open_file(target, OPEN_READ, SHARE_DENY_WRITE, &reading));
  ASSERT_EQ(PORT_OK, rename_file(target, dir_.file("SQUISH.BAK")));
  std::string got;
  EXPECT_EQ(PORT_SHORT, reading.read(100, &got));
  EXPECT_EQ("old configuration", got);
  ASSERT_EQ(PORT_OK, rename_file(source, target));
  EXPECT_EQ("new configuration", read_bytes(target));
  EXPECT_EQ("old configuration", read_bytes(dir_.file("SQUISH.BAK")));
}

// The run lock excludes a second holder in this process and in another one, leaves the lock
// file readable and writable (its byte is far out), and stays on the disk when released.
TEST_F(WindowsPortTest, RunLockExcludesOtherProcesses) {
  const std::string config = make("SQUISH.CFG", "Address 2:280/50\r\n");
  File first, second;
  ASSERT_EQ(PORT_OK, take_run_lock(config, &first));
  EXPECT_EQ(PORT_LOCKED, take_run_lock(config, &second));
  EXPECT_EQ(EAGAIN, last_error());
  EXPECT_EQ(PORT_LOCKED, take_run_lock(full_path(config), &second));
  // Letters in another case name the same file, and so the same lock.
  std::string upper = config;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  EXPECT_EQ(PORT_LOCKED, take_run_lock(upper, &second));
  File plain;
  ASSERT_EQ(PORT_OK, open_file(config + ".lock", OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &plain));
  ASSERT_EQ(PORT_OK, plain.write("x"));
  plain.close();
  first.close();
  {
    OtherProcess other("run-lock", config, dir_.file("signal"));
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(PORT_LOCKED, take_run_lock(config, &second));
  }
  EXPECT_EQ(PORT_OK, take_run_lock(config, &second));
  EXPECT_TRUE(file_exists(config + ".lock"));
  EXPECT_EQ("Address 2:280/50\r\n", read_bytes(config));
  EXPECT_EQ(PORT_NOT_FOUND, take_run_lock(dir_.file("MISSING.CFG"), &first));
  EXPECT_FALSE(file_exists(dir_.file("MISSING.CFG.lock")));
}

// Backslashes, slashes, drive letters, a drive's current directory, the \\?\ form and letters
// in another case all name the same file. Wine maps drive Z: to the root of the host, so a
// directory under Z:\tmp is one of the host's /tmp.
TEST_F(WindowsPortTest, PathsWithDriveLettersAndBackslashes) {
  const std::string full = full_path(dir_.path());
  ASSERT_GE(full.size(), 3u);
  ASSERT_EQ(':', full[1]);
  File file;
  ASSERT_EQ(PORT_OK, open_file(full + "\\one.txt", OPEN_WRITE | OPEN_CREATE, SHARE_DENY_NONE, &file));
  ASSERT_EQ(PORT_OK, file.write("one"));
  file.close();
  std::string mixed = full + "/one.txt";
  std::replace(mixed.begin(), mixed.end(), '\\', '/');
  std::string lower = full + "\\ONE.TXT";
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const std::string& name :
       {mixed, lower, "\\\\?\\" + full + "\\one.txt", dir_.path() + "\\.\\one.txt"}) {
    uint64_t size = 0;
    EXPECT_EQ(PORT_OK, file_size(name, &size)) << name;
    EXPECT_EQ(3u, size) << name;
    EXPECT_TRUE(file_exists(name)) << name;
  }
  // "C:one.txt" is one.txt in drive C's current directory.
  wchar_t kept[MAX_PATH * 4];
  ::GetCurrentDirectoryW(MAX_PATH * 4, kept);
  ASSERT_TRUE(::SetCurrentDirectoryA(full.c_str()));
  const std::string drive_relative = full.substr(0, 2) + "one.txt";
  const bool relative_found = file_exists(drive_relative);
  std::vector<DirEntry> entries;
  const PortResult listed = list_directory(full.substr(0, 2) + "*.txt", false, &entries);
  ::SetCurrentDirectoryW(kept);
  EXPECT_TRUE(relative_found);
  ASSERT_EQ(PORT_OK, listed);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("one.txt", entries[0].name);

  // The host's /tmp through Z:.
  if (::GetFileAttributesA("Z:\\tmp") == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no Z:\\tmp here";
  const std::string host = "Z:\\tmp\\tqport-drive-" + std::to_string(::GetCurrentProcessId());
  ASSERT_EQ(PORT_OK, make_directory(host));
  ASSERT_EQ(PORT_OK, open_file(host + "/two.txt", OPEN_WRITE | OPEN_CREATE, SHARE_DENY_NONE, &file));
  ASSERT_EQ(PORT_OK, file.write("two"));
  file.close();
  EXPECT_EQ("two", read_bytes(host + "\\two.txt"));
  EXPECT_EQ("two", read_bytes("z:/TMP/" + host.substr(7) + "/TWO.TXT"));
  EXPECT_EQ(PORT_OK, remove_file(host + "\\two.txt"));
  EXPECT_TRUE(::RemoveDirectoryA(host.c_str()));
}

// The whole directory is listed and our own wildcards pick the names, with or without regard
// to case. A name that the code page cannot spell is left out: no configuration names it.
TEST_F(WindowsPortTest, ListDirectoryByWildcard) {
  make("17.MSG", "seventeen");
  make("3.msg", "");
  make("notes.txt", "n");
  make("longername.msgx", "x");  // whose 8.3 name, where there is one, ends in .MSG
  ASSERT_EQ(PORT_OK, make_directory(dir_.file("9.msg")));
  ASSERT_TRUE(::SetFileAttributesA(dir_.file("3.msg").c_str(), FILE_ATTRIBUTE_READONLY));
  // A character outside the code page (unless it is UTF-8).
  const bool foreign = ::GetACP() != CP_UTF8;
  if (foreign) {
    const std::wstring name = wide(dir_.path()) + L"\\\x0436\x4e2d.msg";
    const HANDLE h =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    ::CloseHandle(h);
  }

  std::vector<DirEntry> entries;
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
  };
  ASSERT_EQ(PORT_OK, list_directory(dir_.file("*.msg"), false, &entries));
  EXPECT_THAT(names(), UnorderedElementsAre("3.msg", "9.msg"));
  ASSERT_EQ(PORT_OK, list_directory(dir_.file("*.msg"), true, &entries));
  EXPECT_THAT(names(), UnorderedElementsAre("17.MSG", "3.msg", "9.msg"));
  for (const auto& e : entries) {
    EXPECT_EQ(e.name == "17.MSG" ? 9u : 0u, e.directory ? 0u : e.size) << e.name;
    EXPECT_EQ(e.name == "3.msg", e.read_only) << e.name;
    EXPECT_EQ(e.name == "9.msg", e.directory) << e.name;
  }
  ASSERT_EQ(PORT_OK, list_directory(dir_.path() + "\\1?.MSG", false, &entries));
  EXPECT_THAT(names(), ElementsAre("17.MSG"));
  ASSERT_EQ(PORT_OK, list_directory(dir_.file("*"), false, &entries));
  EXPECT_EQ(5u, entries.size());
  EXPECT_EQ(PORT_NOT_FOUND, list_directory(dir_.file("gone/*.msg"), true, &entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(PORT_NOT_FOUND, list_directory(dir_.file("notes.txt/*"), true, &entries));
  ::SetFileAttributesA(dir_.file("3.msg").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsPortTest, HardLinkGivesTheFileASecondName) {
  const std::string config = make("SQUISH.CFG", "old configuration");
  const std::string backup = dir_.file("SQUISH.!CF");
  ASSERT_EQ(PORT_OK, link_file(config, backup));
  EXPECT_EQ("old configuration", read_bytes(backup));
  FileVersion a, b;
  ASSERT_EQ(PORT_OK, file_version(config, &a));
  ASSERT_EQ(PORT_OK, file_version(backup, &b));
  EXPECT_EQ(a.inode, b.inode);
  EXPECT_EQ(a.device, b.device);
  const std::string other = make("other", "other file");
  EXPECT_EQ(PORT_EXISTS, link_file(config, other));
  EXPECT_EQ("other file", read_bytes(other));
  EXPECT_EQ(PORT_NOT_FOUND, link_file(dir_.file("missing"), dir_.file("new")));
  EXPECT_FALSE(file_exists(dir_.file("new")));
}

TEST_F(WindowsPortTest, FileVersionTellsAChangedFileFromTheSame) {
  const std::string path = make("version.cfg", "some text\n");
  FileVersion named, opened;
  ASSERT_EQ(PORT_OK, file_version(path, &named));
  File file;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ, SHARE_DENY_NONE, &file));
  ASSERT_EQ(PORT_OK, file.version(&opened));
  EXPECT_EQ(named, opened);
  EXPECT_EQ(10u, opened.size);
  EXPECT_NE(0u, opened.inode);
  // What the system tells of the file, to the 100 nanoseconds of its time stamps.
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ((ticks - 116444736000000000) * 100, opened.modified_ns);
  // Another file put in its place is another version, even with the same bytes and times.
  const std::string other = make("other.cfg", "some text\n");
  const HANDLE h = ::CreateFileA(other.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &data.ftLastWriteTime));
  ::CloseHandle(h);
  file.close();
  ASSERT_EQ(PORT_OK, rename_file(other, path));
  ASSERT_EQ(PORT_OK, file_version(path, &named));
  EXPECT_NE(opened, named);
  EXPECT_NE(opened.inode, named.inode);
  EXPECT_EQ(opened.modified_ns, named.modified_ns);
  EXPECT_EQ(PORT_NOT_FOUND, file_version(dir_.file("none.cfg"), &named));
}

// The read-only attribute is the operator's protection; nothing else is copied to a new file.
TEST_F(WindowsPortTest, WriteProtectionAndPermissions) {
  const std::string path = make("A.CFG", "x");
  EXPECT_FALSE(write_protected(path));
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(write_protected(path));
  File file;
  if (!under_wine() || open_file(path, OPEN_WRITE, SHARE_DENY_NONE, &file) != PORT_OK) {
    EXPECT_EQ(PORT_ACCESS_DENIED, open_file(path, OPEN_WRITE, SHARE_DENY_NONE, &file));
    EXPECT_EQ(EACCES, last_error());
  }
  std::string temp;
  ASSERT_EQ(PORT_OK, make_temp_file(dir_.path(), &temp, &file));
  EXPECT_EQ(PORT_OK, copy_permissions(path, file));
  EXPECT_FALSE(write_protected(temp));  // still writable, to be renamed over the old one
  EXPECT_EQ(PORT_NOT_FOUND, copy_permissions(dir_.file("missing"), file));
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(write_protected(dir_.path()));
  EXPECT_FALSE(write_protected(dir_.file("missing")));
  std::string target;
  ASSERT_EQ(PORT_OK, resolve_links(path, &target));
  EXPECT_EQ(native_path(path), target);
  EXPECT_FALSE(is_symbolic_link(path));
}

// Where the system lets this user make symbolic links: opens that create or cut refuse one,
// and a configuration that is a link resolves to the file it leads to.
TEST_F(WindowsPortTest, SymbolicLinks) {
  const std::string target = make("real.cfg", "precious bytes");
  const std::string link = dir_.file("link.cfg");
  if (!::CreateSymbolicLinkW(wide(native_path(link)).c_str(), wide(native_path(target)).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !is_symbolic_link(link)) {
    GTEST_SKIP() << "no symbolic links for this user here";
  }
  File file;
  EXPECT_EQ(PORT_FAILED, open_file(link, OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE, SHARE_DENY_NONE, &file));
  EXPECT_EQ(ELOOP, last_error());
  EXPECT_EQ(PORT_FAILED, open_file(link, OPEN_READ | OPEN_NO_FOLLOW, SHARE_DENY_NONE, &file));
  EXPECT_EQ(PORT_EXISTS, open_file(link, OPEN_WRITE | OPEN_CREATE | OPEN_EXCLUSIVE, SHARE_DENY_NONE, &file));
  EXPECT_EQ("precious bytes", read_bytes(target));
  ASSERT_EQ(PORT_OK, open_file(link, OPEN_READ, SHARE_DENY_NONE, &file));
  std::string target_found;
  ASSERT_EQ(PORT_OK, resolve_links(link, &target_found));
  EXPECT_EQ(full_path(target), target_found);
  EXPECT_EQ(full_path(target) + ".lock", run_lock_name(link));
}

// ---- The seam ---------------------------------------------------------------------------

// A test double of the seam: fails the calls named with a Windows error, and passes the rest
// on to the system.
class FailingCalls : public FileSystem {
 public:
  FailingCalls() { set_file_system(this); }
  ~FailingCalls() override { set_file_system(nullptr); }
  DWORD create = 0, write = 0, move = 0, link = 0, find_next = 0, lock = 0, flush = 0;
  int creates_failed = 0;                     // how many CreateFileW calls to fail (all when negative)
  int moves_failed = -1;                      // how many MoveFileExW calls to fail (all when negative)
  int moves = 0;                              // the MoveFileExW calls made
  DWORD slept_ms = 0;                         // what Sleep was asked to wait, in all (it does not wait)
  std::vector<std::wstring> flushed_by_name;  // the files opened to be flushed

  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                     DWORD flags) override {
    if (create != 0 && creates_failed != 0) {
      if (creates_failed > 0) --creates_failed;
      ::SetLastError(create);
      return INVALID_HANDLE_VALUE;
    }
    if (access == GENERIC_WRITE && disposition == OPEN_EXISTING) flushed_by_name.push_back(name);
    return FileSystem::CreateFileW(name, access, share, disposition, flags);
  }
  BOOL WriteFile(HANDLE h, const void* data, DWORD n, DWORD* written, OVERLAPPED* at) override {
    if (write != 0) return fail(write);
    return FileSystem::WriteFile(h, data, n, written, at);
  }
  BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) override {
    ++moves;
    if (move != 0 && moves_failed != 0) {
      if (moves_failed > 0) --moves_failed;
      return fail(move);
    }
    return FileSystem::MoveFileExW(from, to, flags);
  }
  void Sleep(DWORD milliseconds) override { slept_ms += milliseconds; }
  BOOL CreateHardLinkW(const wchar_t* to, const wchar_t* from) override {
    if (link != 0) return fail(link);
    return FileSystem::CreateHardLinkW(to, from);
  }
  BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) override {
    if (find_next != 0) return fail(find_next);
    return FileSystem::FindNextFileW(find, data);
  }
  BOOL LockFileEx(HANDLE h, DWORD flags, DWORD low, DWORD high, OVERLAPPED* at) override {
    if (lock != 0) return fail(lock);
    return FileSystem::LockFileEx(h, flags, low, high, at);
  }
  BOOL FlushFileBuffers(HANDLE h) override {
    if (flush != 0) return fail(flush);
    return FileSystem::FlushFileBuffers(h);
  }

 private:
  static BOOL fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
  }
};

// Each Windows error becomes the result and errno number that callers look for; an error that
// has none is EIO.
TEST_F(WindowsPortTest, WindowsErrorsMapToResultsAndErrnoNumbers) {
  const std::string path = make("f.dat", "data");
  const struct {
    DWORD error;
    PortResult result;
    int errno_number;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, PORT_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, PORT_NOT_FOUND, ENOENT},
      {ERROR_INVALID_NAME, PORT_NOT_FOUND, ENOENT},
      {ERROR_ACCESS_DENIED, PORT_ACCESS_DENIED, EACCES},
      {ERROR_FILE_EXISTS, PORT_EXISTS, EEXIST},
      {ERROR_ALREADY_EXISTS, PORT_EXISTS, EEXIST},
      {ERROR_DISK_FULL, PORT_FAILED, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, PORT_FAILED, ENOSPC},
      {ERROR_SHARING_VIOLATION, PORT_LOCKED, EAGAIN},
      {ERROR_LOCK_VIOLATION, PORT_LOCKED, EAGAIN},
      {ERROR_WRITE_PROTECT, PORT_FAILED, EROFS},
      {ERROR_TOO_MANY_OPEN_FILES, PORT_FAILED, EMFILE},
      {ERROR_CRC, PORT_FAILED, EIO},
  };
  for (const auto& c : cases) {
    FailingCalls fs;
    fs.create = c.error;
    fs.creates_failed = -1;
    File file;
    EXPECT_EQ(c.result, open_file(path, OPEN_READ, SHARE_DENY_NONE, &file)) << c.error;
    EXPECT_EQ(c.errno_number, last_error()) << c.error;
    EXPECT_FALSE(file.is_open());
  }
  EXPECT_EQ("Resource temporarily unavailable", error_text(EAGAIN));
}

// The seam failing a call in the middle of the work gives what the caller expects of it.
TEST_F(WindowsPortTest, FailedCallsGiveTheMappedResult) {
  const std::string path = make("f.dat", "data");
  File file;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &file));
  {
    FailingCalls fs;
    fs.write = ERROR_DISK_FULL;
    EXPECT_EQ(PORT_FAILED, file.write("more"));
    EXPECT_EQ(ENOSPC, last_error());
    EXPECT_EQ(PORT_FAILED, file.write_at(0, {"a", "b"}));
    EXPECT_EQ(ENOSPC, last_error());
  }
  {
    FailingCalls fs;
    fs.lock = ERROR_LOCK_VIOLATION;
    EXPECT_EQ(PORT_LOCKED, file.lock_region(0, 1));
    EXPECT_EQ(EAGAIN, last_error());
    fs.lock = ERROR_INVALID_HANDLE;
    EXPECT_EQ(PORT_FAILED, file.lock_region(0, 1));
    EXPECT_EQ(EBADF, last_error());
  }
  file.close();
  {
    // A rename refused by another open of the target or the source is tried again for a
    // second, then access denied; other failures are not tried again.
    FailingCalls fs;
    for (const DWORD error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_SHARING_VIOLATION}}) {
      fs.move = error;
      fs.moves = 0;
      fs.slept_ms = 0;
      EXPECT_EQ(PORT_ACCESS_DENIED, rename_file(path, dir_.file("g.dat"))) << error;
      EXPECT_EQ(EACCES, last_error());
      EXPECT_EQ(21, fs.moves);
      EXPECT_EQ(1000u, fs.slept_ms);
    }
    fs.move = ERROR_NOT_SAME_DEVICE;
    fs.moves = 0;
    EXPECT_EQ(PORT_FAILED, rename_file(path, dir_.file("g.dat")));
    EXPECT_EQ(EXDEV, last_error());
    EXPECT_EQ(1, fs.moves);
  }
  {
    // A reader that lets go of the file within the second: the rename goes through.
    FailingCalls fs;
    fs.move = ERROR_SHARING_VIOLATION;
    fs.moves_failed = 3;
    ASSERT_EQ(PORT_OK, rename_file(path, dir_.file("g.dat")));
    EXPECT_EQ(4, fs.moves);
    EXPECT_EQ(150u, fs.slept_ms);
    fs.move = 0;
    ASSERT_EQ(PORT_OK, rename_file(dir_.file("g.dat"), path));
  }
  {
    // A volume without hard links: access denied, which the callers take for "copy instead".
    FailingCalls fs;
    for (const DWORD error : {DWORD{ERROR_INVALID_FUNCTION}, DWORD{ERROR_NOT_SUPPORTED}}) {
      fs.link = error;
      EXPECT_EQ(PORT_ACCESS_DENIED, link_file(path, dir_.file("h.dat"))) << error;
    }
  }
  EXPECT_EQ("data", read_bytes(path));
  EXPECT_FALSE(file_exists(dir_.file("g.dat")));
  EXPECT_FALSE(file_exists(dir_.file("h.dat")));
  {
    // A listing broken off part way is no listing.
    FailingCalls fs;
    fs.find_next = ERROR_NETNAME_DELETED;
    std::vector<DirEntry> entries;
    EXPECT_EQ(PORT_FAILED, list_directory(dir_.file("*"), false, &entries));
    EXPECT_EQ(EIO, last_error());
    EXPECT_TRUE(entries.empty());
  }
  {
    // A temporary name that exists is drawn again; one that never comes free is given up.
    FailingCalls fs;
    fs.create = ERROR_FILE_EXISTS;
    fs.creates_failed = 3;
    std::string temp;
    File made;
    ASSERT_EQ(PORT_OK, make_temp_file(dir_.path(), &temp, &made));
    EXPECT_TRUE(file_exists(temp));
    made.close();
    fs.creates_failed = -1;
    EXPECT_EQ(PORT_EXISTS, make_temp_file(dir_.path(), &temp, &made));
    fs.create = ERROR_ACCESS_DENIED;
    EXPECT_EQ(PORT_ACCESS_DENIED, make_temp_file(dir_.path(), &temp, &made));
  }
}

// ---- The record of what is written and not committed --------------------------------

// A file still open (here with deny all, which no second open for writing could get past) is
// committed through its own handle; a closed one is opened by its name. Names that differ only
// in the case of their letters are one entry, so a rename spelled in other letters moves it.
TEST_F(WindowsPortTest, CommitFlushesOpenFilesThroughTheirHandlesAndKeysIgnoreCase) {
  forget_written();
  ASSERT_EQ(PORT_OK, make_directory(dir_.file("Dir")));
  File held, closed;
  ASSERT_EQ(PORT_OK, open_file(dir_.file("Dir/Held.Dat"), OPEN_READ | OPEN_WRITE | OPEN_CREATE | OPEN_APPEND,
                               SHARE_DENY_ALL, &held));
  ASSERT_EQ(PORT_OK, held.write("held"));
  ASSERT_EQ(PORT_OK,
            open_file(dir_.file("Dir/From.Dat"), OPEN_WRITE | OPEN_CREATE, SHARE_DENY_NONE, &closed));
  ASSERT_EQ(PORT_OK, closed.write("from"));
  closed.close();
  ASSERT_EQ(PORT_OK, rename_file(dir_.file("DIR/FROM.DAT"), dir_.file("dir/to.dat")));
  // A file renamed while it is open is flushed through its handle under its new name.
  File moved;
  ASSERT_EQ(PORT_OK,
            open_file(dir_.file("Dir/Moving.Dat"), OPEN_WRITE | OPEN_CREATE, SHARE_DENY_ALL, &moved));
  ASSERT_EQ(PORT_OK, moved.write("moving"));
  ASSERT_EQ(PORT_OK, rename_file(dir_.file("Dir/Moving.Dat"), dir_.file("Dir/Moved.Dat")));
  FailingCalls fs;
  ASSERT_EQ(PORT_OK, commit_written());
  EXPECT_FALSE(written_uncommitted());
  ASSERT_EQ(1u, fs.flushed_by_name.size());
  EXPECT_EQ(wide(native_path(dir_.file("dir/to.dat"))), fs.flushed_by_name[0]);

  // A commit that fails names what and keeps the record.
  ASSERT_EQ(PORT_OK, held.write("more"));
  fs.flush = ERROR_IO_DEVICE;
  std::string failed;
  EXPECT_EQ(PORT_FAILED, commit_written(&failed));
  EXPECT_EQ(native_path(dir_.file("Dir/Held.Dat")), failed);
  EXPECT_EQ(EIO, last_error());
  EXPECT_TRUE(written_uncommitted());
  fs.flush = 0;
  EXPECT_EQ(PORT_OK, commit_written());
  EXPECT_FALSE(written_uncommitted());
  EXPECT_EQ(PORT_OK, sync_directory(dir_.file("Dir")));
  EXPECT_EQ(PORT_NOT_FOUND, sync_directory(dir_.file("gone")));
  forget_written();
}

// ---- Other services --------------------------------------------------------------------

// Standard output of a Windows program is in text mode: a line feed goes out as CR LF.
TEST_F(WindowsPortTest, StandardOutputWritesLineFeedsAsCrLf) {
  const std::string path = dir_.file("stdout.txt");
  class ToFile : public FileSystem {
   public:
    explicit ToFile(HANDLE out) : out_(out) { set_file_system(this); }
    ~ToFile() override { set_file_system(nullptr); }
    HANDLE GetStdHandle(DWORD which) override { return which == STD_OUTPUT_HANDLE ? out_ : nullptr; }

   private:
    HANDLE out_;
  };
  const HANDLE out =
      ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  {
    ToFile fs(out);
    write_stdout("one\ntwo\r\nthree");
    write_stdout("\n");
  }
  ::CloseHandle(out);
  EXPECT_EQ("one\r\ntwo\r\r\nthree\r\n", read_bytes(path));
  EXPECT_EQ("\r\n", TEXT_LINE_END);
}

// A large block is committed by VirtualAlloc and released by VirtualFree; a small one, and a
// large one VirtualAlloc refuses, come from the ordinary allocator.
TEST(WindowsMemoryTest, LargeBlocksAreCommittedAndRefusalFallsBackToTheAllocator) {
  class Memory : public FileSystem {
   public:
    Memory() { set_file_system(this); }
    ~Memory() override { set_file_system(nullptr); }
    bool refuse = false;
    int allocs = 0, frees = 0;
    void* VirtualAlloc(void* start, SIZE_T length, DWORD type, DWORD protection) override {
      ++allocs;
      if (refuse) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      return FileSystem::VirtualAlloc(start, length, type, protection);
    }
    BOOL VirtualFree(void* start, SIZE_T length, DWORD type) override {
      ++frees;
      return FileSystem::VirtualFree(start, length, type);
    }
  } memory;
  const size_t large = LARGE_MEMORY + 100;
  const MemoryBlock committed = reserve_memory(large);
  ASSERT_NE(nullptr, committed.start);
  EXPECT_NE(0u, committed.mapped);
  std::memset(committed.start, 0x5A, large);
  release_memory(committed);
  EXPECT_EQ(1, memory.allocs);
  EXPECT_EQ(1, memory.frees);

  const MemoryBlock small = reserve_memory(100);
  EXPECT_EQ(0u, small.mapped);
  EXPECT_EQ(1, memory.allocs);
  release_memory(small);

  memory.refuse = true;
  const MemoryBlock refused = reserve_memory(large);
  ASSERT_NE(nullptr, refused.start);
  EXPECT_EQ(0u, refused.mapped);
  std::memset(refused.start, 0x33, large);
  release_memory(refused);
  EXPECT_EQ(1, memory.frees);
}

TEST(WindowsEnvironmentTest, EnvironmentMemoryAndClock) {
  ASSERT_TRUE(::SetEnvironmentVariableA("TQ_PORT_TEST", "value"));
  bool found = false;
  EXPECT_EQ("value", get_environment("TQ_PORT_TEST", &found));
  EXPECT_TRUE(found);
  ASSERT_TRUE(::SetEnvironmentVariableA("TQ_PORT_TEST", ""));
  EXPECT_EQ("", get_environment("TQ_PORT_TEST", &found));
  EXPECT_TRUE(found);
  ASSERT_TRUE(::SetEnvironmentVariableA("TQ_PORT_TEST", std::string(5000, 'v').c_str()));
  EXPECT_EQ(std::string(5000, 'v'), get_environment("TQ_PORT_TEST", &found));
  ASSERT_TRUE(::SetEnvironmentVariableA("TQ_PORT_TEST", nullptr));
  EXPECT_EQ("", get_environment("TQ_PORT_TEST", &found));
  EXPECT_FALSE(found);
  EXPECT_TRUE(sharing_supported());
  EXPECT_GT(free_memory(), 0u);
  int64_t ns = 0;
  ASSERT_EQ(PORT_OK, clock_ns(&ns));
  EXPECT_NEAR(static_cast<double>(std::time(nullptr)), static_cast<double>(ns / 1000000000), 5.0);
}

}  // namespace
}  // namespace port

#endif  // defined(_WIN32)
