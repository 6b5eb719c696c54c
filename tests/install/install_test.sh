#!/usr/bin/env bash
# Installs into a temporary prefix and runs the installed programs with the source and build
# folders hidden: in a mount namespace of its own, both are covered by empty read-only folders,
# so anything the programs would read from there is gone.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d /tmp/zimlo-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
case $work/ in "$source"/* | "$build"/*)
  echo "FAIL: the temporary folder lies inside the source or build folder"; exit 1 ;;
esac

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
mkdir "$work/run"
cp "$source/samples/testpattern.dol" "$source/samples/testcard.png" "$work/run/"

# What must be there, and nothing outside bin/ and share/.
expected=(
  bin/zimlo bin/zimlo-cli
  share/applications/zimlo.desktop
  share/icons/hicolor/scalable/apps/zimlo.svg
  share/man/man1/zimlo.1.gz share/man/man1/zimlo-cli.1.gz
  share/bash-completion/completions/zimlo-cli
  share/doc/zimlo/README.md share/doc/zimlo/LICENSE share/doc/zimlo/copyright
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/zimlo.png")
done
failed=0
for file in "${expected[@]}"; do
  [ -s "$work/prefix/$file" ] || { echo "FAIL: $file is not installed"; failed=1; }
done
for program in zimlo zimlo-cli; do
  [ -x "$work/prefix/bin/$program" ] || { echo "FAIL: bin/$program is not executable"; failed=1; }
  if readelf -d "$work/prefix/bin/$program" | grep -E "R(UN)?PATH" | grep -qF -e "$source" -e "$build"; then
    echo "FAIL: bin/$program looks for libraries in the source or build folder"; failed=1
  fi
done
stray=$(cd "$work/prefix" && find . -type f ! -path './bin/*' ! -path './share/*')
[ -z "$stray" ] || { echo "FAIL: installed outside bin/ and share/: $stray"; failed=1; }
[ "$failed" = 0 ]

# The part that runs with the source and build folders hidden.
cat >"$work/hidden.sh" <<'SCRIPT'
set -euo pipefail
source=$1 build=$2 work=$3
# The build folder first: it may lie inside the source folder.
for dir in "$build" "$source"; do
  mount -t tmpfs -o ro,size=4k zimlo-hidden "$dir"
done
for dir in "$build" "$source"; do
  [ ! -e "$dir" ] || [ -z "$(ls -A "$dir")" ] || { echo "FAIL: $dir is still visible"; exit 1; }
done
prefix=$work/prefix
export PATH=$prefix/bin:/usr/bin:/bin
cd "$work/run"

version=$(zimlo-cli --version)
[ "$version" = "zimlo-cli 2.0" ] || { echo "FAIL: --version printed '$version'"; exit 1; }

zimlo-cli compress testpattern.dol >compress.out
zimlo-cli verify testpattern-kVX.dol testpattern.dol >verify.out
zimlo-cli unpack testpattern-kVX.dol -o plain.dol >unpack.out
zimlo-cli compress plain.dol >compress2.out
cmp testpattern-kVX.dol plain-kVX.dol || { echo "FAIL: unpack and compress again differ"; exit 1; }
zimlo-cli picture testcard.png >picture.out
zimlo-cli verify testcard.png-kVX.dol >verify-picture.out

# The manual pages are found under the prefix and render without warnings.
page=$(MANPATH=$prefix/share/man man -w zimlo-cli)
[ "$page" = "$prefix/share/man/man1/zimlo-cli.1.gz" ] || { echo "FAIL: man -w gave '$page'"; exit 1; }
for name in zimlo zimlo-cli; do
  warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$name.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "FAIL: man $name: $warnings"; exit 1; }
done

# The completion asks the installed program for its commands.
words=$(bash -c 'source "$1"; COMP_WORDS=(zimlo-cli un); COMP_CWORD=1; _zimlo_cli; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/zimlo-cli")
[ "$words" = unpack ] || { echo "FAIL: completion of 'un' gave '$words'"; exit 1; }

# The application serves its embedded page and pictures.
ZIMLO_NO_BROWSER=1 zimlo >zimlo.out 2>zimlo.err &
app=$!
address=""
for _ in $(seq 300); do
  address=$(sed -n 's/^Zimlo 2.0 is running at //p' zimlo.out)
  [ -n "$address" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
[ -n "$address" ] || { echo "FAIL: zimlo printed no address"; cat zimlo.err; exit 1; }
hostport=${address#http://}
hostport=${hostport%%/*}
token=${address##*t=}
fetch() { # path -> status line and body length
  exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}"
  printf 'GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' "$1" "$hostport" >&3
  timeout 20 cat <&3 >fetched
  exec 3<&-
  head -n 1 fetched | tr -d '\r'
}
status=$(fetch "/?t=$token")
[ "$status" = "HTTP/1.1 200 OK" ] && grep -q "<html" fetched ||
  { echo "FAIL: the desktop page: $status"; exit 1; }
status=$(fetch "/res/bg.jpg?t=$token")
[ "$status" = "HTTP/1.1 200 OK" ] || { echo "FAIL: a skin picture: $status"; exit 1; }
kill -TERM "$app"
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then kill -KILL "$app"; echo "FAIL: zimlo did not end"; exit 1; fi
echo "installed programs ran with the source and build folders hidden"
SCRIPT

# A mount namespace needs root, or a user namespace that maps the caller to root.
if unshare --mount true 2>/dev/null; then
  unshare --mount --propagation private bash "$work/hidden.sh" "$source" "$build" "$work"
elif unshare --mount --map-root-user true 2>/dev/null; then
  unshare --mount --map-root-user --propagation private bash "$work/hidden.sh" "$source" "$build" "$work"
else
  echo "FAIL: no mount namespace to hide the source and build folders in"; exit 1
fi
