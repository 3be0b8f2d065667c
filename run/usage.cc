/*
 * Answers the two informational options from text fixed at compile time. It compares the first
 * argument alone, writes the matching constant to standard output and reports through the return
 * value whether the caller has to end there instead of starting a run.
 */
#include "run/usage.h"

#include <string_view>

#include "base/version.h"
#include "port/port.h"

namespace {

// TARQUEL_NAME_VERSION has to be a macro for a string literal, because the compiler joins it with
// the literals that follow; a pointer variable in its place would not compile. The exit bits add
// up: a status of 0x0A means that netmail was written and the configuration rewritten.
constexpr const char* USAGE = TARQUEL_NAME_VERSION
    " - Echomail area manager\n"
    "\n"
    "Usage: tarquel COMMAND [AREA...] [NODE...] [SWITCH...]\n"
    "       tarquel CHECK [SWITCH...]\n"
    "       tarquel --help | --version\n"
    "\n"
    "Commands:\n"
    "  AUTO      answer the requests in the netmail area\n"
    "  NOTIFY    send the nodes given their status reports\n"
    "  ADD       link the nodes given to the areas given\n"
    "  DELETE    unlink the nodes given from the areas given\n"
    "  CREATE    create the areas given, linked to the nodes given\n"
    "  CHECK     check the configuration and report what would trouble a run; writes\n"
    "            nothing (a command word only as the first word, with no other command)\n"
    "Areas are tags or ALL; nodes are addresses or *.\n"
    "\n"
    "Switches:\n"
    "  -Afile    send the file to the nodes given (may be repeated)\n"
    "  -Cfile    the configuration file (default: $SQUISH, else SQUISH.CFG)\n"
    "  -Fflags   message-base flags of new areas (_ for a blank)\n"
    "  -Lkeys    lock keys of new areas (_ for a blank)\n"
    "  -M        mail each node a report of its changes\n"
    "  -Npath    the netmail area (-N$path: a Squish base)\n"
    "  -Ppath    the directory of new message bases\n"
    "  -Qfile    a second configuration file, read after the first\n"
    "  -R        rescan the areas that ADD links\n"
    "  --help    this text;  --version  the version (first argument only)\n"
    "\n"
    "Exit status, bits of:\n"
    "  0x01  a request was taken up for answering, accepted or refused\n"
    "        (CHECK: problems were found)\n"
    "  0x02  a message was written into the netmail area\n"
    "  0x04  an uplink request was written\n"
    "  0x08  the configuration file was rewritten\n"
    "  0x80  fatal stop (CHECK: the configuration cannot be read or validated)\n";

constexpr const char* VERSION_LINE = TARQUEL_NAME_VERSION "\n";

}  // namespace

bool informational_option(int argc, char** argv) {
  // With argc 1, argv[1] is the null pointer that ends the list, and a string_view must not be
  // built from null.
  if (argc < 2) return false;
  const std::string_view first = argv[1];
  // The view compares the characters, not the pointers, and it compares them exactly: --HELP or
  // --help=x falls through to false.
  if (first == "--help") {
    port::write_stdout(USAGE);
    return true;
  }
  if (first == "--version") {
    port::write_stdout(VERSION_LINE);
    return true;
  }
  return false;
}
