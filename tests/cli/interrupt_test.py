#!/usr/bin/env python3
"""An interrupt at a random moment of each long command that replaces a file.

For each command, 20 rounds: the command runs over an existing output and
gets SIGINT after a random part of the time a whole run takes. Afterwards
no temporary file is left beside the output, and the output is either the
old file, byte for byte, or the complete new one (the run had put it in
place before the signal came); never anything in between. SIGTERM and SIGHUP end
a run the same way. Usage: interrupt_test.py ZEL_BINARY
"""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

ZEL = os.path.abspath(sys.argv[1])
ROUNDS = 20
failures = []


def default_signals():
    # Whatever this test was started with, the tool starts with the default
    # actions, as from an interactive shell.
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def leftovers(folder):
    return [n for n in os.listdir(folder) if ".zel-" in n]


def timed_run(args, cwd):
    start = time.monotonic()
    r = subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=default_signals)
    if r.returncode != 0:
        sys.exit("interrupt_test: %s failed: %s" % (" ".join(args), r.stderr.decode()))
    return time.monotonic() - start


def rounds(name, folder, args, output, is_new, sig=signal.SIGINT, count=ROUNDS):
    """Runs args in folder count times, each over the same old output, with
    sig at a random moment; checks what is left. Returns how many runs the
    signal ended before the new output was in place."""
    old = os.path.join(folder, "old-copy")
    shutil.copyfile(os.path.join(folder, output), old)
    old_digest = digest(old)
    whole = timed_run(args, folder)
    ended = 0
    for i in range(count):
        shutil.copyfile(old, os.path.join(folder, output))
        p = subprocess.Popen(args, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=default_signals)
        time.sleep(random.uniform(0.0, whole * 0.8))
        p.send_signal(sig)
        status = p.wait()
        label = "%s round %d (%s at the %s)" % (name, i + 1, signal.Signals(sig).name,
                                               "end" if status == 0 else "middle")
        left = leftovers(folder)
        if left:
            failures.append("%s: left %s" % (label, left))
        target = os.path.join(folder, output)
        if status == -sig:
            # Ended by the signal: the old output, or the new one when the
            # signal came after it was put in place (while the run was
            # closing down).
            if digest(target) == old_digest:
                ended += 1
            elif not is_new(target):
                failures.append("%s: the output is neither the old one nor the complete new one" % label)
        elif status == 0:
            if not is_new(target):
                failures.append("%s: exit 0 but the new output is not complete" % label)
        else:
            failures.append("%s: exit status %d (expected death by the signal or 0)" % (label, status))
    os.remove(old)
    return ended


def main():
    work = tempfile.mkdtemp()
    try:
        random.seed()
        # ---- zel conv -o -----------------------------------------------------
        conv = os.path.join(work, "conv")
        os.mkdir(conv)
        line = "中文转换测试 text to convert, line after line 汉字\n"
        with open(os.path.join(conv, "in.txt"), "w", encoding="utf-8") as f:
            f.write(line * 200000)
        expected = (line * 200000).encode("gbk")
        with open(os.path.join(conv, "out.txt"), "wb") as f:
            f.write(b"the old output\n")

        def conv_complete(path):
            with open(path, "rb") as f:
                return f.read() == expected

        args = [ZEL, "conv", "-f", "UTF-8", "-t", "GBK", "-o", "out.txt", "in.txt"]
        ended = rounds("conv -o", conv, args, "out.txt", conv_complete)
        print("conv -o: %d of %d runs ended by SIGINT before the new output was in place" % (ended, ROUNDS))
        if ended == 0:
            failures.append("conv -o: no run was interrupted before it finished; the test proves nothing")

        # ---- zel zip create --------------------------------------------------
        zipdir = os.path.join(work, "zip")
        os.makedirs(os.path.join(zipdir, "src"))
        rnd = random.Random(7)
        for i in range(12):
            with open(os.path.join(zipdir, "src", "f%02d.bin" % i), "wb") as f:
                # Half incompressible, half text: deflate has real work to do.
                f.write(bytes(rnd.getrandbits(8) for _ in range(200000)))
                f.write(("row %d of some text\n" % i).encode() * 60000)
        with zipfile.ZipFile(os.path.join(zipdir, "a.zip"), "w") as z:
            z.writestr("old.txt", "the old archive\n")
        names = sorted("src/f%02d.bin" % i for i in range(12))

        def zip_complete(path):
            try:
                with zipfile.ZipFile(path) as z:
                    return z.testzip() is None and sorted(n for n in z.namelist() if not n.endswith("/")) == names
            except zipfile.BadZipFile:
                return False

        args = [ZEL, "zip", "create", "--new", "-r", "a.zip", "src"]
        ended = rounds("zip create", zipdir, args, "a.zip", zip_complete)
        print("zip create: %d of %d runs ended by SIGINT before the new archive was in place" % (ended, ROUNDS))
        if ended == 0:
            failures.append("zip create: no run was interrupted before it finished")

        # ---- SIGTERM and SIGHUP end a run the same way -------------------------
        for sig in (signal.SIGTERM, signal.SIGHUP):
            rounds("zip create", zipdir, args, "a.zip", zip_complete, sig=sig, count=3)
            rounds("conv -o", conv, [ZEL, "conv", "-f", "UTF-8", "-t", "GBK", "-o", "out.txt", "in.txt"],
                   "out.txt", conv_complete, sig=sig, count=3)

        # ---- a shell sees 128 + the signal's number ----------------------------
        r = subprocess.run(["bash", "-c", 'set -m; "$0" conv -f UTF-8 -t GBK -o out.txt in.txt & pid=$!; '
                            'sleep 0.05; kill -INT $pid; wait $pid; echo $?', ZEL],
                           cwd=conv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=default_signals)
        status = r.stdout.decode().strip()
        if status not in ("130", "0"):
            failures.append("a shell saw exit status %s after SIGINT (expected 130)" % status)
        if leftovers(conv):
            failures.append("shell run: left %s" % leftovers(conv))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print("%d failures" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
