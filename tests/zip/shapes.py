#!/usr/bin/env python3
"""Makes the archives of the reader's real-world shapes table.

    shapes.py SHAPE ARCHIVE     run in an empty folder; writes ARCHIVE

Where a peer makes a shape (7-Zip, Python's zipfile, Info-ZIP zip) the peer
makes it. Where none here writes it (Zstandard items; names in a code page
with the UTF-8 flag clear, as Windows archivers write them; forged counts),
the data comes from the peer that does (the zstd command, Python's codecs)
and this script writes the ZIP records around it, field by field as the
format lays them out.
"""
import os
import struct
import subprocess
import sys
import zipfile
import zlib

DOS_TIME = (5 << 11) | (6 << 5) | 4          # 05:06:08
DOS_DATE = ((2021 - 1980) << 9) | (3 << 5) | 4  # 2021-03-04


def run(*cmd, data=None):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def raw_zip(path, items, count=None, flags=0):
    """items: (stored name bytes, data, method, packed bytes, flags, extra)."""
    out = bytearray()
    central = bytearray()
    for name, data, method, packed, item_flags, extra in items:
        crc = zlib.crc32(data)
        offset = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034B50, 63, item_flags, method, DOS_TIME, DOS_DATE, crc,
                           len(packed), len(data), len(name), 0)
        out += name + packed
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 63, 63, item_flags, method, DOS_TIME, DOS_DATE,
                               crc, len(packed), len(data), len(name), len(extra), 0, 0, 0, 0, offset)
        central += name + extra
    n = len(items) if count is None else count
    end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, n, n, len(central), len(out), 0)
    with open(path, 'wb') as f:
        f.write(out + central + end)


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def sample(n, seed):
    x, out = seed, bytearray()
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) % 23 + 97)
    return bytes(out)


def write_tree():
    with open('text.txt', 'wb') as f:
        f.write(b'hello, archive\n' * 300)
    with open('data.bin', 'wb') as f:
        f.write(sample(200000, 7))
    os.makedirs('sub', exist_ok=True)
    with open('sub/empty.txt', 'wb'):
        pass


def main(shape, archive):
    if shape.startswith('7z-'):
        # 7-Zip with one method for every item.
        write_tree()
        run('7z', 'a', '-tzip', '-mm=' + shape[3:], archive, 'text.txt', 'data.bin', 'sub')
    elif shape == 'mixed-methods':
        # Items 7-Zip stores with methods this reader does not undo beside
        # one it does: each is added with its own method.
        write_tree()
        run('7z', 'a', '-tzip', '-mm=PPMd', archive, 'text.txt')
        run('7z', 'a', '-tzip', '-mm=Deflate64', archive, 'data.bin')
        run('7z', 'a', '-tzip', '-mm=Deflate', archive, 'sub')
    elif shape in ('python-bzip2', 'python-lzma'):
        method = zipfile.ZIP_BZIP2 if shape == 'python-bzip2' else zipfile.ZIP_LZMA
        with zipfile.ZipFile(archive, 'w', method) as z:
            z.writestr('text.txt', b'hello, archive\n' * 300)
            z.writestr('data.bin', sample(200000, 7))
            z.writestr('sub/empty.txt', b'')
    elif shape == 'python-utf8':
        # Python sets bit 11 for a name that is not ASCII.
        with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
            z.writestr('中文/文件.txt', '你好'.encode('utf-8'))
            z.writestr('café.txt', b'cafe')
    elif shape == 'cp437-names':
        # A DOS or Western Windows archiver: names in code page 437, bit 11
        # clear, bytes that are not UTF-8.
        raw_zip(archive, [('café.txt'.encode('cp437'), b'one', 0, b'one', 0, b''),
                          ('Ω─box.txt'.encode('cp437'), b'two', 0, b'two', 0, b'')])
    elif shape == 'utf8-no-flag':
        # UTF-8 names with bit 11 clear, as many Unix writers store them.
        raw_zip(archive, [('中文.txt'.encode('utf-8'), b'zh', 0, b'zh', 0, b'')])
    elif shape == 'gbk-names':
        # Chinese Windows (its built-in compressed folders, WinRAR, 7-Zip
        # there): GBK names, bit 11 clear.
        data = '内容'.encode('gbk')
        raw_zip(archive, [('中文目录/'.encode('gbk'), b'', 0, b'', 0, b''),
                          ('中文目录/文件.txt'.encode('gbk'), data, 8, deflate(data), 0, b'')])
    elif shape == 'unicode-path':
        # Info-ZIP's Unicode Path block: the stored name in a legacy code
        # page, the UTF-8 name in the block with the stored name's CRC-32.
        stored = 'naïve.txt'.encode('cp437')
        utf8 = 'naïve.txt'.encode('utf-8')
        good = struct.pack('<HHBI', 0x7075, 5 + len(utf8), 1, zlib.crc32(stored)) + utf8
        stale = struct.pack('<HHBI', 0x7075, 5 + len(b'other.txt'), 1, 0x12345678) + b'other.txt'
        raw_zip(archive, [(stored, b'np', 0, b'np', 0, good),
                          ('résumé.txt'.encode('cp437'), b'cv', 0, b'cv', 0, stale)])
    elif shape == 'bad-utf8-flag':
        # Bit 11 set over bytes that are not UTF-8: no reading is right.
        raw_zip(archive, [(b'ok.txt', b'ok', 0, b'ok', 0, b''),
                          (b'bad\xff\xfe.txt', b'x', 0, b'x', 0x800, b'')])
    elif shape in ('zstd', 'xz'):
        # No peer here writes these methods into a ZIP: the zstd and xz
        # commands compress, and the records are written around their output.
        # The empty file is stored, as archivers store empty files.
        method = 93 if shape == 'zstd' else 95
        cmd = ['zstd', '-q', '-c', '-19'] if shape == 'zstd' else ['xz', '-c', '-6']
        text = b'hello, archive\n' * 300
        data = sample(200000, 7)
        raw_zip(archive, [(b'text.txt', text, method, run(*cmd, data=text), 0, b''),
                          (b'data.bin', data, method, run(*cmd, data=data), 0, b''),
                          (b'sub/empty.txt', b'', 0, b'', 0, b'')])
    elif shape == 'links':
        # Info-ZIP zip -y stores links as links: S_IFLNK, the target as data.
        os.makedirs('dir/sub')
        with open('dir/target.txt', 'w') as f:
            f.write('target\n')
        os.symlink('target.txt', 'dir/inside')
        os.symlink('../target.txt', 'dir/sub/up-inside')
        os.symlink('../../../etc/passwd', 'dir/sub/escapes')
        os.symlink('/etc/passwd', 'dir/absolute')
        os.symlink('sub/../../x', 'dir/climbs-after-name')
        run('zip', '-q', '-y', '-r', archive, 'dir')
    elif shape == 'count-short':
        # The end record counts 2 items; its directory holds 3.
        raw_zip(archive, [(b'a.txt', b'a', 0, b'a', 0, b''), (b'b.txt', b'b', 0, b'b', 0, b''),
                          (b'c.txt', b'c', 0, b'c', 0, b'')], count=2)
    elif shape == 'count-long':
        # The end record counts 4 items; its directory holds 3.
        raw_zip(archive, [(b'a.txt', b'a', 0, b'a', 0, b''), (b'b.txt', b'b', 0, b'b', 0, b''),
                          (b'c.txt', b'c', 0, b'c', 0, b'')], count=4)
    else:
        sys.exit('unknown shape ' + shape)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
