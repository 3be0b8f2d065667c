#!/usr/bin/env bash
# Checks the includes of every .cc and .h file of the project, and fails on any of these:
#
# - A folder holding sources that the build does not know. Every such folder is one of the
#   layers, tests/, bench/ or tools/, or is named in OTHER_FOLDERS below.
# - A header of a folder above the file's own. The layers, from the top: run, requests, reply,
#   config, then the floor (base) and the message-base library (msgbase) beside it, and port
#   at the bottom. Nothing includes run; msgbase includes only port. A layer's tests, fuzz
#   targets and benchmarks (name_test.cc, name_fuzz.cc, name_bench.cc) keep to the same rule
#   and may also include the shared test support in tests/; the files of tests/, bench/ and
#   tools/ may include any header of the project. A quoted include names its folder.
# - A header in <> outside port/ that is not the C++ or C standard library's. Besides those:
#   the headers of the test frameworks (gtest/, gmock/, benchmark/, fuzzer/), of POSIX
#   (unistd.h, fcntl.h, sys/..., the list below) and of Windows (windows.h and the C
#   runtime's io.h, process.h, direct.h) in tests, fuzz targets, benchmarks, tests/ and
#   bench/, which drive child processes and files of the Linux and the Windows builds; and
#   the processor's intrinsics headers (emmintrin.h, immintrin.h, arm_neon.h, ...) in the
#   byte-scanning unit config/byte_scan.{h,cc} alone. Anything else (an operating system's header such as
#   <unistd.h> or <windows.h> in a unit of the program, <linux/...> in a test) is port/'s.
set -euo pipefail
cd "$(dirname "$0")/.."

LAYERS="run requests reply config base msgbase port"
# Folders beside the layers, tests/, bench/ and tools/ that may hold sources.
OTHER_FOLDERS=""

allowed() {
  case "$1" in
    port) echo "port" ;;
    msgbase) echo "msgbase port" ;;
    base) echo "base port" ;;
    config) echo "config base msgbase port" ;;
    reply) echo "reply config base msgbase port" ;;
    requests) echo "requests reply config base msgbase port" ;;
    run) echo "run requests reply config base msgbase port" ;;
  esac
}

STANDARD=" algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
  concepts condition_variable coroutine deque exception execution filesystem format
  forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
  iterator latch limits list locale map memory memory_resource mutex new numbers numeric
  optional ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
  source_location span sstream stack stdexcept stop_token streambuf string string_view
  syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
  unordered_set utility valarray variant vector version
  cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
  cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
  assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h
  signal.h stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h
  wctype.h "
STANDARD=$(echo $STANDARD)  # one blank between the names
POSIX="aio.h cpio.h dirent.h dlfcn.h fcntl.h fnmatch.h ftw.h glob.h grp.h iconv.h langinfo.h
  libgen.h monetary.h mqueue.h netdb.h nl_types.h poll.h pthread.h pwd.h sched.h search.h
  semaphore.h spawn.h strings.h syslog.h tar.h termios.h ulimit.h unistd.h utime.h utmpx.h
  wordexp.h"
POSIX=$(echo $POSIX)
WINDOWS="windows.h io.h process.h direct.h"

is_in() { [[ " $2 " == *" $1 "* ]]; }

is_posix() {
  case "$1" in
    sys/* | arpa/* | net/* | netinet/*) return 0 ;;
  esac
  is_in "$1" "$POSIX"
}

is_windows() { is_in "$1" "$WINDOWS"; }

is_intrinsics() {
  case "$1" in
    *intrin.h | arm_neon.h | arm_sve.h | arm_acle.h) return 0 ;;
  esac
  return 1
}

is_framework() {
  case "$1" in
    gtest/* | gmock/* | benchmark/* | fuzzer/*) return 0 ;;
  esac
  return 1
}

# The sources: in a git work tree the tracked and the new files (not the ignored build
# folders), elsewhere every file outside the build folders.
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.cc' '*.h' |
      while IFS= read -r file; do [ -e "$file" ] && echo "$file"; done
  else
    find . \( -name .git -o -name 'build*' \) -prune -o \( -name '*.cc' -o -name '*.h' \) -print |
      sed 's|^\./||'
  fi | LC_ALL=C sort
}

status=0
problem() {  # problem FILE INCLUDE TEXT
  echo "$3" >&2
  status=1
}

mapfile -t files < <(sources)
for file in "${files[@]}"; do
  dir=$(dirname "$file")
  if ! is_in "$dir" "$LAYERS tests bench tools $OTHER_FOLDERS"; then
    problem "$file" "" "$file: $dir/ is no folder of the project (a layer, tests/, bench/, tools/ or one named in OTHER_FOLDERS)"
  fi
done

for file in "${files[@]}"; do
  dir=$(dirname "$file")
  is_in "$dir" "$LAYERS tests bench tools $OTHER_FOLDERS" || continue
  case "$file" in
    *_test.cc | *_fuzz.cc | *_bench.cc) driver=1 ;;
    *) driver=0 ;;
  esac
  is_in "$dir" "tests bench" && driver=1
  while IFS= read -r line; do
    if [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]]; then
      target=${BASH_REMATCH[1]}
      folder=${target%%/*}
      if is_framework "$target"; then
        [ "$driver" = 1 ] ||
          problem "$file" "$target" "$file includes \"$target\": a test framework's header in a unit of the program"
      elif [ "$folder" = "$target" ]; then
        problem "$file" "$target" "$file includes \"$target\": a quoted include names its folder"
      elif ! is_in "$folder" "$LAYERS tests bench tools $OTHER_FOLDERS"; then
        problem "$file" "$target" "$file includes \"$target\": $folder/ is no folder of the project"
      elif is_in "$dir" "$LAYERS"; then
        if ! is_in "$folder" "$(allowed "$dir")" && ! { [ "$driver" = 1 ] && [ "$folder" = tests ]; }; then
          problem "$file" "$target" "$file includes $target: $folder is above $dir"
        fi
      fi
    elif [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]*)\> ]]; then
      target=${BASH_REMATCH[1]}
      is_in "$target" "$STANDARD" && continue
      [ "$dir" = port ] && continue
      if is_framework "$target"; then
        [ "$driver" = 1 ] ||
          problem "$file" "<$target>" "$file includes <$target>: a test framework's header in a unit of the program"
      elif is_intrinsics "$target"; then
        case "$file" in config/byte_scan.h | config/byte_scan.cc) ;;
          *) problem "$file" "<$target>" "$file includes <$target>: intrinsics belong in config/byte_scan.{h,cc}" ;;
        esac
      elif is_posix "$target" || is_windows "$target"; then
        [ "$driver" = 1 ] ||
          problem "$file" "<$target>" "$file includes <$target>: a system header outside port/"
      else
        problem "$file" "<$target>" "$file includes <$target>: a system header outside port/"
      fi
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done

if [ "$status" -eq 0 ]; then
  echo "includes: every include points down, no system header outside port/"
fi
exit "$status"
