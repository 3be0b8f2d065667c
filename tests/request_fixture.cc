/*
 * Creates the netmail directory and sets the configuration before opening it through writer.
 */
#include "tests/request_fixture.h"

namespace test {

void RequestTest::open_netmail_dir() {
  test::make_dir(netmail_dir());
  config.NetmailPath = netmail_dir() + "/";
  config.NetmailType = 1;
  config.sharing_flag = open_netmail(writer);
}

}  // namespace test
