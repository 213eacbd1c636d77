#!/bin/sh
# The playbook that docs/fleet.md shows is the checked one, ansible accepts it, and run on
# this machine against the real cardtool-cli (no printer here) it hands the firmware over
# under its own name: an intact file of any name reaches the printer search (status 3), a
# damaged .mot is refused (status 4), and the copy is removed either way.
set -eu
docs=$1
cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -n '/^```yaml$/,/^```$/{/^```/d;p}' "$docs/fleet.md" >"$work/shown.yml"
cmp "$work/shown.yml" "$docs/fleet-upload.yml" || { echo "docs/fleet.md does not show docs/fleet-upload.yml as it is"; exit 1; }
cd "$work"
export ANSIBLE_LOCAL_TEMP="$work" ANSIBLE_HOME="$work" ANSIBLE_NOCOLOR=1
ansible-playbook --syntax-check -i localhost, "$docs/fleet-upload.yml"

mkdir bin tmp
ln -s "$cli" bin/cardtool-cli
printf '[cardtool]\nlocalhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3 printer_serial=SN-X\n' >inventory
head -c 10000 /dev/urandom >firmware.bin
printf 'S00600004844521B\nS107000001020304EE\nS9030000FC\n' >firmware.mot
printf 'S00600004844521B\nS107000001020304EF\nS9030000FC\n' >damaged.mot

# upload FILE STATUS: the playbook fails the host with cardtool-cli's STATUS for FILE.
upload() {
    if PATH="$work/bin:$PATH" TMPDIR="$work/tmp" ansible-playbook -v -i inventory \
        -e firmware="$work/$1" "$docs/fleet-upload.yml" >"$work/out" 2>&1; then
        cat "$work/out"; echo "$1: the playbook succeeded without a printer"; exit 1
    fi
    grep -q "\"rc\": $2," "$work/out" || { cat "$work/out"; echo "$1: expected status $2"; exit 1; }
    grep -q "\"cmd\": \[.*/$1\"\]" "$work/out" || { cat "$work/out"; echo "$1: not sent under its own name"; exit 1; }
    if [ -n "$(ls -A "$work/tmp" | grep -v '^qipc_sharedmemory_')" ]; then
        ls -la "$work/tmp"; echo "$1: the copy was left behind"; exit 1
    fi
}
upload firmware.bin 3
upload firmware.mot 3
upload damaged.mot 4
echo "fleet playbook: syntax, names and statuses as expected"
