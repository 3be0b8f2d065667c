// The configuration rewrite on a disk that fails: every file call of a rewrite is made to
// fail in turn through the fault-injecting file system, and the configuration file and its
// three backups must be left exactly as they were whenever the run stops.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "config/command_args.h"
#include "config/model.h"
#include "config/reader.h"
#include "config/rewriter.h"
#include "port/file_system.h"
#include "port/port.h"
#include "tests/faulty_file_system.h"
#include "tests/model_fixture.h"

namespace {

using test::addr;
using test::CALL_LINK;
using test::FileCall;
using test::RecordedCall;
using ::testing::Contains;
using ::testing::ExitedWithCode;

// A stop leaves the configuration file as it was: the run does not claim it changed.
constexpr int STOPPED = 128;
// The start of the names of the rewrite's temporary files, and one with its unique part
// written as mkstemp's pattern.
constexpr const char* TEMP_START = "SQUISH.CFG.tq-";
constexpr const char* TEMP_PATTERN = "SQUISH.CFG.tq-XXXXXX";

// What a run leaves in the configuration's directory.
enum Left {
  OLD_FILES,          // stopped: the file and its backups as they were, nothing else
  NEW_FILE_KEPT,      // stopped: the same, and the new file under its temporary name
  ROTATED,            // went on: the new file in place, the backups rotated
  ROTATED_HELD_LEFT,  // went on, but the old oldest backup stays under a temporary name
};

struct Case {
  int error;
  Left left;
  // The stop lines logged (none for a run that goes on). In them NEW stands for the kept new
  // file, GONE for a temporary file of the rewrite that is gone again, PATTERN for the name
  // pattern of the temporary files.
  std::vector<std::string> logged;
  // The file that the reason line after them names, with the error's text: a name in the
  // configuration's directory, NEW, GONE or PATTERN; "" for the file the last line names.
  std::string reason_on = "";
};

class RewriterFaultTest : public test::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    test::make_dir(cfg_dir());
    test::make_dir(netmail_dir());
  }

  std::string cfg_dir() const { return dir_.file("cfg"); }
  std::string cfg(const std::string& name) const { return cfg_dir() + "/" + name; }
  std::string config_path() const { return cfg("SQUISH.CFG"); }
  std::string log_path() const { return dir_.file("tarquel.log"); }

  std::string old_config() const {
    return "Address 2:280/50\r\nNetArea NETMAIL " + netmail_dir() +
           "\r\n#Group Fido\r\n#Zones 2\r\n#EndGroup\r\n#User 2:280/7 pw AB\r\n#LogFile " + log_path() +
           "\r\n#LogLevel 6\r\nEchoArea MUFFIN /msg/muffin 2:280/1\r\nEchoArea OTHER /msg/other 2:280/1\r\n";
  }
  // The files of the directory before the rewrite: the configuration and three backups.
  std::map<std::string, std::string> old_files() const {
    return {{"SQUISH.CFG", old_config()},
            {"SQUISH.!CF", "; the newest backup\r\n"},
            {"SQUISH.!!C", "; the middle backup\r\n"},
            {"SQUISH.!!!", "; the oldest backup\r\n"}};
  }
  // After a rewrite that went on: the new file and the backups one place older.
  std::map<std::string, std::string> rotated_files(const std::string& new_bytes) const {
    const std::map<std::string, std::string> old = old_files();
    return {{"SQUISH.CFG", new_bytes},
            {"SQUISH.!CF", old.at("SQUISH.CFG")},
            {"SQUISH.!!C", old.at("SQUISH.!CF")},
            {"SQUISH.!!!", old.at("SQUISH.!!C")}};
  }

  std::map<std::string, std::string> cfg_files() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : test::list_names(cfg_dir())) files[name] = test::read_file(cfg(name));
    return files;
  }

  // Lays out the directory as before the rewrite, reads and validates the configuration as a
  // run does and links 2:280/7 to MUFFIN; the log starts empty.
  void prepare() {
    for (const std::string& name : test::list_names(cfg_dir())) test::remove_file(cfg(name));
    for (const auto& [name, bytes] : old_files()) test::write_file(cfg(name), bytes);
    close_log();
    set_defaults(config);
    exit_flags = 0;
    // Written just now, the file's version cannot vouch for the bytes read: the rewrite reads
    // the old file to compare it, and each of those reads can fail too.
    {
      ConfigReader reader(config);
      read_config(reader, config_path());
    }
    // The validation of a run: the own address and the netmail path, the message-base library
    // started (which tells whether file sharing is there, as the opening of the netmail area
    // does), then the rest of the model.
    check_address_and_netmail(config);
    open_message_library();
    config.sharing_flag = port::sharing_supported();
    CommandLine command_line;
    validate_config(config, command_line);
    // The link an accepted request of the user makes: the address sorted into the node list
    // (Sort is on), the area changed.
    const NodeAddress user = config.UserList.front()->addresses.front();
    AreaEntry* muffin = find_area(config, "MUFFIN");
    ASSERT_NE(nullptr, muffin);
    ASSERT_EQ(muffin->group, find_group_by_zone(config, user.zone));
    insert_node_sorted(config, *muffin, user);
    muffin->state = AREA_CHANGED;
    close_log();
    test::remove_file(log_path());
  }

  // A rewrite that goes to its end, with the calls it made.
  std::vector<RecordedCall> record_rewrite(bool with_links, std::string* new_bytes) {
    prepare();
    std::vector<RecordedCall> calls;
    {
      test::FaultyFileSystem fs;
      if (!with_links) fs.fail(CALL_LINK, EPERM, "", 0, 0);
      rewrite_config(config, config_path());
      calls = fs.calls();
    }
    *new_bytes = test::read_file(config_path());
    EXPECT_EQ(rotated_files(*new_bytes), cfg_files());
    return calls;
  }

  // Checks what one run that met a failure left behind.
  void check_left(const Case& c, const std::string& new_bytes, const std::string& what) {
    std::map<std::string, std::string> files = cfg_files();
    std::string temporary;  // a file left under a temporary name
    for (const auto& [name, bytes] : files) {
      if (name.rfind(TEMP_START, 0) == 0) temporary = name;
    }
    const bool keeps_one = c.left == NEW_FILE_KEPT || c.left == ROTATED_HELD_LEFT;
    if (keeps_one) {
      ASSERT_FALSE(temporary.empty()) << what;
      EXPECT_EQ(c.left == NEW_FILE_KEPT ? new_bytes : old_files().at("SQUISH.!!!"), files[temporary]) << what;
      files.erase(temporary);
    }
    EXPECT_EQ(c.left == ROTATED || c.left == ROTATED_HELD_LEFT ? rotated_files(new_bytes) : old_files(),
              files)
        << what;

    const std::vector<std::string> log = logged();
    if (c.logged.empty()) {
      for (const std::string& line : log) EXPECT_NE('!', line[0]) << what << ": " << line;
      return;
    }
    std::vector<std::string> wanted;
    bool names_gone = false;  // a file gone again, under a name not known here
    auto with_names = [&](std::string line) {
      for (const auto& [word, name] : {std::pair<std::string, std::string>{"NEW", cfg(temporary)},
                                       {"GONE", cfg(TEMP_PATTERN)},
                                       {"PATTERN", cfg(TEMP_PATTERN)}}) {
        const size_t at = line.find(word);
        if (at == std::string::npos) continue;
        line.replace(at, word.size(), name);
        names_gone = names_gone || word == "GONE";
      }
      return line;
    };
    for (const std::string& line : c.logged) wanted.push_back(with_names(line));
    std::string path = with_names(c.reason_on);
    if (c.reason_on.empty()) {
      const std::string& stop = wanted.back();
      const size_t open_quote = stop.find('`');
      path = stop.substr(open_quote + 1, stop.find('\'', open_quote) - open_quote - 1);
    } else if (path == c.reason_on) {
      path = cfg(path);
    }
    wanted.push_back("! System error on `" + path + "': " + std::strerror(c.error));
    wanted.push_back("+ End, Tarquel V0.36b (128)");
    ASSERT_GE(log.size(), wanted.size()) << what;
    std::vector<std::string> tail(log.end() - static_cast<long>(wanted.size()), log.end());
    if (names_gone) {
      // Every temporary name is taken as the pattern, in what was logged and what is wanted.
      for (std::vector<std::string>* lines : {&wanted, &tail}) {
        for (std::string& line : *lines) {
          for (size_t at = line.find(cfg(TEMP_START)); at != std::string::npos;
               at = line.find(cfg(TEMP_START), at + 1)) {
            line.replace(at, cfg(TEMP_PATTERN).size(), cfg(TEMP_PATTERN));
          }
        }
      }
    }
    EXPECT_EQ(wanted, tail) << what;
  }

  // Fails every call of a rewrite in turn (each call with each error of its description in
  // `cases`) and checks each outcome. Every call made must have a description there, and
  // every description must have been met.
  void fail_each_call(bool with_links, const std::map<std::string, std::vector<Case>>& cases) {
    std::string new_bytes;
    const std::vector<RecordedCall> calls = record_rewrite(with_links, &new_bytes);
    ASSERT_NE(old_config(), new_bytes);

    // The new file, the old oldest backup held, and (without links) the copy of the old file.
    std::vector<std::string> temporaries;
    auto name_of = [&](const std::string& path) {
      std::string name = path.substr(path.rfind('/') + 1);
      if (name.empty()) return std::string("cfg/");
      if (name.rfind(TEMP_START, 0) != 0 || name == TEMP_PATTERN) return name;
      size_t i = 0;
      while (i < temporaries.size() && temporaries[i] != name) ++i;
      if (i == temporaries.size()) temporaries.push_back(name);
      return std::string(i == 0 ? "NEW" : i == 1 ? "HELD" : "COPY");
    };

    std::map<std::string, int> met;
    int temps = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      const RecordedCall& call = calls[i];
      auto in_cfg = [this](const RecordedCall& c) {
        return c.path.find(cfg_dir() + "/") == 0 || c.to.find(cfg_dir() + "/") == 0;
      };
      if (!in_cfg(call) || call.call == test::CALL_CLOSE) continue;
      if (!with_links && call.call == CALL_LINK) continue;  // fails throughout
      std::string what = test::call_name(call.call) + std::string(" ");
      what += call.call == test::CALL_TEMP ? std::to_string(++temps) : name_of(call.path);
      if (!call.to.empty()) what += "->" + name_of(call.to);
      // Without links the old file is read a second time, for its copy.
      if (!with_links && temps >= 3 && call.path == config_path()) what += " (copy)";
      const auto found = cases.find(what);
      if (found == cases.end()) {
        ADD_FAILURE() << "no outcome given for a failing " << what;
        continue;
      }
      ++met[what];
      int skip = 0;
      for (size_t j = 0; j < i; ++j) skip += calls[j].call == call.call && in_cfg(calls[j]);

      for (const Case& c : found->second) {
        const std::string label = what + " (call " + std::to_string(i) + ", " + std::strerror(c.error) + ")";
        prepare();
        EXPECT_EXIT(
            {
              test::FaultyFileSystem fs;
              if (!with_links) fs.fail(CALL_LINK, EPERM, "", 0, 0);
              fs.fail(call.call, c.error, cfg_dir() + "/", skip);
              rewrite_config(config, config_path());
              std::exit(0);
            },
            ExitedWithCode(c.logged.empty() ? 0 : STOPPED), "")
            << label;
        check_left(c, new_bytes, label);
      }
    }
    for (const auto& [what, unused] : cases) EXPECT_TRUE(met.count(what)) << "never made: " << what;
  }

  // Checks that the log ends in `lines`, each NEW in them standing for `kept`, and the end
  // line of a stop.
  void expect_log_ends(const std::vector<std::string>& lines, const std::string& kept) const {
    std::vector<std::string> wanted;
    for (std::string line : lines) {
      for (size_t at = line.find("NEW"); at != std::string::npos; at = line.find("NEW", at + kept.size())) {
        line.replace(at, 3, kept);
      }
      wanted.push_back(line);
    }
    wanted.push_back("+ End, Tarquel V0.36b (128)");
    const std::vector<std::string> log = logged();
    ASSERT_GE(log.size(), wanted.size());
    EXPECT_EQ(wanted, std::vector<std::string>(log.end() - static_cast<long>(wanted.size()), log.end()));
  }

  std::string stop_text(const char* format, const std::string& name) const {
    return std::string("! ") + format + " `" + name + "'";
  }
  // The outcomes shared by the rewrite with links and the one without.
  std::map<std::string, std::vector<Case>> common_cases() const {
    const std::vector<std::string> no_old = {stop_text("Unable to open existing config file", config_path())};
    const std::vector<std::string> no_new = {stop_text("Unable to create new config file", config_path())};
    const std::vector<std::string> kept = {"! Unable to replace config file `" + config_path() +
                                           "' (new file kept as `NEW')"};
    auto denied_renaming = [this](const std::string& name) {
      return std::vector<std::string>{stop_text("Denied access renaming", cfg(name))};
    };
    auto rotation = [&](const std::string& from) {
      return std::vector<Case>{{EACCES, OLD_FILES, denied_renaming(from)},
                               {EPERM, OLD_FILES, denied_renaming(from)},
                               {EIO, NEW_FILE_KEPT, kept, from},
                               {ENOSPC, NEW_FILE_KEPT, kept, from}};
    };
    const std::vector<std::string> denied_removing = {stop_text("Denied access removing", cfg("SQUISH.!!!"))};
    return {
        // Looking at the old file: whether it is a link, whether it is protected, whose
        // permissions the new file gets. What cannot be looked at is taken as not there (no
        // link, no protection, the new file's own permissions), and the rewrite goes on.
        {"lstat SQUISH.CFG", {{EIO, ROTATED, {}}}},
        {"stat SQUISH.CFG", {{EIO, ROTATED, {}}, {EACCES, ROTATED, {}}}},
        // Reading the old file: the open looks at what it opened and at the sharing locks of
        // other opens, then the rewrite takes the file's version. A look at the locks that
        // fails finds none.
        {"open SQUISH.CFG", {{EACCES, OLD_FILES, no_old}, {EIO, OLD_FILES, no_old}}},
        {"fstat SQUISH.CFG", {{EIO, OLD_FILES, no_old}}},
        {"get_lock SQUISH.CFG", {{EIO, ROTATED, {}}}},
        {"read SQUISH.CFG", {{EIO, OLD_FILES, no_old}}},
        // A temporary file's device (for the commit) and permissions: the commit opens a file
        // whose device is unknown on its own, and a file keeps the permissions it was made with.
        {"fstat NEW", {{EIO, ROTATED, {}}}},
        {"chmod NEW", {{EPERM, ROTATED, {}}, {EIO, ROTATED, {}}}},
        {"fstat HELD", {{EIO, ROTATED, {}}}},
        {"chmod HELD", {{EPERM, ROTATED, {}}}},
        // An oldest backup that cannot be looked at is taken for none: it is removed as the
        // rotation would, not set aside.
        {"stat SQUISH.!!!", {{EIO, ROTATED, {}}}},
        // Making the new file.
        // The reason lines name the file the failed call was made on.
        {"temp 1",
         {{ENOSPC, OLD_FILES, no_new, "PATTERN"},
          {EACCES, OLD_FILES, no_new, "PATTERN"},
          {EIO, OLD_FILES, no_new, "PATTERN"}}},
        {"lock NEW", {{EAGAIN, ROTATED, {}}, {EIO, ROTATED, {}}}},  // the lock only guards readers
        {"write NEW", {{ENOSPC, OLD_FILES, no_new, "GONE"}, {EIO, OLD_FILES, no_new, "GONE"}}},
        {"sync NEW", {{EIO, OLD_FILES, no_new, "GONE"}, {ENOSPC, OLD_FILES, no_new, "GONE"}}},
        // Setting the oldest backup aside.
        {"temp 2", {{ENOSPC, NEW_FILE_KEPT, kept, "PATTERN"}, {EACCES, NEW_FILE_KEPT, kept, "PATTERN"}}},
        {"rename SQUISH.!!!->HELD",
         {{EACCES, OLD_FILES, denied_removing},
          {EPERM, OLD_FILES, denied_removing},
          {EIO, NEW_FILE_KEPT, kept, "SQUISH.!!!"},
          {ENOSPC, NEW_FILE_KEPT, kept, "SQUISH.!!!"}}},
        // The rotation.
        {"rename SQUISH.!!C->SQUISH.!!!", rotation("SQUISH.!!C")},
        {"rename SQUISH.!CF->SQUISH.!!C", rotation("SQUISH.!CF")},
        // The final rename: the new file stays for the operator.
        {"rename NEW->SQUISH.CFG",
         {{EACCES,
           NEW_FILE_KEPT,
           {"! Config file `" + config_path() +
                "' and its backups left as they were (new file kept as `NEW')",
            "! Denied access renaming `NEW'"}},
          {EIO, NEW_FILE_KEPT, kept, "NEW"},
          {ENOSPC, NEW_FILE_KEPT, kept, "NEW"}}},
        // Once the new file is in place the run goes on.
        {"remove HELD", {{EIO, ROTATED_HELD_LEFT, {}}}},
        {"open cfg/", {{EIO, ROTATED, {}}}},
        {"sync cfg/", {{EIO, ROTATED, {}}}},
    };
  }
};

