#!/usr/bin/env bash
# Runs the bundled example node with the Linux build and with the Windows build under Wine, and
# checks that both give the same answers, configuration, rescan batch, log and screen output.
#
#   tests/windows_example.sh LINUX_TARQUEL WINDOWS_TARQUEL_EXE [EMULATOR]
#
# What may differ is masked before the comparison: the dates and MSGID serials of the messages
# (and the serial file), the date in the configuration's comment above new areas,
# the time stamps of the log, and the line ends of what is written in text mode (the log, the
# rescan batch and the screen output end their lines in CR LF on Windows). Everything else must
# be byte for byte the same. Exits with 0 when it is, 1 with the differences otherwise.
set -euo pipefail

linux=$1
windows=$2
emulator=${3-wine}
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarquel-platforms.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# run NAME PROGRAM [EMULATOR]: runs the example, keeps its node in $work/NAME and its screen
# output in $work/NAME.out.
run() {
  local name=$1 program=$2 kept
  TARQUEL="$program" TARQUEL_EMULATOR="${3:-}" "$root/examples/run-example.sh" --keep >"$work/$name.out" 2>&1 || {
    cat "$work/$name.out" >&2
    echo "the example failed with $program" >&2
    exit 1
  }
  kept=$(sed -n 's/^The node is kept in //p' "$work/$name.out")
  [[ -d "$kept" ]] || { echo "no node kept by the run with $program" >&2; exit 1; }
  mv "$kept" "$work/$name"
  # The screen output names the scratch directory, and shows the messages with their MSGID
  # serials, which differ between the runs.
  sed -i -e "s|$kept|NODE|g" -e 's/\(\^AMSGID: [^ ]* \)[0-9a-f]\{8\}/\1SERIAL/' "$work/$name.out"
}

run linux "$linux"
run windows "$windows" "$emulator"

# The comparable form of each file of a node, one file per file, in $work/NAME.masked.
mask() {
  python3 - "$work/$1" "$work/$1.masked" <<'PY'
import os, re, sys
node, out = sys.argv[1], sys.argv[2]
TEXT_MODE = {"tarquel.log", "rescan.bat"}
for directory, _, names in os.walk(node):
    for name in names:
        path = os.path.join(directory, name)
        rel = os.path.relpath(path, node)
        data = open(path, "rb").read()
        if name.lower().endswith(".msg") and len(data) >= 190:
            # The date field (offset 144, 20 bytes) and the dates written and arrived (offset
            # 176, 8 bytes) of the header; the serial of the MSGID kludge.
            data = data[:144] + b"D" * 20 + data[164:176] + b"W" * 8 + data[184:]
            data = re.sub(rb"(\x01MSGID: \S+ )[0-9a-f]{8}", rb"\1SERIAL", data)
        if name == "tarquel.msgid":
            data = b"SERIAL\n"  # the serial the next message would take
        if name.lower().endswith(".cfg") or ".cf" in name.lower():
            # The date in the comment above the areas a run added.
            data = re.sub(rb"(; Area\(s\) added by .*?)\(\d\d [A-Z][a-z][a-z] \d{4}  \d\d:\d\d:\d\d\)", rb"\1(DATE)", data)
        if name in TEXT_MODE:
            data = data.replace(b"\r\n", b"\n")
        if name == "tarquel.log":
            data = re.sub(rb"^(.) \d\d [A-Z][a-z][a-z] \d\d:\d\d:\d\d ", rb"\1 STAMP ", data, flags=re.M)
        target = os.path.join(out, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        open(target, "wb").write(data)
PY
}
mask linux
mask windows
tr -d '\r' <"$work/windows.out" >"$work/windows.out.lf"

status=0
diff -r "$work/linux.masked" "$work/windows.masked" || status=1
diff "$work/linux.out" "$work/windows.out.lf" || status=1
if [[ $status -eq 0 ]]; then
  echo "The example node gives the same answers, configuration, rescan batch, log and screen on both."
  echo "Files compared: $(cd "$work/linux.masked" && find . -type f | sort | tr '\n' ' ')"
fi
exit $status
