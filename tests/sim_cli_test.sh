#!/usr/bin/env bash
# The runner as a program: options, exit statuses, a script from a file and
# from standard input, and bests read back with the sqlite3 shell.
set -u
sim=${1:?usage: sim_cli_test.sh TEMBRILO_SIM}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expect_status() {  # status, then the command
    local want=$1
    shift
    "$@" >"$dir/out" 2>"$dir/err" </dev/null
    local got=$?
    [ "$got" = "$want" ] || fail "$* exited $got, not $want: $(cat "$dir/err")"
}

expect_status 2 "$sim" --bogus
grep -q "unknown option --bogus" "$dir/err" || fail "no message for a wrong option"
grep -q "^usage:" "$dir/err" || fail "no usage for a wrong option"
expect_status 2 "$sim" --seed
expect_status 2 "$sim" "$dir/missing.sim"
[ -s "$dir/out" ] && fail "standard output is not empty after an error"

expect_message() {  # the message standard error must hold, then the command
    local want=$1
    shift
    expect_status 2 "$@"
    grep -qF -- "$want" "$dir/err" || fail "$*: no \"$want\" in: $(cat "$dir/err")"
}
# Below 3 frames a second a frame would be longer than the engine's longest.
expect_message '--fps takes frames per second from 3 to 100000, not "2.9"' "$sim" --fps 2.9
expect_message '--fps takes frames per second from 3 to 100000, not "0"' "$sim" --fps 0
expect_message '--fps takes frames per second from 3 to 100000, not "100001"' "$sim" --fps 100001
expect_status 0 "$sim" --fps 3
expect_status 0 "$sim" --fps 100000
# The seed is 64-bit unsigned: all of it, and no more.
expect_status 0 "$sim" --seed 18446744073709551615
expect_status 0 "$sim" --seed 0
expect_message 'from 0 to 18446744073709551615, not "18446744073709551616"' "$sim" --seed 18446744073709551616
expect_message 'not "-1"' "$sim" --seed -1
# The adverts' options: a frame count, or never for a load.
expect_message '--ad-load-frames takes a frame count from 0 to 10000000 or never, not "soon"' "$sim" --ad-load-frames soon
expect_message '--ad-load-frames takes a frame count from 0 to 10000000 or never, not "-1"' "$sim" --ad-load-frames -1
expect_message '--ad-load-frames takes a frame count from 0 to 10000000 or never, not "10000001"' "$sim" --ad-load-frames 10000001
expect_message '--ad-show-frames takes a frame count from 1 to 10000000, not "0"' "$sim" --ad-show-frames 0
expect_message '--ad-show-frames takes a frame count from 1 to 10000000, not "never"' "$sim" --ad-show-frames never
expect_message '--ad-show-frames needs a value' "$sim" --ad-show-frames
expect_status 0 "$sim" --ad-load-frames never --ad-show-frames 10000000
expect_status 0 "$sim" --ad-load-frames 0 --ad-show-frames 1
# A folder is no script: it used to run nothing and succeed.
mkdir "$dir/folder.sim"
expect_message "the script \"$dir/folder.sim\" is a folder, not a file" "$sim" "$dir/folder.sim"
# A NUL byte in a line no longer cuts the message short.
printf 'state\0trailing\n' >"$dir/nul.sim"
expect_message 'nul.sim:1: unknown command "state\x00trailing"' "$sim" "$dir/nul.sim"

printf 'state\nclick nothing\n' >"$dir/bad.sim"
expect_status 2 "$sim" "$dir/bad.sim"
grep -q "bad.sim:2: no control named \"nothing\"" "$dir/err" || fail "the message names no line: $(cat "$dir/err")"
[ "$(wc -l <"$dir/out")" = 1 ] || fail "the state before the bad line is missing"

# A whole song with the bot, its data kept, read back with the shell.
cat >"$dir/song.sim" <<'SIM'
click kalibretamam
click play
autoplay on
click şarkı6   # freakshow
run 176
state
SIM
"$sim" --seed 3 --trace --data-dir "$dir/data" "$dir/song.sim" >"$dir/out" 2>"$dir/err" || fail "the song run failed: $(cat "$dir/err")"
[ -s "$dir/err" ] && fail "standard error is not empty: $(cat "$dir/err")"
python3 - "$dir/out" <<'PY' || exit 1
import json, sys
for line in open(sys.argv[1]):
    json.loads(line)  # every line is one JSON object
PY
last=$(grep '"type":"submit"' "$dir/out" | tail -n 1 | sed 's/.*"score":\([0-9-]*\).*/\1/')
[ -n "$last" ] || fail "no new best was submitted"
stored=$(sqlite3 "$dir/data/settings.sqlite3" "SELECT value FROM prefs WHERE key = 'freakshow'")
[ "$stored" = "$last" ] || fail "stored best $stored is not the last submitted $last"
subs=$(grep -c '"type":"submit"' "$dir/out")
count=$(sqlite3 "$dir/data/settings.sqlite3" "SELECT submissions FROM leaderboard WHERE board = 'HighScore'")
[ "$count" = "$subs" ] || fail "the leaderboard counted $count submissions, the trace $subs"

