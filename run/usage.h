// The informational options: --help prints the usage text, --version the version.
#ifndef TARQUEL_RUN_USAGE_H_
#define TARQUEL_RUN_USAGE_H_

// When the first argument is --help or --version, writes the usage text or the version line
// to standard output and returns true: the run does nothing else (no banner, no log, no
// file). Anywhere else these words are the unknown switches they always were.
bool informational_option(int argc, char** argv);

#endif  // TARQUEL_RUN_USAGE_H_
