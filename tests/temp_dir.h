// A temporary directory with real files in it, for the tests and for the fuzz and benchmark
// harnesses alike. Header-only, so that harnesses which link only the program's library (and
// not the test support) use the same helper.
#ifndef TARQUEL_TESTS_TEMP_DIR_H_
#define TARQUEL_TESTS_TEMP_DIR_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace test {

// A fresh directory under TMPDIR (else /tmp) named after `prefix`, removed with all it holds
// when the object goes. Permissions inside are restored before removal. Aborts when the
// directory cannot be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tqtest") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) std::abort();
    path_ = name.data();
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code error;
    // A test may have made a directory read-only; make everything writable so it can go.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_directory(error)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(path_.c_str(), 0755);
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
