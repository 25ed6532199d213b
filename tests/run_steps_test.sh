#!/usr/bin/env bash
# scripts/run-steps fails for what its steps leave in the account's cache
# folder, and for nothing else: the system's programs run by the same account
# while the steps run (outside them) do not fail it; a folder given --fresh is
# seen empty by the steps alone. As an ordinary account, which gets no view
# of its own, it says so when it starts, and a failure says that the
# account's other programs count and how to run them apart; the compiler
# cache a first run makes is kept.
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
# An ordinary account's, with a folder of its own for what it writes.
ordinary=65533
# In /tmp itself: the test's folder may lie where only root can reach it (a
# clone in a private folder), and some programs (cmake) ask whether the
# account may read a file as the account alone.
own=$(mktemp -d /tmp/run-steps-ordinary.XXXXXX) || exit 1
trap 'rm -rf "$dir" "$own"' EXIT
mkdir -m 0700 "$own/home" "$own/tmp" && chown -R "$ordinary:$ordinary" "$own" || exit 1
# The accounts' homes, as the password database gives them, are the test's.
{
  grep -v -e "^[^:]*:[^:]*:$(id -u):" -e "^[^:]*:[^:]*:$ordinary:" /etc/passwd
  echo "account:x:$(id -u):$(id -g)::$home:/bin/sh"
  echo "ordinary:x:$ordinary:$ordinary::$own/home:/bin/sh"
} >"$dir/passwd"
chmod 0644 "$dir/passwd"
mount --bind "$dir/passwd" /etc/passwd || exit 1
[ "$(getent passwd "$(id -u)" | cut -d: -f6)" = "$home" ] || { echo "the home is not the test's"; exit 1; }
# Runs a program as the ordinary account, which may read any folder (the
# build may lie in a folder of root's alone) and write only its own. It runs
# a copy of run-steps and what that calls from its folder, for cmake's sake.
mkdir -p "$own/src/scripts" "$own/src/cmake"
cp "$source_dir/scripts/run-steps" "$own/src/scripts/" && cp "$source_dir/cmake/test_leftovers.cmake" "$own/src/cmake/"
chown -R "$ordinary:$ordinary" "$own/src"
own_steps=$own/src/scripts/run-steps
as_ordinary() {
  env -u ORV_STEPS_APART TMPDIR="$own/tmp" setpriv --reuid="$ordinary" --regid="$ordinary" --clear-groups \
    --inh-caps=+dac_read_search --ambient-caps=+dac_read_search "$@"
}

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
# The test and the step it started last (in the background, $steps) pass
# words through named pipes: the step writes a line into one when it is where
# the test wants it, and waits for a line on another. Neither waits on the
# other for good: the test opens its end to read and write, which never
# waits, and sees a step that ended.
#   await_step PIPE: false when the step ended before it wrote.
await_step() {
  exec 8<>"$1"
  while ! read -r -t 1 -u 8 _; do
    kill -0 "$steps" 2>/dev/null || { exec 8<&-; return 1; }
  done
  exec 8<&-
}
#   let_step_go PIPE: the step's status once it ended.
let_step_go() {
  local rc=0
  exec 8<>"$1"
  echo >&8
  wait "$steps" || rc=$?
  exec 8<&-
  return "$rc"
}

# 1. A call made while the steps run, outside them.
mkfifo "$dir/ready" "$dir/go"
"$source_dir/scripts/run-steps" "echo >'$dir/ready'; read -r _ <'$dir/go'" >"$dir/out1" 2>&1 &
steps=$!
if await_step "$dir/ready"; then
  call
  [ "$(objects)" -gt 0 ] || fail "the call made no named object in the account's cache folder"
fi
let_step_go "$dir/go" || fail "a call outside the steps failed them: $(cat "$dir/out1")"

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
await_step "$dir/ready" && echo outside >"$dir/trace-beside/outside.txt"
let_step_go "$dir/go" || fail "the steps saw the folder given --fresh as it is: $(cat "$dir/out4")"
[ "$(ls "$dir/trace-beside" | tr '\n' ' ')" = "before.txt outside.txt " ] ||
  fail "the folder given --fresh holds: $(ls "$dir/trace-beside" | tr '\n' ' ')"

