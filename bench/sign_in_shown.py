#!/usr/bin/env python3
"""How long the desktop program takes from launch to its sign-in form, warm (run by hand, never by CI).

Starts the program offscreen with a fresh home folder a few times in a row (the first start warms the disk
cache and is left out), reads its own start-up lines as they come and reports, per start, the milliseconds
from launch to:
  - "router: building /login"          the sign-in form is made;
  - "first post-frame callback FIRED"  the window's first frame is out;
and "shown", the later of the two (the form is on screen once both have happened). Then the program is
ended. The median of the warm starts is printed last.

Usage: bench/sign_in_shown.py [program] [starts]
  program  default build/bench/bin/veltra_school_erp (the optimised build of the `bench` preset)
  starts   default 6
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

LOGIN = "router: building /login"
FRAME = "first post-frame callback FIRED"


def one_start(program, timeout=30.0):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", VELTRA_HOME=home)
        launched = time.monotonic()
        process = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                   bufsize=0)
        marks = {}
        line = b""
        try:
            while len(marks) < 2 and time.monotonic() - launched < timeout:
                byte = process.stdout.read(1)
                if not byte:
                    break
                if byte != b"\n":
                    line += byte
                    continue
                text = line.decode("utf-8", "replace")
                line = b""
                for mark in (LOGIN, FRAME):
                    if mark in text and mark not in marks:
                        marks[mark] = (time.monotonic() - launched) * 1000.0
        finally:
            process.kill()
            process.wait()
        return marks


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/bench/bin/veltra_school_erp"
    starts = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    shown = []
    for n in range(starts):
        marks = one_start(program)
        if LOGIN not in marks or FRAME not in marks:
            print(f"start {n}: marks missing: {sorted(marks)}")
            continue
        at = max(marks[LOGIN], marks[FRAME])
        print(f"start {n}: sign-in form made {marks[LOGIN]:.0f} ms, first frame {marks[FRAME]:.0f} ms, "
              f"shown {at:.0f} ms{' (warming, left out)' if n == 0 else ''}")
        if n > 0:
            shown.append(at)
    if shown:
        print(f"shown after launch, median of {len(shown)} warm starts: {statistics.median(shown):.0f} ms "
              f"(min {min(shown):.0f}, max {max(shown):.0f}); load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
