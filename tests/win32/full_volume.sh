#!/usr/bin/env bash
# Runs settings_full_volume_tests in a real full volume: a tmpfs of 64 KiB holding a
# settings file of three lines and a filler that takes every cluster left. Mounting
# needs root; elsewhere the program runs without the volume and skips its case.
#
# usage: full_volume.sh RESULT_XML TEST_EXE   (WINE: the wine to use)
set -uo pipefail
xml=$1 program=$2
wine=${WINE:-wine}

volume=$(mktemp -d)
cleanup() {
  mountpoint -q "$volume" && umount "$volume"
  rmdir "$volume"
}
trap cleanup EXIT

if [[ $(id -u) -eq 0 ]] && mount -t tmpfs -o size=64k vexlorin-full-volume "$volume" 2>/dev/null; then
  printf '7\r\n3\r\n4\r\n' >"$volume/Vexlorin.ini"
  dd if=/dev/zero of="$volume/filler" bs=4096 2>/dev/null  # until no cluster is left
  export VEXLORIN_FULL_VOLUME="Z:${volume//\//\\}"
fi
"$wine" "$program" --gtest_output="xml:Z:$xml" </dev/null
