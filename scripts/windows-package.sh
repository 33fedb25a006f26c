#!/usr/bin/env bash
# The zip a Windows user downloads, made from a Windows build (the "windows"
# preset against the Qt of scripts/windows-qt.sh):
#   BUILD_DIR/Tavimor-VERSION-win64.zip         Tavimor\tavimor.exe, the Qt DLLs
#                                                 it loads, platforms\qwindows.dll,
#                                                 styles\qwindowsvistastyle.dll and
#                                                 the mingw runtime DLLs
#   BUILD_DIR/Tavimor-VERSION-win64.zip.sha256   its SHA-256, as sha256sum writes it
# What windeployqt would copy (a Windows program itself): every DLL that the
# program and the two plugins load, and those DLLs load in turn, taken from
# Qt's or the compiler's folders; Windows' own DLLs are left to Windows.
#   scripts/windows-package.sh BUILD_DIR QT_PREFIX
set -euo pipefail
build="$(cd "$1" && pwd)" qt=$2
cross=x86_64-w64-mingw32
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
name="Tavimor-$version-win64"
stage="$build/zip/Tavimor"

rm -rf "$build/zip"
mkdir -p "$stage/platforms" "$stage/styles"
# No debug information in the download.
$cross-strip -o "$stage/tavimor.exe" "$build/tavimor.exe"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"

# Where a DLL of ours comes from, or nothing for one of Windows' own.
find_dll() {
    local dll=$1 found
    if [ -f "$qt/bin/$dll" ]; then echo "$qt/bin/$dll"; return; fi
    found="$($cross-g++-posix -print-file-name="$dll")"
    if [ "$found" != "$dll" ] && [ -f "$found" ]; then echo "$found"; return; fi
    if [ -f "/usr/$cross/lib/$dll" ]; then echo "/usr/$cross/lib/$dll"; fi
}

queue=("$stage/tavimor.exe" "$stage/platforms/qwindows.dll" "$stage/styles/qwindowsvistastyle.dll")
declare -A seen=()
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        key="${dll,,}"
        [ -z "${seen[$key]:-}" ] || continue
        seen[$key]=1
        source_file="$(find_dll "$dll")"
        [ -n "$source_file" ] || continue
        cp "$source_file" "$stage/$dll"
        queue+=("$stage/$dll")
    done < <($cross-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

rm -f "$build/$name.zip" "$build/$name.zip.sha256"
(cd "$build/zip" && cmake -E tar cf "$build/$name.zip" --format=zip Tavimor)
(cd "$build" && sha256sum "$name.zip" >"$name.zip.sha256")
echo "$build/$name.zip ($(du -k "$build/$name.zip" | cut -f1) KiB):"
(cd "$build/zip" && find Tavimor -type f | sort | sed 's/^/  /')
