#!/usr/bin/env bash
# Builds the Debian package twice from copies of the source tree under different conditions
# (path, umask, time zone, locale, HOME and parallelism, minutes apart) and compares the
# packages byte for byte; where they differ, diffoscope says where.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/debian-package.sh
. scripts/debian-package.sh
debpkg_need dpkg-buildpackage git

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# variant DIR UMASK TZ LOCALE JOBS
variant() {
    mkdir -p "$1/home"
    (
        umask "$2"
        export HOME=$1/home TZ=$3 LC_ALL=$4 LANG=$4 DEB_BUILD_OPTIONS="parallel=$5"
        debpkg_build "$1"
    )
}

echo "first build: umask 022, UTC, C.UTF-8, one job"
variant "$work/a" 022 UTC C.UTF-8 1
echo "second build: another path, umask 002, UTC+14, zh_CN.UTF-8, two jobs"
variant "$work/second/build-path-of-another-length" 002 Pacific/Kiritimati zh_CN.UTF-8 2

status=0
for first in "$work"/a/*.deb; do
    name=$(basename "$first")
    second="$work/second/build-path-of-another-length/$name"
    if [ ! -f "$second" ]; then
        echo "FAIL: $name only from the first build" >&2
        status=1
    elif cmp -s "$first" "$second"; then
        echo "ok: $name identical ($(sha256sum <"$first" | cut -c1-16))"
    else
        echo "FAIL: $name differs" >&2
        if command -v diffoscope >/dev/null; then
            diffoscope --text - "$first" "$second" | head -200 || true
        fi
        status=1
    fi
done
[ "$(ls "$work"/a/*.deb | wc -l)" = "$(ls "$work"/second/build-path-of-another-length/*.deb | wc -l)" ] ||
    { echo "FAIL: the builds made different sets of packages" >&2; status=1; }
exit $status
