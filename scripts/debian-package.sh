# Sourced by the scripts that build the Debian package and try it in throwaway Debian roots
# (package-roundtrip.sh, package-autopkgtest.sh, package-reproducible.sh).
# shellcheck shell=bash

debpkg_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The archive that the throwaway roots come from: mmdebstrap's default (Debian's archive with
# the updates and security suites) unless DEBPKG_MIRROR names another.
debpkg_mirror=${DEBPKG_MIRROR:-http://deb.debian.org/debian}
# shellcheck disable=SC2034 # read by the scripts that source this one
debpkg_mirrors=(${DEBPKG_MIRROR:+"$DEBPKG_MIRROR"})

# Exit status 77: CTest reports the test as skipped, with the reason.
debpkg_skip() {
    echo "SKIPPED: $*" >&2
    exit 77
}

# The tools that a script needs; missing ones are a fault of the machine's set-up.
debpkg_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null ||
            { echo "$tool is needed (scripts/deps.sh test installs it)" >&2; exit 1; }
    done
}

# mmdebstrap needs root, or user namespaces for its unshare mode, and Debian's archive.
debpkg_need_root_and_archive() {
    if [ "$(id -u)" -ne 0 ] && ! unshare --user --map-root-user true 2>/dev/null; then
        debpkg_skip "needs root or user namespaces to make a Debian root with mmdebstrap"
    fi
    local probe
    probe=$(mktemp)
    if ! timeout 60 /usr/lib/apt/apt-helper download-file \
        "$debpkg_mirror/dists/bookworm/InRelease" "$probe" >/dev/null 2>&1; then
        rm -f "$probe"
        debpkg_skip "Debian's archive ($debpkg_mirror) cannot be reached"
    fi
    rm -f "$probe"
}

# debpkg_begin_root_work: what every script that uses a throwaway root starts with: the tools,
# root and the archive (else a skip), and a work directory $work (exported as WORK for
# mmdebstrap's hooks) that goes when the script ends.
debpkg_begin_root_work() {
    debpkg_need mmdebstrap dpkg-buildpackage git
    debpkg_need_root_and_archive
    work=$(mktemp -d)
    # shellcheck disable=SC2064 # the directory is fixed now
    trap "rm -rf '$work'" EXIT
    export WORK=$work
}

# debpkg_copy_tree DEST: the worktree as it is (tracked files and new ones), without build
# directories.
debpkg_copy_tree() {
    mkdir -p "$1"
    (cd "$debpkg_src" && git ls-files -z -co --exclude-standard | xargs -0 cp -a --parents -t "$1")
}

# debpkg_build DIR [VERSION]: the binary package built from a copy of the tree in DIR/src,
# with VERSION in place of the changelog's; the log is DIR/build.log, the package DIR/*.deb.
debpkg_build() {
    debpkg_copy_tree "$1/src"
    if [ -n "${2:-}" ]; then
        sed -i "1s/^cardtool (\([^)]*\))/cardtool ($2)/" "$1/src/debian/changelog"
    fi
    (cd "$1/src" && dpkg-buildpackage -us -uc -b >"$1/build.log" 2>&1) || {
        tail -40 "$1/build.log" >&2
        return 1
    }
}

# debpkg_depends DEB: the package's dependencies, one alternative each, for mmdebstrap's
# --include, so that dpkg -i finds every dependency in place.
debpkg_depends() {
    dpkg-deb -f "$1" Depends | sed 's/([^)]*)//g; s/|[^,]*//g; s/ //g'
}
