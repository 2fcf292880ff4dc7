#!/usr/bin/env bash
# Says, for each ctest label named, when the build holds no test under it that runs, and then
# exits 1: a run of such a label finds nothing, or only disabled tests, and passes having run
# nothing. The desktop and browser labels exist only where the desktop program is built (GTK 3 and
# WebKitGTK 4.1 found), the client label only where node and npm were found. It names every
# disabled test under a label (ctest's DISABLED property, which GoogleTest's DISABLED_ prefix
# sets): ctest reports one as "Not Run (Disabled)" and passes. Under CI=true each of them fails
# too, as a skip does there.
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
  listing=$(ctest --test-dir "$build" -N -L "^$label\$")
  # ctest lists a disabled test as "  Test #N: NAME (Disabled)".
  disabled=$(sed -n 's/^ *Test *#[0-9]*: \(.*\) (Disabled)$/\1/p' <<<"$listing")
  total=$(sed -n 's/^Total Tests: //p' <<<"$listing")
  total=${total:-0}
  while read -r name; do
    [ -n "$name" ] || continue
    echo "$name (label $label) is disabled, so it does not run"
    [ "${CI:-}" != true ] || status=1
    total=$((total - 1))
  done <<<"$disabled"
  [ "$total" -gt 0 ] && continue
  if [ -n "$disabled" ]; then
    echo "no test labelled $label in $build runs: each one is disabled"
  else
    echo "no test is labelled $label in $build$(reason "$label")"
  fi
  status=1
done
exit $status
