#!/usr/bin/env bash
# Checks the program's desktop integration and its Debian package, on a build folder that is
# already built:
#   - the desktop entry (desktop-file-validate) and the AppStream metainfo (appstreamcli);
#   - "cpack -G DEB" makes the package; lintian finds no error in it;
#   - the package, unpacked with dpkg-deb -x into a temporary root, runs from there:
#     tonvik-results --version answers, and Tonvik starts offscreen, keeps running and loads its
#     audio drivers from the unpacked root only (no other installation's).
#
#   package-check.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: package-check.sh BUILD_FOLDER}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/tonvik-package-XXXXXX")
app_pid=
cleanup() {
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== desktop entry and AppStream metainfo"
desktop-file-validate "$root/Packaging/org.tonvik.Tonvik.desktop"
appstreamcli validate --no-net --pedantic "$build/Packaging/org.tonvik.Tonvik.metainfo.xml"

echo "== Debian package"
(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
deb=$(find "$work/cpack" -maxdepth 1 -name "tonvik_${version}_*.deb" | head -n 1)
[ -n "$deb" ] || { echo "cpack made no tonvik_${version}_*.deb" >&2; ls "$work/cpack" >&2; exit 1; }
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
echo "== lintian $(basename "$deb")"
# lintian refuses to run as root unless told; it only reads the package.
lintian --allow-root --fail-on error --tag-display-limit 0 "$deb"

echo "== the unpacked package runs"
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
out=$("$usr/bin/tonvik-results" --version)
[ "$out" = "tonvik-results (Tonvik) $version" ] || { echo "tonvik-results --version: $out" >&2; exit 1; }
echo "$out"
# Its own drivers: every module the installed list names lies inside the unpacked root.
reg=$usr/share/tonvik/asio-drivers.reg
grep -q '^@=' "$reg" || { echo "no driver in $reg" >&2; exit 1; }
while IFS= read -r module; do
    case "$module" in
    /*) echo "$reg names $module outside the installation" >&2; exit 1 ;;
    esac
    [ -f "$usr/$module" ] || { echo "$reg names $module, missing in the package" >&2; exit 1; }
done < <(sed -n 's/^@=//p' "$reg")
mkdir -p "$work/home"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
    QT_QPA_PLATFORM=offscreen JACK_NO_START_SERVER=1 "$usr/bin/Tonvik" >"$work/tonvik.log" 2>&1 &
app_pid=$!
loaded=
for _ in $(seq 50); do
    sleep 0.2
    kill -0 "$app_pid" 2>/dev/null || break
    loaded=$(grep -o '/[^ ]*kep_asio_[a-z]*\.so' "/proc/$app_pid/maps" 2>/dev/null | sort -u || true)
    [ -n "$loaded" ] && break
done
if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "the unpacked Tonvik ended on its own; its output:" >&2
    cat "$work/tonvik.log" >&2
    exit 1
fi
[ -n "$loaded" ] || { echo "the unpacked Tonvik loaded no audio driver" >&2; exit 1; }
for module in $loaded; do
    case "$module" in
    "$usr"/lib/tonvik/asio-drivers/*) echo "Tonvik loaded its driver $module" ;;
    *) echo "the unpacked Tonvik loaded a driver of another installation: $module" >&2; exit 1 ;;
    esac
done
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
echo "== package checks passed"
