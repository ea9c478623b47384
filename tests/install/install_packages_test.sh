#!/usr/bin/env bash
# scripts/install-packages against stand-in dpkg-query and apt-get: asks apt
# only for what is missing, and with --commands takes a command found on PATH
# (npm from another source) as present.
# usage: install_packages_test.sh SOURCE_DIR
set -euo pipefail
script=$1/scripts/install-packages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stubs=$work/bin
mkdir -p "$stubs"
# dpkg-query knows "installed-pkg" only; apt-get notes what it is asked for.
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
for last; do :; done
[ "$last" = installed-pkg ] && printf 'install ok installed' && exit 0
exit 1
STUB
cat >"$stubs/apt-get" <<STUB
#!/bin/sh
echo "\$*" >>"$work/apt-calls"
STUB
printf '#!/bin/sh\n' >"$stubs/npm"
cat >"$stubs/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$stubs"/*

fail=0
# name | arguments | the packages apt-get must be asked to install ("" = not called)
cases=(
  "all installed|installed-pkg|"
  "one missing|installed-pkg missing-pkg|missing-pkg"
  "npm on PATH, not from Debian|--commands npm|"
  "a command that is nowhere|--commands npm no-such-command-here|no-such-command-here"
  "a package is not a command|npm|npm"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name args expected <<<"$case"
  rm -f "$work/apt-calls"
  # shellcheck disable=SC2086
  PATH=$stubs:/usr/bin:/bin bash "$script" $args >/dev/null
  asked=$(grep -- '^install' "$work/apt-calls" 2>/dev/null | sed 's/.*--no-install-recommends *//' || true)
  if [[ $asked != "$expected" ]]; then
    echo "FAIL $name: apt-get asked for '$asked', expected '$expected'"
    fail=1
  fi
done
exit $fail
