// Writing changed links back into the configuration file: the EchoArea lines of changed
// areas are regenerated, emptied passthrough areas commented out, new areas appended with
// new message bases, and the old file kept as the newest of three backups.
//
// The configuration file is never left missing or half-written: the new file is made in the
// configuration's own directory, committed to disk, and only then put in the old one's place
// by a rename; a run that is killed on the way leaves the old file or the new one.
#ifndef TARQUEL_CONFIG_REWRITER_H_
#define TARQUEL_CONFIG_REWRITER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/model.h"

// An emptied passthrough area that the rewrite commented out: the request that its uplink
// should stop feeding it, for the caller to send once the new file is in place.
struct RemovalRequest {
  GroupEntry* group = nullptr;
  std::string tag;
  UplinkEntry* uplink = nullptr;
};

// What a rewrite did: the removal requests to send, in the order of the file, and how many
// new areas it appended.
struct RewriteResult {
  std::vector<RemovalRequest> removals;
  size_t new_areas = 0;
  // Whether the rewrite went straight to the lines the reader noted for the changed areas
  // (see RewriteOptions) rather than looking at every line.
  bool took_noted_lines = false;
};

// How a rewrite goes.
struct RewriteOptions {
  // This run holds the run lock of the configuration file (as named to rewrite_config): no
  // other run is rewriting it, so temporary files of its rewrites are leftovers.
  bool run_lock_held = false;
  // Whether a rewrite of a file that is still the text the reader kept may go straight to the
  // lines the reader noted for the changed areas (the default), or looks at every line. Both
  // ways give the same file: tests compare them.
  bool noted_lines_allowed = true;
};

// Rewrites the configuration file; returns once the new file is in place, or ends the run
// with a fatal stop. Every area that was AREA_CHANGED is AREA_WRITTEN afterwards.
//
// A file name that is a symbolic link is followed: the file it points to is rewritten, with
// its backups and temporary files beside it, and the link stays. A file without any write
// permission bit (mode 444) is not replaced: the run stops with "Denied access renaming".
// When this run holds the run lock of the file (RewriteOptions), the temporary files that a
// killed rewrite left ("SQUISH.CFG.tq-" and six letters and digits) are removed first.
// REQUIRES: the message-base library is open (new areas get their bases through it).
RewriteResult rewrite_config(Config& config, const std::string& file_name,
                             const RewriteOptions& options = {});
// Removes the temporary files that a killed rewrite of `config_name` left, logging each. Only
// for a run that holds the run lock of the file (no other run is rewriting it then): the pass
// calls it as soon as the log is known, and every rewrite under the lock calls it first.
void remove_rewrite_leftovers(const std::string& config_name);

// Writes the lines that replace the EchoArea line `line` (given without its line end) of an
// area in state AREA_CHANGED: the line's keyword, tag, path and flags as they stand, then the
// area's nodes, split into several lines at MaxLineLength; the area's own points on a line of
// their own; or, for a passthrough area left with only its uplink, the line as a comment
// block, returning the removal request for its uplink. `after_tag` is the position just past
// the tag. Each line is appended to `out` with `line_end`. Sets the state to AREA_WRITTEN.
// Stops the run when a node cannot be placed even with MaxLineLength raised to 2048, and
// wherever a line would be longer than READ_LINE_MAX: no line is written that a reader taking
// lines in pieces would cut.
std::optional<RemovalRequest> rewrite_echoarea_line(Config& config, std::string& out, AreaEntry& area,
                                                    std::string_view line, size_t after_tag,
                                                    std::string_view line_end = "\r\n");

// The backup names of a configuration file: the newest ends in `.!` and the first two
// characters of the extension, the middle one in `.!!` and its first character, the oldest
// in `.!!!`, each in place of the extension (SQUISH.!CF, SQUISH.!!C, SQUISH.!!! for
// SQUISH.CFG; a name without extension gets them appended).
struct BackupNames {
  std::string newest;
  std::string middle;
  std::string oldest;
};
BackupNames backup_names(std::string_view file_name);

// The base name of a new area's message base: the tag's letters and digits, at most 8 of
// them, in order. Every other character (`.`, `_`, `-`, path separators, control and shell
// characters) is left out, so that a tag never reaches outside the directory of new bases.
std::string new_base_name(std::string_view tag);

// The date in the comment lines the rewriter writes: "%d %b %Y  %H:%M:%S" in local time.
std::string rewrite_date();

#endif  // TARQUEL_CONFIG_REWRITER_H_
