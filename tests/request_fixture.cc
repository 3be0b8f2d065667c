#include "tests/request_fixture.h"

#include <sys/stat.h>

namespace test {

void RequestTest::open_netmail_dir() {
  ::mkdir(netmail_dir().c_str(), 0755);
  config.NetmailPath = netmail_dir() + "/";
  config.NetmailType = 1;
  config.sharing_flag = open_netmail(writer);
}

}  // namespace test
