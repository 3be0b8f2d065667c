#include "config/model.h"

#include "run/messages.h"

Config config;

void set_defaults() {
  config = Config{};
  config.AliasList.push_back(message_text(TXT_PROGRAM_NAME));
  config.KillRequests = true;
  config.KillPass = true;
  config.Sort = true;
  config.LogLevel = 7;
}
