// A temporary directory with real files in it, for the tests and for the fuzz and benchmark
// harnesses alike. Header-only, so that harnesses which link only the program's library (and
// not the test support) use the same helper. Portable: std::filesystem and a random name.
#ifndef TARQUEL_TESTS_TEMP_DIR_H_
#define TARQUEL_TESTS_TEMP_DIR_H_

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace test {

// A fresh directory named after `prefix` and six random letters and digits, removed with all
// it holds when the object goes; only its owner may use it. It is made under TMPDIR (else
// /tmp), and on Windows in the system's folder for temporary files (TMP, TEMP). On Windows its
// path is written with `/` (C:/Users/.../Temp/tqtestab12cd), so that the tests can join names
// to it with `/` and compare the paths the program logs. Permissions inside are restored before
// removal. Aborts when the directory cannot be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tqtest") {
    namespace fs = std::filesystem;
    std::error_code error;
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
        return;
      }
      if (error) break;
    }
    std::abort();
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code error;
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

 private:
  std::string path_;
};

}  // namespace test

#endif  // TARQUEL_TESTS_TEMP_DIR_H_
