#!/usr/bin/env python3
"""Another program at work while a check runs: once a check's log under FOLDER says
TEXT (the check has loaded the plug-in), it does one of

  busy CPU SECONDS  a thread of a higher scheduling class than any program's takes
                    processor CPU for 20 ms of every 25, for SECONDS, as the other
                    work of a busy machine takes the processors from a validator
                    that runs on that processor alone (taskset);
  write FILE        writes FILE, as an editor saving beside the plug-in does.

usage: other_program.py FOLDER TEXT ACTION ARGUMENTS...
  FOLDER is searched for zvhost-check-*/zvhost-check.log, for a minute at most.
  Prints when it began and ended.
"""
import glob
import os
import sys
import time


def wait_for_log(folder, text, wait=60):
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
    os.sched_setaffinity(0, {int(cpu)})
    # Above every thread of the normal class on the processor: the validator's
    # threads run only while this one sleeps.
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
    end = time.monotonic() + float(seconds)
    while time.monotonic() < end:
        spin_until = time.monotonic() + 0.020
        while time.monotonic() < spin_until:
            pass
        time.sleep(0.005)


def write(path):
    with open(path, "w") as f:
        f.write("saved by another program\n")


def main():
    folder, text, action, arguments = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    if not wait_for_log(folder, text):
        print("no check log said " + text)
        return 1
    print("began at %.3f" % time.monotonic())
    {"busy": busy, "write": write}[action](*arguments)
    print("ended at %.3f" % time.monotonic())
    return 0


if __name__ == "__main__":
    sys.exit(main())
