#!/usr/bin/env bash
# Lists the mutable objects at file scope (and function-local statics) of the core library,
# outside the platform layer: every object in a .data or .bss section (not the read-only
# .data.rel.ro ones), by the unit that defines it. The run's state belongs in the objects the
# pass owns; what this prints is what stays process-wide.
#
# Usage: tools/file_scope_state.sh [BUILD]   (default: build)
set -euo pipefail
build="${1:-build}"
objdump -t "$build/libtarquel_core.a" | c++filt | awk '
  /^[A-Za-z0-9_]+\.cc\.o:/ { unit = $1; sub(/:$/, "", unit); next }
  $0 ~ / O \.(data|bss)[ \t.]/ && $0 !~ /\.data\.rel\.ro/ && $0 !~ /DW\.ref/ {
    name = $0; sub(/^[^\t]*\t[0-9a-f]+ +/, "", name)
    # What the compiler makes for itself (string constants, coverage counters of an
    # instrumented build, the descriptions of globals a sanitizer keeps) is no state of the program.
    if (name ~ /^(guard variable|typeinfo|vtable|__|\.)/) next
    if (unit ~ /^(posix|windows|common|file_system|windows_file_system)\.cc\.o$/) next
    print unit ": " name
  }' | sort -u
