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
#include <string>
#include <string_view>

#include "config/model.h"

// Rewrites the configuration file; returns normally or ends the run with a fatal stop.
// Sets EXIT_CONFIG; every area that was AREA_CHANGED is AREA_WRITTEN afterwards. Sends the
// gathered uplink requests (the removal requests of emptied passthrough areas) once the new
// file is in place.
// REQUIRES: the message-base library is open (new areas get their bases through it).
void rewrite_config(const std::string& file_name);

// Writes the lines that replace the EchoArea line `line` (given without its line end) of an
// area in state AREA_CHANGED: the line's keyword, tag, path and flags as they stand, then the
// area's nodes, split into several lines at MaxLineLength; the area's own points on a line of
// their own; or, for a passthrough area left with only its uplink, the line as a comment
// block (the uplink's removal request is queued). `after_tag` is the position just past the
// tag. Each line is appended to `out` with `line_end`. Sets the state to AREA_WRITTEN. Stops
// the run when a node cannot be placed even on a line of 2048 characters.
void rewrite_echoarea_line(std::string& out, AreaEntry& area, std::string_view line,
                           size_t after_tag, std::string_view line_end = "\r\n");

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
