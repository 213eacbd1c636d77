#!/bin/sh
# The playbook that docs/fleet.md shows is the checked one, and ansible accepts it.
set -eu
docs=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -n '/^```yaml$/,/^```$/{/^```/d;p}' "$docs/fleet.md" >"$work/shown.yml"
cmp "$work/shown.yml" "$docs/fleet-upload.yml" || { echo "docs/fleet.md does not show docs/fleet-upload.yml as it is"; exit 1; }
cd "$work"
ANSIBLE_LOCAL_TEMP="$work" ANSIBLE_HOME="$work" ansible-playbook --syntax-check -i localhost, "$docs/fleet-upload.yml"
