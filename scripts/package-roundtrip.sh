#!/usr/bin/env bash
# Builds the Debian package twice from a copy of the source tree (this version in a clean
# Debian 12 build root, and one with a higher version number), then installs, upgrades, removes and purges it in a throwaway
# Debian 12 root made by mmdebstrap, checking the layout on the way, and lists what is left.
# Needs root (or user namespaces for mmdebstrap's unshare mode) and Debian's archive; skipped
# (exit 77) without them.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/debian-package.sh
. scripts/debian-package.sh
debpkg_begin_root_work
# The printers' vendor IDs, from their one list.
CARDTOOL_VENDOR_IDS=$(sed -n 's/^set(CARDTOOL_VENDOR_IDS \(.*\))$/\1/p' CMakeLists.txt)
test -n "$CARDTOOL_VENDOR_IDS" || { echo "no vendor IDs in CMakeLists.txt" >&2; exit 1; }
export CARDTOOL_VENDOR_IDS

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upgrade=$version.1
# This version in a clean Debian 12 build root with only what debian/control asks for, so
# that a missing build dependency shows; the upgrade here, as a developer builds it.
echo "building $version in a clean build root"
mkdir -p "$work/old"
debpkg_copy_tree "$work/clean/src"
mmdebstrap --quiet --variant=buildd \
    --customize-hook='cp -a "$WORK/clean/src" "$1/tmp/src"' \
    --customize-hook='chroot "$1" apt-get build-dep -y -qq /tmp/src >/dev/null' \
    --customize-hook='chroot "$1" sh -c "cd /tmp/src && dpkg-buildpackage -us -uc -b" >"$WORK/old/build.log" 2>&1 || { tail -40 "$WORK/old/build.log"; exit 1; }' \
    --customize-hook='cp "$1"/tmp/cardtool_*.deb "$WORK/old/"' \
    bookworm /dev/null "${debpkg_mirrors[@]}"
echo "building $upgrade"
debpkg_build "$work/new" "$upgrade"
old=$(ls "$work"/old/cardtool_*.deb) || { echo "the clean build made no package" >&2; exit 1; }
new=$(ls "$work"/new/cardtool_*.deb)
cp "$old" "$work/old.deb"
cp "$new" "$work/new.deb"

# Runs inside mmdebstrap's customize hook: $1 is the root.
cat >"$work/roundtrip.sh" <<'EOF'
#!/bin/sh
set -eu
root=$1
in_root() { chroot "$root" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
check() { # check DESCRIPTION COMMAND...
    desc=$1; shift
    if "$@"; then echo "ok: $desc"; else fail "$desc"; fi
}
snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run \
        -o -path ./tmp -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/dpkg \
        -o -path ./var/lib/apt \) -prune -o -print | sort)
}
stat_of() { in_root stat -c '%U:%G %a' "$1"; }

snapshot >"$WORK/before.list"
# udev as a running system has it, to see which printers the postinst triggers.
mkdir -p "$root/run/udev"
cat >"$root/usr/local/sbin/udevadm" <<'STUB'
#!/bin/sh
echo "$*" >>/tmp/udevadm.log
STUB
chmod 755 "$root/usr/local/sbin/udevadm"
cp "$WORK/old.deb" "$root/tmp/cardtool-old.deb"
cp "$WORK/new.deb" "$root/tmp/cardtool-new.deb"

echo "--- install"
in_root dpkg -i /tmp/cardtool-old.deb
check "group cardtool exists" in_root getent group cardtool
check "/var/lib/cardtool is root:cardtool 2775" test "$(stat_of /var/lib/cardtool)" = "root:cardtool 2775"
check "/usr/lib/cardtool is root:root 755" test "$(stat_of /usr/lib/cardtool)" = "root:root 755"
check "no dpkg-statoverride" test -z "$(in_root dpkg-statoverride --list)"
check "configuration is a conffile in /etc" \
    in_root sh -c 'dpkg-query -W -f="\${Conffiles}" cardtool | grep -q "^ /etc/cardtool/configTool.ini "'
check "configuration link" test "$(readlink "$root/usr/lib/cardtool/configTool.ini")" = /etc/cardtool/configTool.ini
for name in kValid.bmp kValidR.bmp erasing_custom.bmp erasing_custom_r.bmp; do
    check "template link $name, dangling" sh -c \
        "test \"\$(readlink '$root/usr/lib/cardtool/$name')\" = /var/lib/cardtool/$name && ! test -e '$root/var/lib/cardtool/$name'"
