#!/usr/bin/env python3
# A process stopped while it waits for the database lock, and the commands that come after it.
#
# A holder outside the queue (this script, with a plain byte-range lock on bytes 0..79 of the host unit's database)
# keeps the lock for 1.5 s; meanwhile an identify (B) queues behind it and is stopped (SIGSTOP) once it holds its
# ticket. After the holder lets go, three identifies run at +0, +3.4 and +6.8 s and a list after them, while B stays
# stopped; then B is continued. Prints each command's exit (4: "The reader is busy") and time.
#
# Usage: stopped_waiter_run.py FPCTL DATA_DIR   (DATA_DIR is removed first)
import fcntl
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

F_OFD_GETLK, F_OFD_SETLK = 36, 37  # Linux: locks of an open file description, as the platform's file locks
QUEUE_BASE = 1 << 40  # the lock queue's first ticket


def flock(kind, start, length):
    return struct.pack("hhqqi4x", kind, os.SEEK_SET, start, length, 0)


def main(fpctl, data):
    shutil.rmtree(data, ignore_errors=True)

    def run(*args):
        return subprocess.run([fpctl, "--unit", "host", "--data", data, *args], capture_output=True, text=True)

    print("enroll: exit", run("enroll", "--user", "alice", "--touch", "101_1").returncode)
    db = os.path.join(data, "C/ProgramData/veltrix/fpctl/host/templates.dat")
    holder = os.open(db, os.O_RDWR)
    fcntl.fcntl(holder, F_OFD_SETLK, flock(fcntl.F_WRLCK, 0, 80))
    held = time.time()
    b = subprocess.Popen([fpctl, "--unit", "host", "--data", data, "identify", "--touch", "101_1"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    probe = os.open(db, os.O_RDWR)
    while struct.unpack("hhqqi4x", fcntl.fcntl(probe, F_OFD_GETLK, flock(fcntl.F_WRLCK, QUEUE_BASE, 1)))[0] == \
            fcntl.F_UNLCK:
        time.sleep(0.001)
    os.kill(b.pid, signal.SIGSTOP)
    print("B queued and stopped at +%.2f s" % (time.time() - held))
    time.sleep(max(0.0, 1.5 - (time.time() - held)))
    os.close(holder)
    free = time.time()
    print("the holder let go")
    for at, args in [(0, ("identify", "--touch", "101_1")), (3.4, ("identify", "--touch", "101_1")),
                     (6.8, ("identify", "--touch", "101_1")), (6.8, ("list",))]:
        time.sleep(max(0.0, free + at - time.time()))
        start = time.time()
        r = run(*args)
        print("+%.1f s %s: exit %d in %.2f s" % (start - free, args[0], r.returncode, time.time() - start))
    os.kill(b.pid, signal.SIGCONT)
    print("B continued: exit", b.wait())


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: stopped_waiter_run.py FPCTL DATA_DIR")
    main(sys.argv[1], sys.argv[2])
