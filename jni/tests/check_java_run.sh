#!/bin/sh
# Runs the Java test program under -Xcheck:jni and checks what it printed:
# every check passed, the VM warned of nothing, and in the plain run the
# mmap error line came right after the line that announces it.
# Arguments: java, class folder, library, mode (plain or driver), shim.
set -u
java=$1 classes=$2 library=$3 mode=$4 shim=$5
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
if [ "$mode" = driver ]; then
    LD_PRELOAD=$shim "$java" -Xcheck:jni -cp "$classes" com.qorl.libraries.com.devices.DevicesTest \
        "$library" "$folder" driver >"$folder/out" 2>&1
else
    "$java" -Xcheck:jni -cp "$classes" com.qorl.libraries.com.devices.DevicesTest \
        "$library" "$folder" plain >"$folder/out" 2>&1
fi
status=$?
cat "$folder/out"
failed=0
[ "$status" -eq 0 ] || { echo "exit status $status"; failed=1; }
tail -n 1 "$folder/out" | grep -Eq '^[1-9][0-9]* passed, 0 failed$' ||
    { echo "no summary of passed checks"; failed=1; }
if grep -Eiq 'warning|jni error' "$folder/out"; then
    echo "the VM warned"; failed=1
fi
if [ "$mode" = plain ]; then
    expected=$(printf 'Error in MMAP : n\302\260 12')
    next=$(grep -A1 '^expect the mmap error line next$' "$folder/out" | tail -n 1)
    [ "$next" = "$expected" ] || { echo "mmap error line: '$next'"; failed=1; }
fi
exit $failed