# 5. As an ordinary account: a call of the account's made while the steps
# run, outside them, fails the run (it cannot be told from the steps'), and
# the run says so from its start and names the call's objects as maybe the
# account's, with how to run such a program apart. A step that leaves objects
# fails it too.
ordinary_objects() { find "$own/home/.cache" -path '*/orv-objects-*' -name 'ORV_*' 2>/dev/null | wc -l; }
# The account's call, as above: its database and trace in the account's folder.
ordinary_call="$(declare -f call); dir='$own' bin='$bin' call"
mkfifo -m 0666 "$own/ready" "$own/go"
as_ordinary "$own_steps" "echo >'$own/ready'; read -r _ <'$own/go'" >"$dir/out5" 2>&1 &
steps=$!
if await_step "$own/ready"; then
  as_ordinary bash -c "$ordinary_call"
  [ "$(ordinary_objects)" -gt 0 ] || fail "the ordinary account's call made no named object in its cache folder"
fi
if let_step_go "$own/go"; then
  fail "as an ordinary account, a call outside the steps went unseen: $(cat "$dir/out5")"
else
  for said in "no mount namespace of their own as an ordinary account" "orv-objects-" \
    "These may be the account's own" "ORV_OBJECTS_DIR"; do
    grep -qF "$said" "$dir/out5" || fail "as an ordinary account, the run does not say \"$said\": $(cat "$dir/out5")"
  done
  [ "$(grep -c "no mount namespace" "$dir/out5")" -eq 1 ] || fail "the start told $(grep -c "no mount namespace" "$dir/out5") times: $(cat "$dir/out5")"
fi
rm -rf "$own/home/.cache"
as_ordinary "$own_steps" "$ordinary_call" >"$dir/out5b" 2>&1 &&
  fail "as an ordinary account, a step that left named objects passed"
grep -q "orv-objects-" "$dir/out5b" || fail "the failure does not name what the step left: $(cat "$dir/out5b")"

# 6. The trace folder beside the build's programs, checked after the tests:
# where the steps share it with the account's other programs, a file written
# there is told as maybe theirs, with what to do; where the steps had it to
# themselves (ORV_STEPS_APART=1), as the tests'.
leftovers() {
  cmake -D STEP="$1" -D FOLDER="$dir/l-tmp" -D OBJECTS="$dir/l-objects" -D CACHE_LIST="$dir/l-cache" \
    -D TRACE="$dir/l-trace" -D TRACE_LIST="$dir/l-trace-list" -P "$source_dir/cmake/test_leftovers.cmake"
}
for apart in 0 1; do
  rm -rf "$dir/l-trace" && mkdir "$dir/l-trace"
  (export ORV_STEPS_APART=$apart && leftovers setup) >/dev/null 2>&1 || fail "the leftovers setup failed"
  echo line >"$dir/l-trace/appserverSIGEP_261218_10.txt"
  if (export ORV_STEPS_APART=$apart && leftovers check) >"$dir/out6" 2>&1; then
    fail "a trace file written beside the build's programs passed the check (apart: $apart)"
  elif [ "$apart" = 0 ] && ! grep -q "ORV_TRACE_DIR" "$dir/out6"; then
    fail "shared with the account's programs, the check does not say how to run them apart: $(cat "$dir/out6")"
  elif [ "$apart" = 1 ] && grep -q "may be the account's own" "$dir/out6"; then
    fail "with the folder the steps' own, the check blames the account's programs: $(cat "$dir/out6")"
  fi
done

# 7. As root, the account's compiler cache is the steps' to use and keep:
# one there before is seen, and what a step adds to it (also to a first one,
# none there yet) stays once the steps end.
with_home() { env -u XDG_CACHE_HOME -u CCACHE_DIR HOME="$home" "$@"; }
compilers=$(with_home ccache -k cache_dir 2>/dev/null || true)
case "$compilers" in
  "$home/.cache"/?*)
    for before in none kept; do
      rm -rf "$home/.cache"
      [ "$before" = none ] || { mkdir -p "$compilers" && echo before >"$compilers/old"; }
      with_home "$source_dir/scripts/run-steps" \
        "[ '$before' = none ] || [ \"\$(cat '$compilers/old')\" = before ] || { echo 'the cache unseen'; exit 5; }
         mkdir -p '$compilers' && echo kept >'$compilers/new'" >"$dir/out7" 2>&1 ||
        fail "a step using the compiler cache (before: $before) failed the run: $(cat "$dir/out7")"
      [ "$(cat "$compilers/new" 2>/dev/null)" = kept ] ||
        fail "what a step put in the compiler cache (before: $before) was lost with the steps"
    done
    ;;
  *) echo "the compiler cache is not in the account's cache folder ($compilers): case 7 not run" ;;
esac

[ "$failed" -eq 0 ] || exit 1
echo "run_steps: every case passed"
