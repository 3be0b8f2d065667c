#include "config/rewriter.h"

#include "run/tarquel.h"

void rewrite_config(const std::string&) {
  // The links changed in memory must not be reported as written.
  fatal_stop("!Rewriting the configuration file is not available in this version of Tarquel");
}
