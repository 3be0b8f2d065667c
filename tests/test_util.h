// Helpers shared by the tests: temporary directories with real files, and running the built
// program as a separate process.
#ifndef TARQUEL_TESTS_TEST_UTIL_H_
#define TARQUEL_TESTS_TEST_UTIL_H_

#include <string>
#include <string_view>
#include <vector>

namespace test {

// A fresh directory under the system's temporary directory, removed with all it holds when
// the object goes. Permissions inside are restored before removal.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// Writes `bytes` to `path` exactly (creating or replacing it).
void write_file(const std::string& path, std::string_view bytes);
// The bytes of `path`, or an empty text when it cannot be read.
std::string read_file(const std::string& path);
// The names in a directory (no `.` and `..`), sorted.
std::vector<std::string> list_names(const std::string& directory);

// What a finished program run left behind.
struct RunResult {
  int exit_status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs `program` with `args` (the program name is added as argv[0]) in the working directory
// `cwd`, with standard input empty, the environment variables in `unset` removed and
// `set` ("NAME=value") added.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& unset = {},
                      const std::vector<std::string>& set = {});

}  // namespace test

#endif  // TARQUEL_TESTS_TEST_UTIL_H_
