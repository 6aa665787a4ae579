#!/bin/sh
# Writes a PNG screenshot of the main dialog of the running program, and
# beside it one of each further dialog.
#
#   scripts/screenshot.sh [program] [output.png]
#
# program defaults to build/ui/bin/quillstead, output.png to main-dialog.png.
# The other pictures come from the interface test program
# (build/tests/ui/ui_tests beside the program's build, or the one that
# QS_UI_TESTS names): its tests named "Screenshot" show their dialog with
# sample content and, while the environment variable QS_SCREENSHOT_DIR names
# a folder, write it there as <picture>-en.png in English and <picture>-de.png
# in German; without the variable they are skipped. The script runs them with
# the folder of output.png. The pictures:
#   main-dialog-idle      the main dialog on a source and a backup directory
#   main-dialog-job       the main dialog during a backup, its first rows listed
#   exclude-dialog        the exclusion dialog with an entry in each list
#   restore-file-dialog   the single-file restore dialog with search results
#   about-dialog          the About dialog
#   file-list-menu        the file list's context menu over the main dialog
# A new dialog's picture needs only such a test, which calls WriteScreenshot
# (tests/ui/ModalKit.h) from inside its dialog's driver.
# Without a display the script runs itself on a virtual X server (xvfb-run).
# The program runs with settings of its own in a temporary directory, so the
# user's settings are neither read nor changed. Needs xwininfo (x11-utils),
# import (ImageMagick) and python3 (to move the pointer off the dialog).
set -eu

"$(dirname "$0")/deps.sh" x11-utils imagemagick python3

program=${1:-build/ui/bin/quillstead}
output=${2:-main-dialog.png}

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s '-screen 0 1600x1200x24' "$0" "$program" "$output"
fi

if [ ! -x "$program" ]; then
    echo "screenshot.sh: no program at $program (build it first)" >&2
    exit 1
fi

settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT

XDG_CONFIG_HOME=$settings "$program" &
pid=$!

# Park the pointer in the screen's corner so no tooltip covers the dialog.
python3 - <<'PY' || true
import ctypes
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                             ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if display:
    root = x11.XDefaultRootWindow(display)
    x11.XWarpPointer(display, 0, root, 0, 0, 0, 0, 0, 0)
    x11.XCloseDisplay(display)
PY

window=
tries=0
while [ -z "$window" ] && [ $tries -lt 50 ]; do
    sleep 0.2
    tries=$((tries + 1))
    window=$(xwininfo -root -tree 2>/dev/null | awk '/"Quillstead": \("quillstead"/ { print $1; exit }')
done
if [ -z "$window" ]; then
    kill "$pid" 2>/dev/null || true
    echo "screenshot.sh: the main dialog did not appear" >&2
    exit 1
fi

# Give the directory trees time to fill before the picture is taken.
sleep 1.5
import -window "$window" "$output"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "wrote $output"

tests=${QS_UI_TESTS:-$(dirname "$program")/../../tests/ui/ui_tests}
if [ ! -x "$tests" ]; then
    echo "screenshot.sh: no interface tests at $tests (build them first)" >&2
    exit 1
fi
folder=$(dirname "$output")
QS_SCREENSHOT_DIR=$folder XDG_CONFIG_HOME=$settings "$tests" --gtest_filter='*.Screenshot' --gtest_brief=1
echo "wrote the dialogs' pictures into $folder"
