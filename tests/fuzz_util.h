// What the fuzz targets share: a scratch directory of their own, removed when the fuzzer
// ends.
#ifndef TARQUEL_TESTS_FUZZ_UTIL_H_
#define TARQUEL_TESTS_FUZZ_UTIL_H_

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Makes a new directory under TMPDIR (else /tmp) named after `prefix` and removes it with
// everything in it at exit. Aborts when the directory cannot be made.
inline const std::string& make_work_dir(const char* prefix) {
  static std::string work_dir;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  work_dir = pattern;
  std::atexit([] {
    std::error_code error;
    std::filesystem::remove_all(work_dir, error);
  });
  return work_dir;
}

}  // namespace fuzz

#endif  // TARQUEL_TESTS_FUZZ_UTIL_H_
