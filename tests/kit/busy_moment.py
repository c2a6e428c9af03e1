#!/usr/bin/env python3
"""A moment the machine is busy, for one check: once a check's log under FOLDER says
TEXT, a thread of a higher scheduling class than any program's takes processor CPU
for 20 ms of every 25 for SECONDS, as other work of a busy machine takes the
processors from a validator. The validator runs on that processor alone (taskset),
so that it gets a fifth of a processor for that long and the rest of the machine
is not touched.

usage: busy_moment.py CPU SECONDS FOLDER TEXT [WAIT]
  FOLDER is searched for zvhost-check-*/zvhost-check.log; WAIT (default 60) is how
  long to look before giving up. Prints when the moment began and ended.
"""
import glob
import os
import sys
import time


def wait_for_log(folder, text, wait):
    pattern = os.path.join(folder, "zvhost-check-*", "zvhost-check.log")
    end = time.monotonic() + wait
    while time.monotonic() < end:
        for log in glob.glob(pattern):
            try:
                with open(log, "rb") as f:
                    if text.encode() in f.read():
                        return True
            except OSError:
                pass  # removed as it was read
        time.sleep(0.005)
    return False


def busy(cpu, seconds):
    os.sched_setaffinity(0, {cpu})
    # Above every thread of the normal class on the processor: the validator's
    # threads run only while this one sleeps.
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        spin_until = time.monotonic() + 0.020
        while time.monotonic() < spin_until:
            pass
        time.sleep(0.005)


def main():
    cpu, seconds, folder, text = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
    wait = float(sys.argv[5]) if len(sys.argv) > 5 else 60
    if not wait_for_log(folder, text, wait):
        print("no check log said " + text)
        return 1
    print("busy from %.3f" % time.monotonic())
    busy(cpu, seconds)
    print("quiet from %.3f" % time.monotonic())
    return 0


if __name__ == "__main__":
    sys.exit(main())
