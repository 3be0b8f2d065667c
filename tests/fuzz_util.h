// What the fuzz targets share: a scratch directory of their own for the life of the fuzzer.
#ifndef TARQUEL_TESTS_FUZZ_UTIL_H_
#define TARQUEL_TESTS_FUZZ_UTIL_H_

#include <string>

#include "tests/temp_dir.h"

namespace fuzz {

// The fuzzer's work directory: made under TMPDIR (else /tmp) named after `prefix` on the
// first call, and removed with everything in it when the fuzzer ends. Aborts when the
// directory cannot be made.
inline const std::string& make_work_dir(const char* prefix) {
  static const test::TempDir work_dir(prefix);
  return work_dir.path();
}

}  // namespace fuzz

#endif  // TARQUEL_TESTS_FUZZ_UTIL_H_
