#!/usr/bin/env bash
# The package's autopkgtests (debian/tests) as Debian's CI runs them: the package built from a
# copy of the source tree, installed in a throwaway Debian 12 root made by mmdebstrap, and
# autopkgtest's null runner inside that root. Then each test again on a package broken in a way
# it must notice: it has to fail.
# Needs root (or user namespaces for mmdebstrap's unshare mode) and Debian's archive; skipped
# (exit 77) without them.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/debian-package.sh
. scripts/debian-package.sh
debpkg_begin_root_work

echo "building the package"
debpkg_build "$work/pkg"
deb=$(ls "$work"/pkg/cardtool_*.deb)
cp "$deb" "$work/cardtool.deb"

# Runs inside mmdebstrap's customize hook: $1 is the root.
cat >"$work/autopkgtest.sh" <<'HOOK'
#!/bin/sh
set -eu
root=$1
cp -a "$WORK/pkg/src" "$root/tmp/src"
cp "$WORK/cardtool.deb" "$root/tmp/cardtool.deb"
chroot "$root" dpkg -i /tmp/cardtool.deb >/dev/null

# autopkgtest TEST...: the tests named, against the installed package.
autopkgtest() {
    names=
    for test in "$@"; do names="$names --test-name=$test"; done
    # shellcheck disable=SC2086 # one option per test
    chroot "$root" autopkgtest --no-built-binaries $names /tmp/src -- null
}

echo "--- every test, on the package as built"
autopkgtest cli cli-umockdev gui-xvfb

# broken TEST WHAT BREAK MEND: TEST must fail while the root shell command BREAK holds.
broken() {
    chroot "$root" sh -c "$3"
    rc=0
    autopkgtest "$1" >"$WORK/broken.log" 2>&1 || rc=$?
    chroot "$root" sh -c "$4"
    if [ "$rc" != 4 ]; then
        cat "$WORK/broken.log"
        echo "FAIL: $1 did not fail (exit status $rc) with $2" >&2
        exit 1
    fi
    echo "ok: $1 fails with $2: $(grep -m1 '^FAIL' "$WORK/broken.log" || true)"
}
echo "--- each test on a broken package"
broken cli "the template directory without group write and set-group-ID" \
    "chmod 0755 /var/lib/cardtool" "chmod 2775 /var/lib/cardtool"
broken cli "a template link missing" "rm /usr/lib/cardtool/kValid.bmp" \
    "ln -s /var/lib/cardtool/kValid.bmp /usr/lib/cardtool/kValid.bmp"
broken cli "the configuration link missing" "rm /usr/lib/cardtool/configTool.ini" \
    "ln -s /etc/cardtool/configTool.ini /usr/lib/cardtool/configTool.ini"
broken gui-xvfb "the configuration link missing" "rm /usr/lib/cardtool/configTool.ini" \
    "ln -s /etc/cardtool/configTool.ini /usr/lib/cardtool/configTool.ini"
broken cli-umockdev "cardtool-cli missing from the PATH" "rm /usr/bin/cardtool-cli" \
    "ln -s ../lib/cardtool/cardtool-cli /usr/bin/cardtool-cli"
echo "--- and once more as built, after the mends"
autopkgtest cli cli-umockdev gui-xvfb >/dev/null 2>&1 || { echo "FAIL: the mended root" >&2; exit 1; }
HOOK
chmod +x "$work/autopkgtest.sh"

# What the package and its tests depend on, and autopkgtest itself.
test_deps=$(sed -n 's/^Depends: *//p' debian/tests/control | tr ',' '\n' | tr -d ' ' |
    grep -vx -e '@' -e '' | sort -u | paste -sd,)
deps="$(debpkg_depends "$deb"),$test_deps,autopkgtest"
echo "throwaway Debian 12 root with: $deps"
mmdebstrap --quiet --variant=apt --include="$deps" \
    --customize-hook="$work/autopkgtest.sh \"\$1\"" bookworm /dev/null "${debpkg_mirrors[@]}"
echo "autopkgtest: passed, and every test fails on a broken package"
