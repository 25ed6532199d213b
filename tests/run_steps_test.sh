#!/usr/bin/env bash
# scripts/run-steps fails for what its steps leave in the account's cache
# folder, and for nothing else: the system's programs run by the same account
# while the steps run (outside them) do not fail it; a folder given --fresh is
# seen empty by the steps alone.
#   tests/run_steps_test.sh BIN_DIR   (the folder of the built `appserver`)
# Runs as root (a mount namespace), where the account's home is one of the
# test's own, so the real cache folder is never touched; skips elsewhere.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
bin=$1
if [ "${2:-}" != --within ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: run_steps: needs root (a mount namespace in which the account's home is the test's)"
    exit 77
  fi
  exec unshare --mount --propagation private bash "$0" "$bin" --within
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/run-steps-test.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
home=$dir/home
mkdir -m 0700 "$home"
# The account's home, as the password database gives it, is the test's.
{ grep -v "^[^:]*:[^:]*:$(id -u):" /etc/passwd; echo "account:x:$(id -u):$(id -g)::$home:/bin/sh"; } >"$dir/passwd"
mount --bind "$dir/passwd" /etc/passwd || exit 1
[ "$(getent passwd "$(id -u)" | cut -d: -f6)" = "$home" ] || { echo "the home is not the test's"; exit 1; }

# A call of the system's, as a person runs it: its named objects go in the
# account's cache folder (no ORV_OBJECTS_DIR).
call() {
  env -u ORV_OBJECTS_DIR -u ORV_HOST_PROGRAM ORV_TRACE_DIR="$dir/trace" "$bin/appserver" --db "$dir/erp.sqlite" \
    call 'QUINTARIS_SIGEP.SIGEP.VERIFICADISP(SERVICO=03220, CEP_ORIGEM=90230010, CEP_DESTINO=01304001)' >/dev/null 2>&1
  return 0
}
objects() { find "$home/.cache" -path '*/orv-objects-*' -name 'ORV_*' 2>/dev/null | wc -l; }
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# 1. A call made while the steps run, outside them.
mkfifo "$dir/ready" "$dir/go"
"$source_dir/scripts/run-steps" "echo >'$dir/ready'; read -r _ <'$dir/go'" >"$dir/out1" 2>&1 &
steps=$!
read -r _ <"$dir/ready"
call
[ "$(objects)" -gt 0 ] || fail "the call made no named object in the account's cache folder"
echo >"$dir/go"
wait "$steps" || fail "a call outside the steps failed them: $(cat "$dir/out1")"

# 2. A step that leaves named objects in the account's cache folder.
rm -rf "$home/.cache"
cleared=$(objects)
if "$source_dir/scripts/run-steps" "$(declare -f call); dir='$dir' bin='$bin' call" >"$dir/out2" 2>&1; then
  fail "a step that left named objects passed"
elif ! grep -q "orv-objects-" "$dir/out2"; then
  fail "the failure does not name what the step left: $(cat "$dir/out2")"
fi
[ "$(objects)" = "$cleared" ] || fail "the step's objects reached the account's real cache folder"

# 3. A step that fails stops the steps after it.
"$source_dir/scripts/run-steps" "exit 3" "touch '$dir/after'" >/dev/null 2>&1
rc=$?
[ "$rc" -ne 0 ] || fail "a failing step passed"
[ ! -e "$dir/after" ] || fail "a step ran after one that failed"

# 4. A folder given --fresh (the trace folder beside the build's programs):
# the steps see it empty, what a program outside writes there meanwhile is
# not seen, and what they write stays theirs.
mkdir "$dir/trace-beside" && echo before >"$dir/trace-beside/before.txt"
# The step tells the test it may go on whatever it saw, then says what it saw.
"$source_dir/scripts/run-steps" --fresh "$dir/trace-beside" \
  "first=\$(ls -A '$dir/trace-beside'); echo >'$dir/ready'; read -r _ <'$dir/go';
   later=\$(ls -A '$dir/trace-beside'); echo step >'$dir/trace-beside/step.txt';
   [ -z \"\$first\$later\" ] || { echo \"saw \$first \$later\"; exit 4; }" >"$dir/out4" 2>&1 &
steps=$!
read -r _ <"$dir/ready"
echo outside >"$dir/trace-beside/outside.txt"
echo >"$dir/go"
wait "$steps" || fail "the steps saw the folder given --fresh as it is: $(cat "$dir/out4")"
[ "$(ls "$dir/trace-beside" | tr '\n' ' ')" = "before.txt outside.txt " ] ||
  fail "the folder given --fresh holds: $(ls "$dir/trace-beside" | tr '\n' ' ')"

[ "$failed" -eq 0 ] || exit 1
echo "run_steps: 4 cases passed"
