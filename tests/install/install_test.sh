#!/usr/bin/env bash
# An installation used as a publisher would, with nothing from the build
# tree but the demo releases: installs BUILD_DIR into a staging directory,
# either by `cmake --install` (MODE staged) or by unpacking the Debian
# package that cpack makes (MODE package), checks what it installed, builds
# UPDZOLT.EXE with the installed updpack and its default updater, and runs
# an update with it.
# usage: install_test.sh BUILD_DIR staged|package
set -euo pipefail
build=$(cd "$1" && pwd)
mode=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

case $mode in
  staged)
    DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install.log" ||
      { cat "$work/install.log"; exit 1; }
    ;;
  package)
    (cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log") ||
      { cat "$work/cpack.log"; exit 1; }
    deb=$(echo "$work"/cpack/updzolt_*.deb)
    dpkg-deb -x "$deb" "$stage"
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $depends == *libc6* ]] || fail "the package's Depends lacks libc6: '$depends'"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 64
    ;;
esac

usr=$stage/usr
for file in bin/updpack lib/updzolt/updzolt share/man/man1/updpack.1.gz \
    share/man/man1/UPDZOLT.EXE.1.gz share/bash-completion/completions/updpack; do
  [[ -f $usr/$file ]] || fail "$file is not installed"
done
stray=$(cd "$stage" && find . -type f ! -path './usr/*')
[[ -z $stray ]] || fail "files installed outside the prefix: $stray"
# The pages are roff with their sections; updpack's has every command.
zcat "$usr/share/man/man1/UPDZOLT.EXE.1.gz" | grep -q '^\.SH SYNOPSIS' ||
  fail "UPDZOLT.EXE.1 has no SYNOPSIS"
for command in diff apply info stamp build list; do
  zcat "$usr/share/man/man1/updpack.1.gz" | grep -q "^\.SS \"updpack $command\"" ||
    fail "updpack.1 does not describe updpack $command"
done

# The releases are the only input taken from the build.
"$build/bin/make-releases" "$work/releases" >/dev/null
releases=$work/releases
updpack=$usr/bin/updpack
updater=$usr/lib/updzolt/updzolt

# name | updpack to run | --updater given ("" = none) | expected exit code
cases=(
  "installed updater by default|$updpack||0"
  "explicit --updater|$updpack|$updater|0"
  "updpack alone, no updater beside it|$work/alone/bin/updpack||1"
)
mkdir -p "$work/alone/bin"
cp "$updpack" "$work/alone/bin/"
for case in "${cases[@]}"; do
  IFS='|' read -r name program given expected <<<"$case"
  out=$work/$RANDOM.EXE
  args=(build -q --target "$releases/ZOLT-1.13.EXE" --from "$releases/ZOLT-1.12b.EXE" -o "$out")
  [[ -n $given ]] && args+=(--updater "$given")
  code=0
  "$program" "${args[@]}" 2>"$work/stderr" || code=$?
  if [[ $code -ne $expected ]]; then
    fail "$name: exit code $code, expected $expected: $(cat "$work/stderr")"
    continue
  fi
  if [[ $expected -ne 0 ]]; then
    grep -q "no installed updater at $work/alone/lib/updzolt/updzolt" "$work/stderr" ||
      fail "$name: the message does not name the missing updater: $(cat "$work/stderr")"
    [[ ! -e $out ]] || fail "$name: a package was written"
    continue
  fi
  cmp -s -n "$(stat -c %s "$updater")" "$updater" "$out" ||
    fail "$name: UPDZOLT.EXE does not start with the installed updater"
  "$updpack" list "$out" >/dev/null || fail "$name: updpack list rejects the package"

  run=$work/run
  rm -rf "$run"
  mkdir "$run"
  cp "$releases/ZOLT-1.12b.EXE" "$run/ZOLT.EXE"
  cp "$out" "$run/UPDZOLT.EXE"
  code=0
  (cd "$run" && ./UPDZOLT.EXE UPDATE </dev/null >/dev/null) || code=$?
  [[ $code -eq 0 ]] || fail "$name: the update ended with exit code $code"
  cmp -s "$run/ZOLT.EXE" "$releases/ZOLT-1.13.EXE" || fail "$name: ZOLT.EXE is not ZOLT 1.13"
  cmp -s "$run/ZOLT112b.EXE" "$releases/ZOLT-1.12b.EXE" || fail "$name: ZOLT112b.EXE is not the old program"
done

# The installed completion, run as bash runs it on a Tab.
# line typed | a word the completions must hold | a word they must not
completion_cases=(
  "updpack |build|--updater"
  "updpack bu|build|list"
  "updpack build --up|--updater|--target"
  "updpack list --|--help|--updater"
  "updpack diff $releases/ZOLT-1.12|$releases/ZOLT-1.12b.EXE|$releases/ZOLT-1.13.EXE"
)
for case in "${completion_cases[@]}"; do
  IFS='|' read -r line want unwanted <<<"$case"
  got=$(PATH=$usr/bin:$PATH bash -c '
    source "$1"
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _updpack
    printf "%s\n" "${COMPREPLY[@]}"' _ "$usr/share/bash-completion/completions/updpack" "$line")
  grep -qxF -- "$want" <<<"$got" || fail "completion of '$line' lacks $want: ${got//$'\n'/ }"
  ! grep -qxF -- "$unwanted" <<<"$got" || fail "completion of '$line' offers $unwanted"
done

[[ $failures -eq 0 ]]
