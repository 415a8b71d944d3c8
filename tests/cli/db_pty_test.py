#!/usr/bin/env python3
""""zel db" typed at a terminal, under a pseudo-terminal: the arrow keys edit
the line and recall earlier lines, and ".quit" still works after them.

Usage: db_pty_test.py ZEL_BINARY
"""
import os
import pty
import select
import sys
import tempfile
import time

UP, LEFT, RIGHT = b"\x1b[A", b"\x1b[D", b"\x1b[C"


def main():
    zel = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp()
    db = os.path.join(work, "t.db")
    env = dict(os.environ)
    env.pop("ZEL_DB_KEY", None)
    env["TERM"] = "xterm"
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(zel, [zel, "db", db], env)
    out = b""

    def read_until(want, timeout=20):
        nonlocal out
        end = time.time() + timeout
        while want not in out and time.time() < end:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    out += os.read(fd, 4096)
                except OSError:
                    break
        return want in out

    def send(data):
        os.write(fd, data)
        time.sleep(0.2)

    failures = []
    if not read_until(b"zel db> "):
        failures.append("no prompt")
    # Left arrow moves into the line: "SELECT 2+;" becomes "SELECT 2+3;".
    send(b"SELECT 2+;" + LEFT + b"3\r")
    if not read_until(b"5\r\n"):
        failures.append("left arrow did not edit the line")
    # Up arrow recalls the line, which runs again; right arrow at its end is harmless.
    send(UP + RIGHT + b"\r")
    end = time.time() + 20
    while out.count(b"5\r\n") < 2 and time.time() < end:
        read_until(b"\0", 0.2)
    if out.count(b"5\r\n") < 2:
        failures.append("up arrow did not recall the last line")
    # An arrow key on an empty line, then .quit: the session ends cleanly.
    send(LEFT + UP + b"\x15" + b".quit\r")  # Ctrl-U clears the recalled line
    status = None
    end = time.time() + 20
    while time.time() < end:
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(st)
            break
        read_until(b"\0", 0.2)
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        failures.append(".quit after arrow keys did not end the session")
    elif status != 0:
        failures.append(".quit ended with status %d" % status)
    if b"unknown" in out or b"syntax error" in out or b"unrecognized token" in out:
        failures.append("escape codes reached the SQL")
    for f in failures:
        print("FAIL:", f)
    if failures:
        print("terminal output:", out.decode("utf-8", "replace"))
        return 1
    print("3 passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