done
check "udev rule in /usr/lib/udev/rules.d" test -f "$root/usr/lib/udev/rules.d/70-cardtool.rules"
check "postinst reloads the rules" grep -qx "control --reload-rules" "$root/tmp/udevadm.log"
for vendor in $CARDTOOL_VENDOR_IDS; do
    check "postinst triggers the printers of vendor $vendor" grep -qx \
        "trigger --subsystem-match=usb --attr-match=idVendor=$vendor" "$root/tmp/udevadm.log"
done
check "postinst triggers no other printers" \
    test "$(grep -c '^trigger ' "$root/tmp/udevadm.log")" = "$(echo $CARDTOOL_VENDOR_IDS | wc -w)"
rm "$root/usr/local/sbin/udevadm" "$root/tmp/udevadm.log"
check "every library found" sh -c "! chroot '$root' ldd /usr/lib/cardtool/cardtool | grep 'not found'"
check "cardtool-cli on the PATH, without a display" test "$(in_root env -i PATH=/usr/bin:/bin \
    HOME=/root TMPDIR=/tmp timeout 20 cardtool-cli list --json)" = "[]"
# The tool starts (libraries, plugins, configuration) and keeps running until stopped.
rc=0
in_root timeout 5 env -i PATH=/usr/bin:/bin HOME=/root TMPDIR=/tmp QT_QPA_PLATFORM=offscreen \
    /usr/bin/cardtool >/dev/null 2>&1 || rc=$?
check "the tool starts and runs" test "$rc" = 124

echo "--- an operator's edit and a stored template, then the upgrade"
echo "; edited by an operator" >>"$root/etc/cardtool/configTool.ini"
printf 'BM stored' >"$root/var/lib/cardtool/kValid.bmp"
in_root dpkg -i /tmp/cardtool-new.deb
check "upgraded" test "$(in_root dpkg-query -W -f='${Version}' cardtool)" = "$UPGRADE_VERSION"
check "upgrade keeps the edited configuration" grep -q "^; edited by an operator" "$root/etc/cardtool/configTool.ini"
check "upgrade keeps the stored template" test "$(in_root cat /usr/lib/cardtool/kValid.bmp)" = "BM stored"
check "upgrade keeps the shared directory" test "$(stat_of /var/lib/cardtool)" = "root:cardtool 2775"

echo "--- remove, then purge"
in_root dpkg -r cardtool
check "remove keeps the configuration" test -f "$root/etc/cardtool/configTool.ini"
check "remove keeps the templates" test -f "$root/var/lib/cardtool/kValid.bmp"
in_root dpkg -P cardtool
check "purge removes the configuration" test ! -e "$root/etc/cardtool"
check "purge removes the templates" test ! -e "$root/var/lib/cardtool"
check "purge removes /usr/lib/cardtool" test ! -e "$root/usr/lib/cardtool"

rm -f "$root/tmp/cardtool-old.deb" "$root/tmp/cardtool-new.deb"
snapshot >"$WORK/after.list"
echo "--- left after purge (paths not there before the install):"
left=$(comm -13 "$WORK/before.list" "$WORK/after.list")
echo "${left:-(nothing)}"
echo "--- gone after purge (paths there before the install):"
gone=$(comm -23 "$WORK/before.list" "$WORK/after.list")
echo "${gone:-(nothing)}"
echo "--- kept on purge, as Debian keeps system groups: $(in_root getent group cardtool)"
# The backups that the shadow tools write when the group is added go with the group.
unexpected=$(echo "$left" | grep -v -x -e '' -e './etc/group-' -e './etc/gshadow-' || true)
test -z "$unexpected" && test -z "$gone" || fail "purge left the root changed"
EOF
chmod +x "$work/roundtrip.sh"
# What the package depends on, so that dpkg -i finds every dependency in place.
deps=$(debpkg_depends "$new")
echo "throwaway Debian 12 root with: $deps"
UPGRADE_VERSION=$upgrade mmdebstrap --variant=apt --include="$deps" \
    --customize-hook="$work/roundtrip.sh \"\$1\"" bookworm /dev/null "${debpkg_mirrors[@]}"
echo "package round trip: passed"
