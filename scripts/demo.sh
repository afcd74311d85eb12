#!/usr/bin/env bash
# The demo: installs what is missing, builds, publishes a generated game to a local update
# server, and runs the launcher against it with the demo news page. Without a display it runs
# under Xvfb, drives the page to the end (terms, play) and saves a screenshot of each stage.
#
#   bash scripts/demo.sh            # everything
#   KELRA_DEMO_DIR=/tmp/d bash scripts/demo.sh   # where the demo's files go
#   KELRA_DEMO_HEADLESS=1 ...       # drive it on Xvfb even when a display is there
#   KELRA_DEMO_LAUNCHER=path ...    # run another kelra2launcher build
#
# The archive password and launch tokens made here are for this demo only.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
work=${KELRA_DEMO_DIR:-$repo/build/demo}
jobs=$(nproc)
say() { printf '\033[1mdemo:\033[0m %s\n' "$*"; }
shot() { import -window root "$work/shots/$1.png"; say "screenshot: $work/shots/$1.png"; }
window_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true; }
wait_for() { # condition command, timeout in seconds
  local cond=$1 end=$((SECONDS + ${2:-60}))
  while ((SECONDS < end)); do eval "$cond" && return 0; sleep 0.2; done
  return 1
}

# --- 1. what is missing, and the build ---------------------------------------------------
bash scripts/setup.sh
cmake --preset dev >/dev/null
say "building (this takes a while the first time)"
targets=(kelra2publish kelra2client)
have_target() { cmake --build --preset dev --target help 2>/dev/null | grep -q "^$1:"; }
for t in kelra2launcher ZulLauncher kelra2update; do
  if have_target "$t"; then targets+=("$t"); fi
done
cmake --build --preset dev -j"$jobs" --target "${targets[@]}"
bin=$repo/build/dev
publish=$bin/tools/publish/kelra2publish
client=$bin/tools/client/kelra2client
launcher=${KELRA_DEMO_LAUNCHER:-$(find "$bin/launcher" -maxdepth 3 -type f -name kelra2launcher -perm -u+x 2>/dev/null | head -1 || true)}
updater=$(find "$bin/updater" -maxdepth 3 -type f -name ZulLauncher -perm -u+x 2>/dev/null | head -1 || true)
update_cli=$(find "$bin/tools" -maxdepth 3 -type f -name kelra2update -perm -u+x 2>/dev/null | head -1 || true)

# --- 2. a demo game build ----------------------------------------------------------------
rm -rf "$work"
mkdir -p "$work"/{game,www,install,xdg,shots}
say "generating the demo game in $work/game"
game=$work/game
mkdir -p "$game"/{data/maps,data/sounds,pack/textures,pack/models,docs,saves}
n=0
for dir in data/maps data/sounds pack/textures pack/models docs; do
  for i in $(seq -w 1 60); do
    # Sizes from 1 KiB to 64 KiB; contents random but fixed per run.
    head -c $(( (RANDOM % 64 + 1) * 1024 )) /dev/urandom > "$game/$dir/item$i.dat"
    n=$((n + 1))
  done
done
head -c $((6 * 1024 * 1024)) /dev/urandom > "$game/data/world.bin"
head -c $((4 * 1024 * 1024)) /dev/urandom > "$game/pack/textures/atlas.bin"
printf 'Vardo2 demo build\n' > "$game/readme.txt"
printf 'Menu do café\n' > "$game/docs/café menu.txt"
cp "$client" "$game/kelra2client"
say "$((n + 5)) files; data/ and pack/ travel as archives, the rest as plain files"

# --- 3. deployment settings for this demo -------------------------------------------------
token() { tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 31 || true; }
token_log=$(token)
token_plain=$(token)
password='Vardo2-démo-senha' # 17 characters, one of them outside ASCII, as deployments use

# --- 4. the server on loopback -----------------------------------------------------------
# nginx with the site operators install (deploy/, docs/operators.md), run as this user with its
# own prefix under $work/nginx; only the root, the listener and the demo's rate limit differ.
www=$work/www
mkdir -p "$www/news" "$work/nginx/temp"
if [ -f web/news/index.html ]; then cp -r web/news/. "$www/news/"
else printf '<!doctype html><title>Vardo2</title><p>news page not built yet</p>\n' > "$www/news/index.html"; fi
rate=${KELRA_DEMO_RATE:-2000000} # bytes per second per download, so the update can be watched
sed "s|/srv/kelra2|$www|g" deploy/kelra2-site.conf > "$work/nginx/kelra2-site.conf"
nginx_conf() { # port
  local n=$work/nginx t
  printf 'daemon off;\nmaster_process off;\npid %s/nginx.pid;\nerror_log %s/error.log;\n' "$n" "$n"
  printf 'events { worker_connections 256; }\nhttp {\n  include /etc/nginx/mime.types;\n'
  printf '  access_log %s;\n' "$work/requests.log"
  for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/temp/%s;\n' "$t" "$n" "$t"; done
  sed -n '/^map /,/^}/p' deploy/nginx.conf
  printf '  server {\n    listen 127.0.0.1:%s;\n    limit_rate %s;\n' "$1" "$rate"
  printf '    include %s/kelra2-site.conf;\n  }\n}\n' "$n"
}
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
url=""
for _ in 1 2 3 4 5; do # a port free when picked may be taken before nginx binds it
  port=$((20000 + RANDOM % 40000))
  nginx_conf "$port" > "$work/nginx/nginx.conf"
  nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  serve_pid=$!
  if wait_for "kill -0 $serve_pid 2>/dev/null && curl -s -o /dev/null http://127.0.0.1:$port/" 15; then
    pids+=("$serve_pid"); url=http://127.0.0.1:$port; break
  fi
  kill "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true