TEST_F(RewriterFaultTest, EachFailingCallLeavesTheFileAndItsBackupsAsTheyWere) {
  std::map<std::string, std::vector<Case>> cases = common_cases();
  // Where the second name cannot be made, the old file is renamed to the newest backup.
  cases["link SQUISH.CFG->SQUISH.!CF"] = {
      {EPERM, ROTATED, {}}, {EIO, ROTATED, {}}, {ENOSPC, ROTATED, {}}, {EACCES, ROTATED, {}}};
  fail_each_call(true, cases);
}

// A file system without hard links: the newest backup is a copy of the old file, written
// under a temporary name and then given the backup's name; the copy goes again when the
// rewrite cannot go on.
TEST_F(RewriterFaultTest, WithoutLinksEachFailingCallLeavesTheFilesAsTheyWere) {
  std::map<std::string, std::vector<Case>> cases = common_cases();
  const std::vector<std::string> denied = {stop_text("Denied access renaming", "GONE")};
  const std::vector<std::string> kept = {"! Unable to replace config file `" + config_path() +
                                         "' (new file kept as `NEW')"};
  cases["temp 3"] = {{ENOSPC, NEW_FILE_KEPT, kept, "PATTERN"}, {EACCES, NEW_FILE_KEPT, kept, "PATTERN"}};
  cases["open SQUISH.CFG (copy)"] = {{EACCES, NEW_FILE_KEPT, kept, "SQUISH.CFG"},
                                     {EIO, NEW_FILE_KEPT, kept, "SQUISH.CFG"}};
  cases["read SQUISH.CFG (copy)"] = {{EIO, NEW_FILE_KEPT, kept, "SQUISH.CFG"}};
  cases["stat SQUISH.CFG (copy)"] = {{EIO, ROTATED, {}}};  // the copy keeps its own permissions
  cases["fstat COPY"] = {{EIO, ROTATED, {}}};
  cases["chmod COPY"] = {{EPERM, ROTATED, {}}};
  cases["write COPY"] = {{ENOSPC, NEW_FILE_KEPT, kept, "GONE"}, {EIO, NEW_FILE_KEPT, kept, "GONE"}};
  cases["sync COPY"] = {{EIO, NEW_FILE_KEPT, kept, "GONE"}};
  cases["rename COPY->SQUISH.!CF"] = {
      {EACCES, OLD_FILES, denied}, {EPERM, OLD_FILES, denied}, {EIO, NEW_FILE_KEPT, kept, "GONE"}};
  fail_each_call(false, cases);
}

