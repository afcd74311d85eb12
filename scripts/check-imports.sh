#!/usr/bin/env bash
# Lists the DLLs each program of the 32-bit Windows build imports, and fails when one is not
# part of Windows itself: the programs must run from their folder alone, so the C++ run time,
# the thread library, zlib, libcurl and libarchive are all linked in statically.
#
#   scripts/check-imports.sh [BUILD_DIR]      (default: <repo>/build/win32)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/win32}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

# Windows' own DLLs that the programs import today. A new one is added here deliberately.
# comctl32: the options dialog's page control and sliders; windowscodecs: the imaging
# component that decodes the browser's frames; oleaut32: the strings and variants of the
# desktop shell's automation interface, through which an elevated launcher opens addresses.
declare -A allowed
for dll in kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 ws2_32 crypt32 bcrypt msvcrt \
           comctl32 windowscodecs; do
  allowed[$dll.dll]=1
done

# Not the compilers' checks (CMakeFiles) nor a wine prefix's own programs.
mapfile -t programs < <(find "$build" \( -name CMakeFiles -o -name wineprefix \) -prune -o \
  -name '*.exe' -print | sort)
if [ ${#programs[@]} -eq 0 ]; then
  echo "check-imports: no programs under $build" >&2
  exit 1
fi
bad=0
for exe in "${programs[@]}"; do
  headers=$("$objdump" -p "$exe")
  mapfile -t dlls < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
  strays=()
  for dll in "${dlls[@]}"; do
    [ -n "${allowed[$dll]:-}" ] || strays+=("$dll")
  done
  echo "check-imports: ${exe#"$build"/}: ${dlls[*]}"
  if [ ${#strays[@]} -ne 0 ]; then
    echo "check-imports: ${exe#"$build"/} imports ${strays[*]}, which is not one of the Windows DLLs listed in ${0##*/}" >&2
    bad=1
  fi
done
exit $bad
