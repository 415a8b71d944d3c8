#!/usr/bin/env python3
"""Extracts the ZIP-format files found on this machine (Java jars, Python
wheels, and whatever else --pattern names) with "zel zip extract" and with
Python's zipfile, and compares the two trees file by file.

Not part of the CTest run: it reads the whole file system and takes minutes.
Run it by hand after a build:

    python3 tests/zip/system_archives.py build/dev/cli/zel

It prints one line per archive that differs and a summary; the exit status is
1 when any archive that Python extracts cleanly differs or fails with zel.
Archives Python itself cannot extract (encrypted, damaged, other methods) and
archives whose names Python would change (absolute or ".." names, duplicates)
are counted apart, since the two extractions then mean different things.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import zipfile


def find_archives(roots, patterns):
    seen = set()
    for root in roots:
        for folder, dirs, files in os.walk(root):
            # Stay on real files of this file system: no /proc, no /sys.
            dirs[:] = [d for d in dirs if not os.path.ismount(os.path.join(folder, d))]
            for f in files:
                if any(f.endswith(p) for p in patterns):
                    path = os.path.join(folder, f)
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    with open(path, 'rb') as fh:
                        digest = hashlib.sha256(fh.read()).hexdigest()
                    if digest not in seen:
                        seen.add(digest)
                        yield path


def tree(root):
    out = {}
    for folder, _, files in os.walk(root):
        for f in files:
            p = os.path.join(folder, f)
            with open(p, 'rb') as fh:
                out[os.path.relpath(p, root)] = hashlib.sha256(fh.read()).hexdigest()
    return out


def plain_names(z):
    """True when Python keeps every name as it is (no drive, no leading '/',
    no '..' component, no duplicates)."""
    names = [i.filename for i in z.infolist()]
    if len(set(names)) != len(names):
        return False
    for n in names:
        parts = n.replace('\\', '/').split('/')
        if n.startswith('/') or '..' in parts or (len(n) > 1 and n[1] == ':'):
            return False
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('zel', help='path of the zel tool')
    ap.add_argument('--root', action='append', help='folders to search (default: /)')
    ap.add_argument('--pattern', action='append', help='file name endings (default: .jar .whl)')
    args = ap.parse_args()
    roots = args.root or ['/']
    patterns = args.pattern or ['.jar', '.whl']

    same = differ = python_fails = renamed = 0
    for path in find_archives(roots, patterns):
        with tempfile.TemporaryDirectory() as work:
            ours, theirs = os.path.join(work, 'zel'), os.path.join(work, 'py')
            try:
                with zipfile.ZipFile(path) as z:
                    if not plain_names(z):
                        renamed += 1
                        continue
                    z.extractall(theirs)
            except Exception:
                python_fails += 1
                continue
            run = subprocess.run([args.zel, 'zip', 'extract', path, '-d', ours],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if run.returncode != 0:
                differ += 1
                print('FAIL %s: exit %d: %s' % (path, run.returncode, run.stderr.decode(errors='replace').strip()))
                continue
            a, b = tree(ours) if os.path.isdir(ours) else {}, tree(theirs) if os.path.isdir(theirs) else {}
            if a != b:
                differ += 1
                only = sorted(set(a) ^ set(b))[:3]
                changed = sorted(k for k in set(a) & set(b) if a[k] != b[k])[:3]
                print('DIFF %s: only on one side %s, contents differ %s' % (path, only, changed))
            else:
                same += 1
    print('%d archives extract identically, %d differ or fail; not compared: %d that Python cannot extract, '
          '%d whose names Python changes' % (same, differ, python_fails, renamed))
    return 1 if differ else 0


if __name__ == '__main__':
    sys.exit(main())
