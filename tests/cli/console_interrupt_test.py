#!/usr/bin/env python3
"""Ctrl-C typed at the terminal (a console, for a Windows build run through
wine) while "zel zip create" is writing: the temporary archive beside the
output is removed, and an old archive at the output's name is left byte for
byte. The item is standard input, a pipe held open, so the run is surely
under way when the key comes. Usage: console_interrupt_test.py ZEL_COMMAND
"""
import glob
import os
import pty
import select
import shutil
import sys
import tempfile
import time

ROUNDS = 3

zel = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp()
os.chdir(work)
old = b"the old archive\n"
with open("out.zip", "wb") as f:
    f.write(old)


def drain(fd, seconds):
    select.select([fd], [], [], seconds)
    try:
        os.read(fd, 4096)
    except OSError:
        pass


failures = []
for round_ in range(ROUNDS):
    r, w = os.pipe()
    pid, fd = pty.fork()
    if pid == 0:
        os.dup2(r, 0)
        os.execv(zel, [zel, "zip", "create", "--new", "out.zip", "-"])
    os.close(r)
    os.write(w, b"data " * 20000)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not glob.glob(".out.zip.zel-*"):
        drain(fd, 0.1)
    if not glob.glob(".out.zip.zel-*"):
        failures.append("round %d: no temporary archive appeared" % round_)
    os.write(fd, b"\x03")
    status = None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and status is None:
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = st
        else:
            drain(fd, 0.1)
    os.close(w)
    os.close(fd)
    if status is None:
        os.kill(pid, 9)
        failures.append("round %d: still running after Ctrl-C" % round_)
    left = glob.glob(".out.zip.zel-*")
    if left:
        failures.append("round %d: temporary files left: %s" % (round_, left))
    with open("out.zip", "rb") as f:
        if f.read() != old:
            failures.append("round %d: the old archive changed" % round_)

for f in failures:
    print("FAIL:", f)
os.chdir("/")
shutil.rmtree(work)
print("%d rounds, %d failures" % (ROUNDS, len(failures)))
sys.exit(1 if failures else 0)