# Standard input, and a temporary data folder that is gone afterwards (in a
# folder of this test's own: other runs on the machine share /tmp).
mkdir -p "$dir/tmp"
printf 'state\n' | TMPDIR="$dir/tmp" "$sim" >"$dir/out" 2>"$dir/err" || fail "reading standard input failed"
[ "$(wc -l <"$dir/out")" = 1 ] || fail "one state line expected from standard input"
[ -z "$(ls -A "$dir/tmp")" ] || fail "the temporary data folder was left behind: $(ls "$dir/tmp")"
# The network's options: an address of http or https, time-outs within the
# platform's, a readable authority file, and neither of the last two alone.
expect_message '--version-url takes an http:// or https:// address, not "ftp://127.0.0.1/"' \
    "$sim" --version-url ftp://127.0.0.1/
expect_message '--http-timeout takes seconds above 0 and up to 20, not "0"' \
    "$sim" --version-url http://127.0.0.1:9/ --http-timeout 0
expect_message '--http-timeout takes seconds above 0 and up to 20, not "21"' \
    "$sim" --version-url http://127.0.0.1:9/ --http-timeout 21
expect_message "--ca-file needs a readable file, not \"$dir/none.pem\"" \
    "$sim" --version-url https://127.0.0.1:9/ --ca-file "$dir/none.pem"
expect_message '--http-timeout is for the real network: it needs --version-url or --board-url' "$sim" --http-timeout 1
expect_message '--board-url takes an http:// or https:// address, not "board.test"' "$sim" --board-url board.test
# A replay: recorded as the end panel shows, re-played as claimed (0), with a
# claim changed (1), or unreadable (2); --record writes nothing without an end panel.
song='click kalibretamam\nclick play\nclick şarkı6\nautoplay on\nrun 180\n'
printf "$song" >"$dir/song.sim"
expect_status 0 "$sim" --record "$dir/run.tbr" "$dir/song.sim"
expect_status 0 "$sim" --verify "$dir/run.tbr"
grep -q '^{"type":"verify","song":"freakshow","score":[0-9]*,.*"asClaimed":true}$' "$dir/out" ||
    fail "no verify line: $(cat "$dir/out")"
# The claimed score, after the mark, the format, the two names, the seed and the attitudes.
python3 - "$dir/run.tbr" "$dir/raised.tbr" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
at = 6
for _ in range(2):
    at += 1 + b[at]
at += 48
struct.pack_into("<i", b, at, struct.unpack_from("<i", b, at)[0] + 1)
open(sys.argv[2], "wb").write(b)
PY
expect_status 1 "$sim" --verify "$dir/raised.tbr"
grep -q '"asClaimed":false}$' "$dir/out" || fail "a raised score verified: $(cat "$dir/out")"
expect_message "tembrilo-sim: cannot open $dir/none.tbr" "$sim" --verify "$dir/none.tbr"
expect_message "$dir/song.sim: not a replay" "$sim" --verify "$dir/song.sim"
expect_message '--verify FILE takes no other option or script' "$sim" --seed 2 --verify "$dir/run.tbr"
expect_message '--record needs the gyroscope and at most 1000 fps' "$sim" --no-gyro --record "$dir/x.tbr"
printf 'click kalibretamam\n' | "$sim" --record "$dir/none.tbr" >"$dir/out" 2>"$dir/err"
[ $? = 1 ] || fail "--record without an end panel did not exit 1"
grep -qF "nothing recorded to $dir/none.tbr: no song was played from its start to its end panel" "$dir/err" ||
    fail "no message for nothing recorded: $(cat "$dir/err")"
[ -e "$dir/none.tbr" ] && fail "a replay was written without an end panel"

# With no network there is nothing to wait for: `network` runs no frame.
printf 'network\nstate\n' | "$sim" >"$dir/out" 2>"$dir/err" || fail "network without --version-url failed"
grep -q '"frame":1,' "$dir/out" || fail "network ran frames with no network: $(cat "$dir/out")"

# A version page from a real server: the check differs, the panel offers the store.
# The server is reached directly, whatever proxy the machine's environment names.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY
printf '<html><zidoruduve>9.9.9</zidoruduve></html>' >"$dir/version.html"
python3 -c '
import http.server, functools, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *a: None
server = http.server.HTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
' "$dir" >"$dir/port" &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.05; done
port=$(cat "$dir/port")
printf 'network\nclick guncelle\nclick guncellekapat\nclick kalibretamam\n' |
    "$sim" --trace --http-timeout 5 --version-url "http://127.0.0.1:$port/version.html" >"$dir/out" 2>"$dir/err" ||
    fail "the version check run failed: $(cat "$dir/err")"
[ -s "$dir/err" ] && fail "standard error is not empty: $(cat "$dir/err")"
grep -qF '{"type":"log","text":"Eşit değil"}' "$dir/out" || fail "no verdict: $(cat "$dir/out")"
grep -q '{"type":"openurl","url":"https://[^/"]*/store/apps/details?id=com.Korvessa.Tembrilo"}' "$dir/out" ||
    fail "no store listing opened: $(cat "$dir/out")"
kill $server

echo "sim command line: all good"
