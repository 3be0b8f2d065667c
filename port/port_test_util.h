// Real files for the tests of the platform layer on every system: a scratch directory and the
// bytes of a file, made with the C++ library alone so that they do not lean on what is tested.
#ifndef TARQUEL_PORT_PORT_TEST_UTIL_H_
#define TARQUEL_PORT_PORT_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace port_test {

// A fresh directory in the system's temporary directory, removed with all it holds when the
// object goes (read-only files and directories are made writable first, as Windows will not
// remove a read-only file).
class Scratch {
 public:
  Scratch() {
    namespace fs = std::filesystem;
    std::random_device random;
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) std::abort();
    for (int attempt = 0;; ++attempt) {
      const fs::path path = base / ("tqport" + std::to_string(random() % 100000000));
      if (fs::create_directory(path, error) && !error) {
        path_ = path.string();
        return;
      }
      if (attempt == 100) std::abort();
    }
  }
  ~Scratch() {
    namespace fs = std::filesystem;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, error);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

// The bytes of the file, or "" when it cannot be read.
inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A test with a scratch directory of its own, and files made in it with given bytes.
class ScratchTest : public ::testing::Test {
 protected:
  std::string make(std::string_view name, std::string_view bytes) {
    const std::string path = dir_.file(name);
    write_bytes(path, bytes);
    return path;
  }
  Scratch dir_;
};

}  // namespace port_test

#endif  // TARQUEL_PORT_PORT_TEST_UTIL_H_
