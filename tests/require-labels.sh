#!/usr/bin/env bash
# Says, for each ctest label named, when the build holds no test under it, and then exits 1: a run
# of such a label finds nothing and passes having run nothing. The desktop and browser labels
# exist only where the desktop program is built (GTK 3 and WebKitGTK 4.1 found), the client label
# only where node and npm were found.
#
#   require-labels.sh BUILD_DIR LABEL...
set -uo pipefail
build=$1
shift

# Why the build has no test under `$1`, where its configuration tells.
reason() {
  local cache=$build/CMakeCache.txt
  case $1 in
    desktop | browser)
      grep -q '^HARVOKE_BUILD_DESKTOP:BOOL=OFF$' "$cache" 2>/dev/null &&
        echo ": the desktop program is not built (GTK 3 and WebKitGTK 4.1 were not found, or HARVOKE_BUILD_DESKTOP is OFF)" ;;
    client)
      grep -Eq '^(NODE|NPM)_PROGRAM:FILEPATH=.*-NOTFOUND$' "$cache" 2>/dev/null &&
        echo ": node or npm was not found when $build was configured" ;;
  esac
}

status=0
for label in "$@"; do
  count=$(ctest --test-dir "$build" -N -L "^$label\$" | sed -n 's/^Total Tests: //p')
  [ "${count:-0}" -gt 0 ] && continue
  echo "no test is labelled $label in $build$(reason "$label")"
  status=1
done
exit $status
