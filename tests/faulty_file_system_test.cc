// The ending of a process by the test file system, on real files in a temporary directory:
// each case runs in a forked child that is cut (or killed) after its calls, and the parent
// then looks at what the disk holds.
#include "tests/faulty_file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "port/port.h"
#include "tests/child_run.h"
#include "tests/test_util.h"

namespace {

using test::ENDED_STATUS;
using test::FaultyFileSystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Writes `text` to the file `name`, made or cut first; commits it when `sync`.
void put(const std::string& name, const std::string& text, bool sync = false) {
  port::File file;
  ASSERT_EQ(port::PORT_OK, port::open_file(name, port::OPEN_WRITE | port::OPEN_CREATE | port::OPEN_TRUNCATE,
                                           port::SHARE_DENY_NONE, &file));
  ASSERT_EQ(port::PORT_OK, file.write(text));
  if (sync) {
    ASSERT_EQ(port::PORT_OK, file.sync());
  }
}

// Commits the whole file system through a file on it.
void sync_all(const std::string& name) {
  port::File file;
  ASSERT_EQ(port::PORT_OK, port::open_file(name, port::OPEN_READ, port::SHARE_DENY_NONE, &file));
  ASSERT_EQ(0, port::file_system().sync_file_system(file.fd()));
}

std::vector<test::FileCall> kinds(const test::ChildRun& run) {
  std::vector<test::FileCall> out;
  for (const test::RecordedCall& call : run.made) out.push_back(call.call);
  return out;
}

// Ends the child with `mode` at its next call, which is made here.
void end_here(FaultyFileSystem& fs, test::EndMode mode) {
  fs.end_at(fs.call_count() + 1, mode);
  (void)port::remove_file("never-there");
}

// Files set up in a directory, calls made on them in a child that is then cut, and the
// directory afterwards: every name with its bytes, the names not listed absent.
struct CutCase {
  const char* name;
  std::map<std::string, std::string> before;
  std::function<void()> calls;
  std::map<std::string, std::string> after;
};

// The configuration rewrite's replacement: the new file written under a temporary name and
// synced, the old file linked to its backup name, the new one renamed over the old one.
void replace_by_rename() {
  std::string temp;
  port::File file;
  ASSERT_EQ(port::PORT_OK, port::make_temp_file(".", &temp, &file, "cfg"));
  ASSERT_EQ(port::PORT_OK, file.write("new"));
  ASSERT_EQ(port::PORT_OK, file.sync());
  file.close();
  ASSERT_EQ(port::PORT_OK, port::remove_file("cfg.bak"));
  ASSERT_EQ(port::PORT_OK, port::link_file("cfg", "cfg.bak"));
  ASSERT_EQ(port::PORT_OK, port::rename_file(temp, "cfg"));
}

TEST(FaultyFileSystemCut, PowerCutLeavesWhatWasDurable) {
  const std::vector<CutCase> cases = {
      {"a write without fsync is dropped", {{"a", "old"}}, [] { put("a", "new text"); }, {{"a", "old"}}},
      {"a write with fsync is kept", {{"a", "old"}}, [] { put("a", "new text", true); }, {{"a", "new text"}}},
      {"what was written after the fsync is dropped",
       {{"a", "old"}},
       [] {
         port::File file;
         ASSERT_EQ(port::PORT_OK, port::open_file("a", port::OPEN_WRITE, port::SHARE_DENY_NONE, &file));
         ASSERT_EQ(port::PORT_OK, file.write("1"));
         ASSERT_EQ(port::PORT_OK, file.sync());
         ASSERT_EQ(port::PORT_OK, file.write("2"));
         ASSERT_EQ(port::PORT_OK, file.truncate(1));
       },
       {{"a", "1ld"}}},
      {"a rename without a directory sync is undone",
       {{"a", "A"}, {"b", "B"}},
       [] { ASSERT_EQ(port::PORT_OK, port::rename_file("a", "b")); },
       {{"a", "A"}, {"b", "B"}}},
      {"a rename with a directory sync is kept",
       {{"a", "A"}, {"b", "B"}},
       [] {
         ASSERT_EQ(port::PORT_OK, port::rename_file("a", "b"));
         ASSERT_EQ(port::PORT_OK, port::sync_directory("."));
       },
       {{"b", "A"}}},
      {"a renamed file keeps its content through the rename, not its later writes",
       {{"a", "A"}},
       [] {
         ASSERT_EQ(port::PORT_OK, port::rename_file("a", "b"));
         ASSERT_EQ(port::PORT_OK, port::sync_directory("."));
         put("b", "later");
       },
       {{"b", "A"}}},
      {"a new file that was never synced vanishes", {}, [] { put("n", "new"); }, {}},
      {"a new file synced in a directory not synced vanishes", {}, [] { put("n", "new", true); }, {}},
      {"a new file whose directory was synced stays, empty",
       {},
       [] {
         put("n", "new");
         ASSERT_EQ(port::PORT_OK, port::sync_directory("."));
       },
       {{"n", ""}}},
      {"a new file synced with its directory stays",
       {},
       [] {
         put("n", "new", true);
         ASSERT_EQ(port::PORT_OK, port::sync_directory("."));
       },
       {{"n", "new"}}},
      {"a removed file is back",
       {{"a", "A"}},
       [] { ASSERT_EQ(port::PORT_OK, port::remove_file("a")); },
       {{"a", "A"}}},
      {"a removed file is back with its own content, not that of a new file in its place",
       {{"a", "A"}},
       [] {
         ASSERT_EQ(port::PORT_OK, port::remove_file("a"));
         put("c", "C", true);  // likely to get the inode number that "a" had
       },
       {{"a", "A"}}},
      {"a new directory not synced goes with what it holds",
       {},
       [] {
         ASSERT_EQ(port::PORT_OK, port::make_directory("d"));
         put("d/f", "F", true);
         ASSERT_EQ(port::PORT_OK, port::sync_directory("d"));
       },
       {}},
      {"a commit of the whole file system keeps everything",
       {{"a", "A"}, {"b", "B"}},
       [] {
         put("n", "new");
         ASSERT_EQ(port::PORT_OK, port::rename_file("a", "b"));
         ASSERT_EQ(port::PORT_OK, port::make_directory("d"));
         put("d/f", "F");
         sync_all("n");
         put("b", "after the commit");
       },
       {{"b", "A"}, {"d/f", "F"}, {"n", "new"}}},
      // The configuration rewrite: the new file written under a temporary name and synced,
      // the old file linked to its backup name, the new one renamed over the old one.
      {"a replacement by rename is undone until its directory is synced",
       {{"cfg", "old"}, {"cfg.bak", "older"}},
       [] { replace_by_rename(); },
       {{"cfg", "old"}, {"cfg.bak", "older"}}},
      {"a replacement by rename is kept once its directory is synced",
       {{"cfg", "old"}, {"cfg.bak", "older"}},
       [] {
         replace_by_rename();
         ASSERT_EQ(port::PORT_OK, port::sync_directory("."));
       },
       {{"cfg", "new"}, {"cfg.bak", "old"}}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir("tqcut");
    for (const auto& [name, text] : c.before) test::write_file(dir.file(name), text);
    const test::ChildRun run = test::run_in_child(dir.path(), [&](FaultyFileSystem& fs) {
      fs.end_at(SIZE_MAX, test::POWER_CUT);  // follows the calls from here
      c.calls();
      end_here(fs, test::POWER_CUT);
      return 1;  // not reached
    });
    EXPECT_EQ(ENDED_STATUS, run.status);
    std::map<std::string, std::string> found;
    for (const std::string& name : test::list_names(dir.path())) {
      if (name == "d") {
        for (const std::string& inner : test::list_names(dir.file("d"))) {
          found["d/" + inner] = test::read_file(dir.file("d/" + inner));
        }
      } else {
        found[name] = test::read_file(dir.file(name));
      }
    }
    EXPECT_EQ(c.after, found);
  }
}

// A kill keeps every write and every name change, synced or not, as the page cache would.
TEST(FaultyFileSystemCut, KillKeepsEverything) {
  const test::TempDir dir("tqkill");
  test::write_file(dir.file("a"), "A");
  test::write_file(dir.file("b"), "B");
  const test::ChildRun run = test::run_in_child(dir.path(), [](FaultyFileSystem& fs) {
    put("n", "new");
    put("b", "b written");
    EXPECT_EQ(port::PORT_OK, port::rename_file("a", "c"));
    EXPECT_EQ(port::PORT_OK, port::make_directory("d"));
    end_here(fs, test::KILL);
    return 1;
  });
  EXPECT_EQ(ENDED_STATUS, run.status);
  EXPECT_THAT(test::list_names(dir.path()), ElementsAre("b", "c", "d", "n"));
  EXPECT_EQ("b written", test::read_file(dir.file("b")));
  EXPECT_EQ("A", test::read_file(dir.file("c")));
  EXPECT_EQ("new", test::read_file(dir.file("n")));
}

// The instants of a run are its counted calls: a clean run tells how many there are and of
// what kind, and a run ended at call N has made the calls before N and not call N itself.
TEST(FaultyFileSystemCut, EndsBeforeTheCallItIsSetAt) {
  const test::TempDir dir("tqend");
  const auto body = [](FaultyFileSystem&) {
    port::File file;
    if (port::open_file("f", port::OPEN_WRITE | port::OPEN_CREATE, port::SHARE_DENY_NONE, &file) !=
        port::PORT_OK) {
      return 2;
    }
    for (const char* piece : {"1", "2", "3"}) {
      if (file.write(piece) != port::PORT_OK) return 2;
    }
    return 7;
  };
  const test::ChildRun clean = test::run_in_child(dir.path(), body);
  EXPECT_EQ(7, clean.status);
  // The open, its look at what it opened and at the sharing locks of other opens, three
  // writes, the close.
  EXPECT_EQ(7u, clean.calls);
  EXPECT_THAT(kinds(clean),
              ElementsAre(test::CALL_OPEN, test::CALL_FSTAT, test::CALL_GET_LOCK, test::CALL_WRITE,
                          test::CALL_WRITE, test::CALL_WRITE, test::CALL_CLOSE));
  EXPECT_EQ("f", clean.made[0].path);
  EXPECT_EQ("123", test::read_file(dir.file("f")));

  const std::vector<std::string> left = {"", "", "", "", "1", "12", "123"};
  for (size_t n = 1; n <= clean.calls; ++n) {
    SCOPED_TRACE(n);
    test::remove_file(dir.file("f"));
    const test::ChildRun killed = test::run_in_child(dir.path(), body, n, test::KILL);
    EXPECT_EQ(ENDED_STATUS, killed.status);
    EXPECT_EQ(n, killed.calls);
    EXPECT_EQ(n > 1, std::filesystem::exists(dir.file("f")));
    EXPECT_EQ(left[n - 1], test::read_file(dir.file("f")));
  }
}

// A child that ends through exit() reports its calls as one that returns does.
TEST(FaultyFileSystemCut, ChildEndingThroughExitReportsItsCalls) {
  const test::TempDir dir("tqexit");
  const test::ChildRun run = test::run_in_child(dir.path(), [](FaultyFileSystem&) -> int {
    (void)port::remove_file("x");
    (void)port::remove_file("y");
    std::exit(9);
  });
  EXPECT_EQ(9, run.status);
  EXPECT_EQ(2u, run.calls);
  EXPECT_THAT(kinds(run), ElementsAreArray({test::CALL_REMOVE, test::CALL_REMOVE}));
  EXPECT_EQ("y", run.made[1].path);
}

}  // namespace
