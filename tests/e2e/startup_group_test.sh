#!/bin/sh
# The init script's "run" action with the whole PC build as its launcher:
# a game started from the menu (a script that keeps running) ends whenever
# its launcher ends, killed with SIGKILL, SIGTERM or SIGHUP; a game left by a
# run whose script was killed as well is ended by the next run before its
# launcher starts; "stop" ends the launcher with its game.
#
# usage: startup_group_test.sh INIT_SCRIPT_IN LAUNCHER_SIM DEMO_ROOT
#
# The script is packaging/launcher.init.in with the installed paths filled in
# by this test: the binary is a wrapper that runs launcher-sim on a copy of
# the demo root, and the pid files and console output stay in a temporary
# directory.
set -u
init_in=$1 sim=$2 demo=$3
t=$(mktemp -d)
fail() {
    echo "startup_group_test: FAILED: $*"
    echo "--- console output:"
    cat "$t/console" 2>/dev/null
    exit 1
}
# Everything this test started runs in groups that it made with setsid.
groups=
cleanup() {
    for g in $groups; do kill -KILL "-$g" 2>/dev/null; done
    [ -r "$t/run/launcher.pid" ] && kill -KILL "-$(cat "$t/run/launcher.pid")" 2>/dev/null
    [ -r "$t/game.pid" ] && kill -KILL "$(cat "$t/game.pid")" 2>/dev/null
    rm -rf "$t"
}
trap cleanup EXIT

cp -r "$demo" "$t/root"
# The game: records its pid and plays until it is ended.
cat >"$t/root/data/start.sh" <<EOF
#!/bin/sh
echo \$\$ >"$t/game.pid.new" && mv "$t/game.pid.new" "$t/game.pid"
while :; do sleep 1; done
EOF
chmod +x "$t/root/data/start.sh"
# Select pressed and released twice on the menu starts game 0.
printf 'settle\ntap 311 0\nsettle\ntap 311 0\nwait 600000\n' >"$t/play"
printf '#!/bin/sh\nexec "%s" --root "%s" --headless --time-scale 10 --script "%s"\n' "$sim" "$t/root" "$t/play" \
    >"$t/launcher"
chmod +x "$t/launcher"
sed -e "s#@LAUNCHER_BINARY@#$t/launcher#" -e "s#@LAUNCHER_DEFAULTS_FILE@#$t/none#" \
    -e "s#@LAUNCHER_INITTAB_FILE@#$t/inittab#" -e "s#@LAUNCHER_INITD_SCRIPT@#$t/init#" \
    -e "s#^if \[ -d /run \].*#RUNDIR=$t/run#" -e "s#/dev/console#$t/console#" "$init_in" >"$t/init"
grep -q "^RUNDIR=$t/run" "$t/init" || fail "the init script's run directory could not be moved"

# until SECONDS COMMAND...: polls COMMAND every 0.1 s; false when time runs out.
until_true() {
    n=$(($1 * 10))
    shift
    while ! "$@"; do
        n=$((n - 1))
        [ $n -gt 0 ] || return 1
        sleep 0.1
    done
}
alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }
has_game() { [ -s "$t/game.pid" ]; }

# start_run: the init script's run action, as init starts it (a session of
# its own); waits until its launcher has started the game. Leaves the
# script's pid in $script, the launcher's in $launcher, the game's in $game.
start_run() {
    rm -f "$t/game.pid"
    setsid sh "$t/init" run &
    script=$!
    groups="$groups $script"
    until_true 60 has_game || fail "no game started under the init script's run"
    launcher=$(cat "$t/run/launcher.pid")
    game=$(cat "$t/game.pid")
    alive "$launcher" || fail "the launcher $launcher is not running during the game"
}

for sig in KILL TERM HUP; do
    start_run
    kill -"$sig" "$launcher"
    until_true 30 gone "$script" || fail "the run action did not end after SIG$sig to the launcher"
    gone "$game" || fail "the game outlived its launcher ended with SIG$sig"
done
grep -q 'ended with status 137' "$t/console" || fail "no line for the launcher killed with SIGKILL"

# The script and its launcher killed outright: the game is left, until the
# next run ends it.
start_run
old_game=$game
kill -KILL "$script" "$launcher"
until_true 10 gone "$launcher" || fail "the launcher did not die"
alive "$old_game" || fail "the game ended with its killed script; nothing left to clean up"
start_run
gone "$old_game" || fail "the next run started its launcher beside the earlier launcher's game"

# stop: the launcher and its game.
sh "$t/init" stop >/dev/null
gone "$launcher" || fail "the launcher runs on after stop"
gone "$game" || fail "the game runs on after stop"
until_true 30 gone "$script" || fail "the run action did not end after stop"
echo "startup_group_test: passed"
