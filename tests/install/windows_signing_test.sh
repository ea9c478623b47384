#!/usr/bin/env bash
# The publisher's last step for Windows, as README "Signing for Windows" has
# it: builds UPDZOLT.EXE from the Windows updater and the demo releases,
# signs it with osslsigncode and a certificate made here for this run only
# (a throwaway CA and a code-signing certificate it issues), verifies the
# signature, checks that it covers the package, that updpack list reports it,
# and runs an update under wine with the signed file.
# usage: windows_signing_test.sh BUILD_DIR WINDOWS_BUILD_DIR WINE
# (the environment carries wine's prefix)
set -euo pipefail
build=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$build/bin/make-releases" releases >/dev/null
"$build/bin/updpack" build -q --updater "$windows/bin/updzolt.exe" \
  --target releases/ZOLT-1.13.EXE --from releases/ZOLT-1.12b.EXE --from releases/ZOLT-1.1.EXE \
  -o UPDZOLT.EXE

# The throwaway certificates: nothing of them outlives the run.
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout ca.key -out ca.pem \
  -subj "/CN=UPDZOLT throwaway test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign"
quiet openssl req -newkey rsa:2048 -nodes -keyout publisher.key -out publisher.csr \
  -subj "/CN=UPDZOLT throwaway test publisher"
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" >publisher.ext
quiet openssl x509 -req -in publisher.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile publisher.ext -out publisher.pem

mkdir signed
osslsigncode sign -certs publisher.pem -key publisher.key -h sha256 -n "UPDZOLT 1.13" \
  -in UPDZOLT.EXE -out signed/UPDZOLT.EXE >sign.log 2>&1 || { cat sign.log; exit 1; }
osslsigncode verify -CAfile ca.pem -in signed/UPDZOLT.EXE >verify.log 2>&1 ||
  fail "osslsigncode verify refuses the signed file: $(tail -5 verify.log)"

# The signature covers the package: a byte changed in the last data area
# (just before the certificate table) breaks it.
size=$(stat -c %s UPDZOLT.EXE)
cp signed/UPDZOLT.EXE tampered.EXE
printf '\x5A' | dd of=tampered.EXE bs=1 seek=$((size - 600)) conv=notrunc status=none
! osslsigncode verify -CAfile ca.pem -in tampered.EXE >/dev/null 2>&1 ||
  fail "a changed package byte still verifies"

listing=$("$build/bin/updpack" list signed/UPDZOLT.EXE 2>&1) ||
  fail "updpack list fails on the signed file: $listing"
grep -q "^signature: Authenticode (PKCS#7 signed data), [0-9]* bytes at $size .*after the package" \
  <<<"$listing" || fail "updpack list does not report the signature: $listing"
grep -q warning <<<"$listing" && fail "updpack list warns about the signature: $listing"

# The signed updater, run by wine, finds its package and updates.
for from in 1.12b 1.1; do
  run=run-$from
  mkdir "$run"
  cp "releases/ZOLT-$from.EXE" "$run/ZOLT.EXE"
  cp signed/UPDZOLT.EXE "$run/"
  code=0
  (cd "$run" && "$wine" UPDZOLT.EXE UPDATE </dev/null >output.txt 2>&1) || code=$?
  [[ $code -eq 0 ]] || fail "ZOLT $from: the signed UPDZOLT.EXE exits with $code: $(tail -3 "$run/output.txt")"
  cmp -s "$run/ZOLT.EXE" releases/ZOLT-1.13.EXE || fail "ZOLT $from: ZOLT.EXE is not ZOLT 1.13"
done
[[ $failures -eq 0 ]] && echo "Signed UPDZOLT.EXE: verified by osslsigncode, listed, updated under wine."
[[ $failures -eq 0 ]]