// A configuration named without a folder: the temporary files are named without one as well,
// in the reason line of one that cannot be made and in what a refused final rename says.
TEST_F(RewriterFaultTest, TemporaryFilesAreNamedWithTheFolderAsTheConfigurationHasIt) {
  const struct {
    int skip;  // the renames of temporary files to let pass first
    std::vector<std::string> logged;
  } cases[] = {
      {-1,
       {"! Unable to create new config file `SQUISH.CFG'",
        "! System error on `SQUISH.CFG.tq-XXXXXX': Permission denied"}},
      // The first rename of a temporary file sets the oldest backup aside; the second is the
      // final one.
      {1,
       {"! Config file `SQUISH.CFG' and its backups left as they were (new file kept as `NEW')",
        "! Denied access renaming `NEW'", "! System error on `NEW': Permission denied"}},
  };
  for (const auto& c : cases) {
    prepare();
    EXPECT_EXIT(
        {
          if (::chdir(cfg_dir().c_str()) != 0) std::exit(1);
          test::FaultyFileSystem fs;
          if (c.skip < 0) fs.fail(test::CALL_TEMP, EACCES);
          else fs.fail(test::CALL_RENAME, EACCES, TEMP_START, c.skip);
          rewrite_config(config, "SQUISH.CFG");
          std::exit(0);
        },
        ExitedWithCode(STOPPED), "")
        << c.skip;
    std::string kept;
    for (const std::string& name : test::list_names(cfg_dir())) {
      if (name.rfind(TEMP_START, 0) == 0) kept = name;
    }
    EXPECT_EQ(c.skip < 0, kept.empty());
    expect_log_ends(c.logged, kept);
  }
}

