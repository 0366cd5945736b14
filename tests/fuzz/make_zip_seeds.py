#!/usr/bin/env python3
"""Writes the seed archives of the archive fuzz target into the folder given as the argument.

The archives are built here rather than kept in the tree: each shows one kind of entry that
extraction must handle (stored and deflated data, folders by name and by attributes only, links,
names that climb out, absolute names, drive letters, device names, characters Windows forbids,
duplicate names, a file where a folder must go, ZIP64 records, a bad checksum)."""

import pathlib
import stat
import sys
import warnings
import zipfile


def entry(name, mode=None, attributes=None, compress=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
    info.compress_type = compress
    if mode is not None:
        info.create_system = 3  # UNIX: the mode lives in the upper 16 bits
        info.external_attr = mode << 16
    if attributes is not None:
        info.create_system = 0  # MS-DOS attributes in the low byte
        info.external_attr = attributes
    return info


def archive(path, entries, force_zip64=False):
    with zipfile.ZipFile(path, "w") as z:
        for info, data in entries:
            with z.open(info, "w", force_zip64=force_zip64) as out:
                out.write(data)


def main():
    warnings.simplefilter("ignore")  # the duplicate names are meant
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    mod = b'name = "Fuzzed Mod"\r\nversion = "1.0"\r\n'
    data = bytes(range(256)) * 4

    archive(out / "mod.zip", [
        (entry("Fuzzed/"), b""),
        (entry("Fuzzed/mod.toml"), mod),
        (entry("Fuzzed/tarno.toml", compress=zipfile.ZIP_STORED),
         b'[metadata]\nauthor = "x"\n'),
        (entry("Fuzzed/Data/blob.bin"), data),
    ])
    archive(out / "names.zip", [
        (entry("../escape.txt"), b"up"),
        (entry("/absolute.txt"), b"abs"),
        (entry("C:/drive.txt"), b"drive"),
        (entry("\\\\server\\share\\unc.txt"), b"unc"),
        (entry("a\\b\\backslash.txt"), b"back"),
        (entry("dots./trailing .txt. "), b"dots"),
        (entry("CON.txt"), b"device"),
        (entry("lpt1/x"), b"device folder"),
        (entry("bad:<>|\"?*\x01name"), b"forbidden"),
        (entry("./././"), b""),
        (entry("Fuzzed/\u00e9t\u00e9.txt"), "été".encode()),
    ])
    archive(out / "kinds.zip", [
        (entry("link", mode=stat.S_IFLNK | 0o777), b"/etc/passwd"),
        (entry("Linked/inside", mode=stat.S_IFLNK | 0o777), b"../../outside"),
        (entry("dos_folder", attributes=0x10), b""),
        (entry("dos_folder/file.txt"), b"in it"),
        (entry("unix_folder", mode=stat.S_IFDIR | 0o755), b""),
        (entry("unix_folder/file.txt", mode=stat.S_IFREG | 0o644), b"in it"),
        (entry("readonly.txt", attributes=0x01), b"read only"),
    ])
    archive(out / "clash.zip", [
        (entry("same.txt"), b"first"),
        (entry("same.txt"), b"second"),
        (entry("SAME.TXT"), b"case"),
        (entry("file"), b"a file"),
        (entry("file/below"), b"a file where a folder must go"),
    ])
    archive(out / "zip64.zip", [(entry("big/zip64.bin"), data)], force_zip64=True)

    # A bad checksum: the stored data's first byte changed after the archive was written.
    bad = out / "crc.zip"
    archive(bad, [(entry("crc.txt", compress=zipfile.ZIP_STORED), b"checksum me")])
    raw = bytearray(bad.read_bytes())
    at = raw.find(b"checksum me")
    raw[at] ^= 0xFF
    bad.write_bytes(bytes(raw))

    # An entry that says it is encrypted (general purpose flag bit 0).
    locked = out / "encrypted.zip"
    archive(locked, [(entry("locked.txt", compress=zipfile.ZIP_STORED), b"secret")])
    raw = bytearray(locked.read_bytes())
    for signature, flag_offset in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        at = raw.find(signature)
        raw[at + flag_offset] |= 0x01
    locked.write_bytes(bytes(raw))


if __name__ == "__main__":
    main()
