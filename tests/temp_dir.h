// A temporary directory with real files in it, for the tests and for the fuzz and benchmark
// harnesses alike. Header-only, so that harnesses which link only the program's library (and
// not the test support) use the same helper. Portable: std::filesystem and a random name.
#ifndef TARQUEL_TESTS_TEMP_DIR_H_
#define TARQUEL_TESTS_TEMP_DIR_H_

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace test {

// A fresh directory named after `prefix` and six random letters and digits, removed with all
// it holds when the object goes; only its owner may use it. It is made under TMPDIR (else
// /tmp), and on Windows in the system's folder for temporary files (TMP, TEMP). On Windows its
// path is written with `/` (C:/Users/.../Temp/tqtestab12cd), so that the tests can join names
// to it with `/` and compare the paths the program logs. Permissions inside are restored before
// removal. Aborts when the directory cannot be made.
//
// On Windows the child of a death test is a new run of the test binary that runs the test
// again, up to the statement that is to die (there is no fork). So that it works in the
// directories its parent looks at afterwards, every TempDir that the parent has made in the
// test under way and still holds is named in the environment, which the child inherits, with
// its place in the test ("3=C:/.../tqtestab12cd", the test's fourth TempDir); the child's
// TempDir at the same place takes that directory instead of a new one, and never removes it.
// The test support (tests/test_util.cc) calls new_test() as each test begins.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tqtest") {
    namespace fs = std::filesystem;
    std::error_code error;
#if defined(_WIN32)
    place_ = places()++;
    if (parents_directory(place_, &path_)) {
      adopted_ = true;
      return;
    }
#endif
#if defined(_WIN32)
    const std::string base = fs::temp_directory_path(error).generic_string();
    if (error) std::abort();
#else
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
#endif
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The clock beside the system's randomness: two processes that start together still
    // draw different names where random_device is weak.
    std::random_device device;
    std::seed_seq seed{device(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = std::string(prefix);
      for (int i = 0; i < 6; ++i) name += letters[pick(random)];
      std::string path = base;
      if (path.empty() || path.back() != '/') path += '/';
      path += name;
      // create_directory is false with no error when the name is taken: try another.
      if (fs::create_directory(path, error)) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);
        path_ = path;
#if defined(_WIN32)
        note_held(place_, path_);
#endif
        return;
      }
      if (error) break;
    }
    std::abort();
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code error;
#if defined(_WIN32)
    if (adopted_) return;  // the parent's
    forget_held(place_, path_);
#endif
    // A test may have made a directory or a file read-only; make everything writable so it
    // can go (Windows removes no read-only file). Links are left alone: they may point out.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      const fs::file_status status = it->symlink_status(error);
      if (error) break;
      if (fs::is_directory(status)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
      } else if (fs::is_regular_file(status)) {
        fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                        error);
      }
      error.clear();
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  // A test begins: the TempDirs made from now on are counted from its start.
  static void new_test() {
#if defined(_WIN32)
    inherited();  // taken before the variable is emptied
    places() = 0;
    _putenv_s(HELD_VARIABLE, "");
#endif
  }

 private:
  std::string path_;
#if defined(_WIN32)
  // The environment variable that names the TempDirs held in the test under way, as
  // "place=path" entries between `|`, which no Windows path holds.
  static constexpr const char* HELD_VARIABLE = "TARQUEL_TEST_TEMP_DIRS";
  static size_t& places() {
    static size_t made = 0;  // in the test under way
    return made;
  }
  // What the variable said when the process started, in a death test's child (which gtest
  // starts with --gtest_internal_run_death_test); empty in any other process.
  static const std::string& inherited() {
    static const std::string held = [] {
      for (int i = 1; __argv != nullptr && i < __argc; ++i) {
        if (std::string_view(__argv[i]).rfind("--gtest_internal_run_death_test", 0) == 0) {
          const char* value = std::getenv(HELD_VARIABLE);
          return std::string(value ? value : "");
        }
      }
      return std::string();
    }();
    return held;
  }
  // The entry for `place` in `list`: its start and its end, or npos.
  static std::pair<size_t, size_t> find_entry(const std::string& list, size_t place) {
    const std::string key = std::to_string(place) + "=";
    for (size_t start = 0; start < list.size();) {
      size_t end = list.find('|', start);
      if (end == std::string::npos) end = list.size();
      if (list.compare(start, key.size(), key) == 0) return {start, end};
      start = end + 1;
    }
    return {std::string::npos, std::string::npos};
  }
  static bool parents_directory(size_t place, std::string* path) {
    const std::string& list = inherited();
    const auto [start, end] = find_entry(list, place);
    if (start == std::string::npos) return false;
    const size_t key = list.find('=', start) + 1;
    *path = list.substr(key, end - key);
    return true;
  }
  static std::string held() {
    const char* value = std::getenv(HELD_VARIABLE);
    return value ? value : "";
  }
  static void note_held(size_t place, const std::string& path) {
    std::string list = held();
    if (!list.empty()) list += '|';
    list += std::to_string(place) + "=" + path;
    _putenv_s(HELD_VARIABLE, list.c_str());  // the C runtime's copy and the process's alike
  }
  static void forget_held(size_t place, const std::string& path) {
    std::string list = held();
    const auto [start, end] = find_entry(list, place);
    if (start == std::string::npos ||
        list.compare(start, end - start, std::to_string(place) + "=" + path) != 0) {
      return;  // an entry of an earlier test, gone with it
    }
    list.erase(start > 0 ? start - 1 : start, end - start + 1);
    _putenv_s(HELD_VARIABLE, list.c_str());
  }

  size_t place_ = 0;      // which of the test's TempDirs this is
  bool adopted_ = false;  // the directory is the parent's (in a death test's child)
#endif
};

}  // namespace test

#endif  // TARQUEL_TESTS_TEMP_DIR_H_
