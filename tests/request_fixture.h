// A test of request processing: the model of test::ModelTest with a reply writer and the
// request state on it, and a *.MSG netmail area when the test opens one.
#ifndef TARQUEL_TESTS_REQUEST_FIXTURE_H_
#define TARQUEL_TESTS_REQUEST_FIXTURE_H_

#include "reply/reply_writer.h"
#include "requests/request_state.h"
#include "tests/model_fixture.h"

namespace test {

class RequestTest : public ModelTest {
 protected:
  // Makes dir/net a *.MSG netmail area and opens it (closed with the writer).
  void open_netmail_dir();

  ReplyWriter writer{config, exit_flags};
  RequestState state{config, writer};
};

}  // namespace test

#endif  // TARQUEL_TESTS_REQUEST_FIXTURE_H_
