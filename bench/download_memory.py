#!/usr/bin/env python3
"""Peak memory of a large dependency download: TARNO installing a dependency archive of
--size MiB (default 1024) from a local HTTPS server, against `curl -o` of the same URL, side by
side in one run. Both run under `/usr/bin/time -v`; its "Maximum resident set size" is the
figure.

Usage: bench/download_memory.py [--exe build/tarno] [--size 1024]
Needs about three times --size of free space in the temporary folder.
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import tarno_e2e  # noqa: E402

CHUNK = 1 << 20


def make_archive(path, size_mib):
    """A stored (uncompressed) archive, so that the download is as large as the data."""
    piece = os.urandom(CHUNK)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("BigLib/mod.toml", 'name = "BigLib"\n')
        with archive.open("BigLib/data.bin", "w", force_zip64=True) as data:
            for _ in range(size_mib):
                data.write(piece)


def serve_file(path):
    size = path.stat().st_size

    def handler(request):
        request.send_response(200)
        request.send_header("Content-Length", str(size))
        request.end_headers()
        with open(path, "rb") as f:
            while True:
                piece = f.read(CHUNK)
                if not piece:
                    break
                request.wfile.write(piece)
    return handler


def max_rss_kib(command, **options):
    done = subprocess.run(["/usr/bin/time", "-v", *command], capture_output=True, **options)
    match = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    if done.returncode != 0 or match is None:
        raise SystemExit(" ".join(map(str, command)) + " failed:\n" + done.stderr.decode()[-2000:])
    return int(match.group(1)), done.stdout.decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=str(ROOT / "build" / "tarno"))
    parser.add_argument("--size", type=int, default=1024, help="archive size in MiB")
    options = parser.parse_args()
    for tool in ("/usr/bin/time", "curl"):
        if shutil.which(tool) is None:
            raise SystemExit(tool + " is needed (apt-get install time curl)")

    with tempfile.TemporaryDirectory(prefix="tarno-bench-download-") as work:
        work = pathlib.Path(work)
        archive = work / "biglib.zip"
        make_archive(archive, options.size)
        with tarno_e2e.HttpsServer() as server:
            server.route("/biglib.zip", handler=serve_file(archive))
            link = server.url("/biglib.zip")

            folder = tarno_e2e.ProgramFolder(options.exe)
            game = folder.path("game")
            folder.write(game / "Content/Base/mod.toml", 'name = "Base"\n')
            folder.write(game / "Content/Base/tarno.toml",
                         '[[dependencies]]\nname = "BigLib"\nlink = "%s"\n' % link)
            folder.write("program/config.toml",
                         '[paths]\nGamePath = "%s"\nManifestPath = "%s"\n'
                         'DependencyAllowList = ["%s"]\n' % (game, game / "manifest.toml", link))
            answers = folder.write("work/answers.txt", "2\nq\n")
            with open(answers, "rb") as stdin:
                tarno_kib, out = max_rss_kib([str(folder.exe)], stdin=stdin,
                                             env=folder.environment(), cwd=str(folder.work))
            if "Installed 'BigLib' into folder 'BigLib'" not in out:
                raise SystemExit("the installation failed:\n" + out)
            if (game / "Content/BigLib/data.bin").stat().st_size != options.size * CHUNK:
                raise SystemExit("the installed file has the wrong size")
            folder.remove()

            curl_kib, _ = max_rss_kib(["curl", "-s", "-o", str(work / "curl.zip"), "--cacert",
                                       str(tarno_e2e.test_ca().ca_cert), link])

    print("%-44s %14s" % ("download of a %d MiB dependency" % options.size, "max RSS MiB"))
    print("%-44s %14.1f" % ("tarno (download, check, install)", tarno_kib / 1024))
    print("%-44s %14.1f" % ("curl -o", curl_kib / 1024))
    print("%-44s %14.2f" % ("ratio tarno / curl", tarno_kib / curl_kib))


if __name__ == "__main__":
    main()
