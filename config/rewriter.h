// Writing changed links back into the configuration file: the EchoArea lines of changed
// areas are regenerated, emptied passthrough areas commented out, new areas appended with
// new message bases, and the old file kept as the newest of three backups.
#ifndef TARQUEL_CONFIG_REWRITER_H_
#define TARQUEL_CONFIG_REWRITER_H_

#include <string>

// Rewrites the configuration file; returns normally or ends the run with a fatal stop. The
// configuration file is never left missing or half-written.
void rewrite_config(const std::string& file_name);

#endif  // TARQUEL_CONFIG_REWRITER_H_
