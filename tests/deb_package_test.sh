#!/usr/bin/env bash
# Builds the Debian package from the build folder with CPack, as `make package` does, and reads
# it the way the archive's tools do: its control fields and dependencies, the files it installs,
# no maintainer script, and lintian reporting no error and no warning.
set -euo pipefail

build="$1"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.txt" 2>&1 ||
    { echo "cpack failed"; cat "$out/cpack.txt"; exit 1; }
deb=$(ls "$out"/tavisk-media-downloader_*_amd64.deb)
version=$(sed -n 's/.*APP_VERSION = "\([0-9.]*\)".*/\1/p' "$(dirname "$0")/../src/app/app_info.h")
[[ "$(basename "$deb")" == "tavisk-media-downloader_${version}_amd64.deb" ]] ||
    { echo "package named $(basename "$deb")"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == tavisk-media-downloader ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version)"
[[ "$(field Architecture)" == amd64 ]] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
# The tools it drives, and the libraries dpkg-shlibdeps found (the toolkit's among them).
for needed in yt-dlp ffmpeg libwxgtk3.2 libcurl4 libc6; do
    [[ ", $depends" == *", $needed"* ]] || fail "Depends lacks $needed: $depends"
done

listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in ./usr/bin/tavisk-media-downloader \
    ./usr/share/applications/org.tavisk.MediaDownloader.desktop \
    ./usr/share/metainfo/org.tavisk.MediaDownloader.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/org.tavisk.MediaDownloader.svg \
    ./usr/share/icons/hicolor/48x48/apps/org.tavisk.MediaDownloader.png \
    ./usr/share/doc/tavisk-media-downloader/copyright; do
    grep -qxF "$file" <<<"$listing" || fail "the package lacks $file"
done

control=$(dpkg-deb -I "$deb")
for script in preinst postinst prerm postrm; do
    grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\*? *$script\b" <<<"$control" &&
        fail "the package carries a $script script"
done

# Lintian's status is 0 only when it ran and found nothing at the levels asked for; its notes
# (I:, P:) do not count.
status=0
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$out/lintian.txt" 2>&1 || status=$?
[[ $status -eq 0 ]] || { cat "$out/lintian.txt"; fail "lintian's status is $status"; }

[[ $failures -eq 0 ]] || exit 1
echo "deb package test: $(basename "$deb") has its fields, files and dependencies, and lintian" \
    "reports no error or warning"
