// A run's model for a test, a fuzz input or a benchmark: at its defaults (which give the log
// its settings), with exit flags of its own that the fatal stop reports. Both are lent while
// the object lives and taken back (the log file closed) when it goes, as a run's state does.
#ifndef TARQUEL_TESTS_TEST_MODEL_H_
#define TARQUEL_TESTS_TEST_MODEL_H_

#include <cstdint>

#include "base/exit.h"
#include "base/log.h"
#include "config/model.h"

namespace test {

struct TestModel {
  TestModel() {
    set_defaults(config);
    use_exit_flags(&exit_flags);
  }
  ~TestModel() {
    close_log();
    use_log_settings(nullptr);
    use_exit_flags(nullptr);
  }
  TestModel(const TestModel&) = delete;
  TestModel& operator=(const TestModel&) = delete;

  uint16_t exit_flags = 0;
  Config config;
};

}  // namespace test

#endif  // TARQUEL_TESTS_TEST_MODEL_H_