// A stop after which a backup cannot get its name back says so: the final rename fails, and
// so does the rename that gives the newest backup its name again.
TEST_F(RewriterFaultTest, BackupThatCannotGetItsNameBackIsReported) {
  const std::string config_file = config_path();
  const struct {
    int error;  // of the final rename
    std::vector<std::string> logged;
  } cases[] = {
      {EACCES,
       {"! Config file `" + config_file +
            "' left as it was, but not all its backups got their names back (new file kept as `NEW')",
        "! Denied access renaming `NEW'", "! System error on `NEW': Permission denied"}},
      {EIO,
       {"! Not all backups of config file `" + config_file + "' got their names back",
        "! Unable to replace config file `" + config_file + "' (new file kept as `NEW')",
        "! System error on `NEW': Input/output error"}},
  };
  for (const auto& c : cases) {
    prepare();
    EXPECT_EXIT(
        {
          test::FaultyFileSystem fs;
          fs.fail(test::CALL_RENAME, c.error, TEMP_START, 1);
          // The middle backup back to the newest: the second rename that names the newest.
          fs.fail(test::CALL_RENAME, EIO, "SQUISH.!CF", 1);
          rewrite_config(config, config_path());
          std::exit(0);
        },
        ExitedWithCode(STOPPED), "")
        << c.error;
    std::map<std::string, std::string> files = cfg_files();
    std::string kept;
    for (const auto& [name, bytes] : files) {
      if (name.rfind(TEMP_START, 0) == 0) kept = name;
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(old_config(), files["SQUISH.CFG"]);
    EXPECT_EQ(0u, files.count("SQUISH.!CF"));  // what the message says
    expect_log_ends(c.logged, cfg(kept));
  }
}

// A disk that fills up while the new file is written: the bytes that fit go, the next write
// fails, and the partly written file goes.
TEST_F(RewriterFaultTest, DiskThatFillsUpWhileTheNewFileIsWrittenStops) {
  std::string new_bytes;
  record_rewrite(true, &new_bytes);
  for (const size_t budget : {size_t{0}, new_bytes.size() / 2, new_bytes.size() - 1}) {
    prepare();
    EXPECT_EXIT(
        {
          test::FaultyFileSystem fs;
          fs.fill_after(cfg(TEMP_START), budget, ENOSPC);
          rewrite_config(config, config_path());
          std::exit(0);
        },
        ExitedWithCode(STOPPED), "")
        << budget;
    check_left({ENOSPC, OLD_FILES, {stop_text("Unable to create new config file", config_path())}, "GONE"},
               new_bytes, "budget " + std::to_string(budget));
  }
}

// A file system without hard links that ends the process, as a kill would, when a chosen
// file call is about to be made: nothing of that call or after it happens.
class KilledFileSystem : public port::FileSystem {
 public:
  explicit KilledFileSystem(int calls_left) : calls_left_(calls_left) { port::set_file_system(this); }
  ~KilledFileSystem() override { port::set_file_system(nullptr); }

  int open(const char* path, int flags, mode_t mode) override {
    return next() ? FileSystem::open(path, flags, mode) : 0;
  }
  int close(int fd) override { return next() ? FileSystem::close(fd) : 0; }
  ssize_t read(int fd, void* buffer, size_t n) override {
    return next() ? FileSystem::read(fd, buffer, n) : 0;
  }
  ssize_t write(int fd, const void* data, size_t n) override {
    return next() ? FileSystem::write(fd, data, n) : 0;
  }
  int fsync(int fd) override { return next() ? FileSystem::fsync(fd) : 0; }
  int ftruncate(int fd, off_t length) override { return next() ? FileSystem::ftruncate(fd, length) : 0; }
  int rename(const char* from, const char* to) override { return next() ? FileSystem::rename(from, to) : 0; }
  int link(const char*, const char*) override {
    next();
    errno = EPERM;
    return -1;
  }
  int unlink(const char* path) override { return next() ? FileSystem::unlink(path) : 0; }
  int mkdir(const char* path, mode_t mode) override { return next() ? FileSystem::mkdir(path, mode) : 0; }
  int make_temp(char* pattern, int flags) override {
    return next() ? FileSystem::make_temp(pattern, flags) : 0;
  }
  int lock(int fd, short type, off_t start, off_t length) override {
    return next() ? FileSystem::lock(fd, type, start, length) : 0;
  }

  static constexpr int KILLED = 99;

 private:
  bool next() {
    if (calls_left_-- == 0) _exit(KILLED);
    return true;
  }
  int calls_left_;
};

// A rewrite without links killed before each of its file calls in turn: the configuration
// file holds the whole old file or the whole new one every time, nothing but the backups and
// temporary files of the rewrite stands beside it, and the next rewrite under the run lock
// removes those temporary files, logging each.
TEST_F(RewriterFaultTest, KilledWithoutLinksAtAnyCallLeavesAWholeConfiguration) {
  std::string new_bytes;
  record_rewrite(false, &new_bytes);
  ASSERT_NE(old_config(), new_bytes);
  const std::set<std::string> backups = {"SQUISH.!CF", "SQUISH.!!C", "SQUISH.!!!"};
  bool finished = false;
  int left_behind = 0;
  for (int k = 0; !finished; ++k) {
    ASSERT_LT(k, 1000) << "the rewrite never finished";
    prepare();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      KilledFileSystem fs(k);
      rewrite_config(config, config_path());
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << k;
    finished = WEXITSTATUS(status) == 0;
    if (!finished) {
      ASSERT_EQ(KilledFileSystem::KILLED, WEXITSTATUS(status)) << k;
    }

    const std::string now = test::read_file(config_path());
    EXPECT_TRUE(now == old_config() || now == new_bytes) << "killed before call " << k;
    std::vector<std::string> temporaries;
    for (const std::string& name : test::list_names(cfg_dir())) {
      if (name.rfind(TEMP_START, 0) == 0) temporaries.push_back(name);
      else if (name != "SQUISH.CFG" && !backups.count(name))
        ADD_FAILURE() << "killed before call " << k << ": " << name;
    }
    if (temporaries.empty()) continue;
    left_behind += 1;

    // The next rewrite, which holds the run lock, removes them.
    EXPECT_EXIT(
        {
          close_log();
          RewriteOptions locked;
          locked.run_lock_held = true;
          rewrite_config(config, config_path(), locked);
          std::exit(0);
        },
        ExitedWithCode(0), "")
        << k;
    for (const std::string& name : test::list_names(cfg_dir()))
      EXPECT_EQ(std::string::npos, name.find(".tq-")) << k;
    EXPECT_EQ(new_bytes, test::read_file(config_path())) << k;
    const std::vector<std::string> log = logged();
    for (const std::string& name : temporaries) {
      EXPECT_THAT(log, Contains("- Removed temporary file `" + cfg(name) + "' left by an earlier run")) << k;
    }
  }
  EXPECT_GT(left_behind, 0);
}

}  // namespace