done
[ -n "$url" ] || { cat "$work/nginx/error.log"; exit 1; }
say "update server and news page (nginx) at $url/ (requests logged in $work/requests.log)"

# --- 5. publish --------------------------------------------------------------------------
launcher_file=${launcher:-$work/launcher-placeholder}
[ -n "$launcher" ] || printf 'no launcher built yet\n' > "$launcher_file"
cat > "$work/publish.ini" <<INI
# Publishing configuration of the demo (format: docs/operators.md).
Game = game
Output = www
BaseUrl = $url
Settings = install/kelra2.settings
Pack = data, pack
Launcher = $launcher_file
LastVersion = 2001
CurrentVersion = 2.0.0.1
INI
cat > "$work/install/kelra2.settings" <<SET
# Deployment settings of the demo (docs/operators.md). Not the secrets of a real deployment.
UpdateBaseUrl = $url
NewsPageUrl = $url/news/
ArchivePassword = $password
LaunchTokenLog = $token_log
LaunchToken = $token_plain
SET
"$publish" "$work/publish.ini" > "$work/publish.out"
head -1 "$work/publish.out"

if [ -z "$launcher" ]; then
  # Until the launcher program is built, the launcher's engine does the update headless.
  if [ -n "$update_cli" ]; then
    say "no launcher program yet: updating $work/install with kelra2update"
    "$update_cli" --launcher "$launcher_file" --updater-image "$launcher_file" "$work/install" > "$work/update.out" || true
    tail -1 "$work/update.out"
  fi
  say "the launcher program is not built yet; the server stays up until Ctrl-C"
  wait "$serve_pid"
  exit 0
fi

# --- 6. the installation and the launcher -------------------------------------------------
cp "$launcher" "$work/install/kelra2launcher"
[ -z "$updater" ] || cp "$updater" "$work/install/ZulLauncher"
export XDG_CONFIG_HOME=$work/xdg   # the terms flag of this demo only

if [ -n "${DISPLAY:-}" ] && [ -z "${KELRA_DEMO_HEADLESS:-}" ]; then
  say "starting the launcher on $DISPLAY; close it to end the demo"
  (cd "$work/install" && ./kelra2launcher)
  exit 0
fi

# On Xvfb the launcher's menu entry and icon go to the demo's folder, not this user's menu.
export XDG_DATA_HOME=$work/xdg-data
if true; then
  for d in $(seq 90 130); do [ -e "/tmp/.X11-unix/X$d" ] || break; done
  Xvfb ":$d" -screen 0 1600x900x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$d"
  wait_for 'xdpyinfo > /dev/null 2>&1' 30
  say "no display: running on Xvfb $DISPLAY"
fi

# Clicks a point of the news page: the page lies at (13, 16) in the launcher's main window.
click_page() {
  xdotool mousemove --window "$main_win" $(( $1 + 13 )) $(( $2 + 16 )) click 1
}
# True when the page's pixel at (x, y) is the orange of its enabled buttons.
orange_at() {
  local pos x y rgb r g b
  pos=$(xdotool getwindowgeometry "$main_win" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
  x=$(( ${pos% *} + 13 + $1 )); y=$(( ${pos#* } + 16 + $2 ))
  rgb=$(import -window root -crop "1x1+$x+$y" -depth 8 txt:- 2>/dev/null | tail -1 | sed -n 's/^[^(]*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p')
  read -r r g b <<< "$rgb"
  [ -n "$b" ] && [ "$r" -ge 170 ] && [ "$g" -le 150 ] && [ "$b" -le 90 ]
}

(cd "$work/install" && exec ./kelra2launcher > "$work/launcher.out" 2>&1) &
launcher_pid=$!
pids+=("$launcher_pid")
sleep 1.5
shot 1-splash

# The main window takes its real size (1202 x 703) once the page has announced itself.
main_win=""
find_main() {
  local w geom
  for w in $(xdotool search --onlyvisible --pid "$launcher_pid" 2>/dev/null); do
    geom=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p')
    if [ "$geom" = "1202x703" ]; then main_win=$w; return 0; fi
  done
  return 1
}
wait_for find_main 120 || { say "the main window did not appear"; cat "$work/launcher.out"; exit 1; }
# The page shows its terms panel once the window asked for it.
wait_for "orange_at 498 452" 60 || say "the terms button did not show up where expected"
shot 2-terms

# Accept the terms (the button of the page's terms panel) and watch the update.
click_page 588 452
wait_for "! orange_at 498 452" 60 || say "the terms panel did not close"
shot 3-updating

# Up to date: the page's play button turns orange.
wait_for "orange_at 917 611" 600 || { say "the update did not finish"; exit 1; }
shot 4-up-to-date
installed() { diff -rq --exclude=kelra2launcher --exclude=ZulLauncher --exclude=kelra2.settings \
  --exclude='*.err' --exclude=kelra2.cfg --exclude=kelra2.dat --exclude=launcher \
  "$game" "$work/install"; }
if installed > "$work/diff.out" 2>&1; then
  say "the installation in $work/install now equals the game build"
else
  say "the installation differs from the game build:"; head "$work/diff.out"; exit 1
fi

# Play: the launcher starts the game client with its launch argument.
click_page 1027 611
if wait_for '[ -n "$(window_of "Vardo2 - Quintor")" ]' 60; then
  sleep 1
  shot 5-game-client
  client_pid=$(xdotool getwindowpid "$(window_of "Vardo2 - Quintor")" 2>/dev/null || true)
  [ -z "$client_pid" ] || pids+=("$client_pid")
else
  say "the game client did not open"
  shot 5-no-game-client
  exit 1
fi
say "done: screenshots in $work/shots"
