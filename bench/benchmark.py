#!/usr/bin/env python3
"""Repeatable benchmarks of TARNO's heavy paths, each as a ratio against a reference tool run on
the same data in the same process:

- staged installation of a large archive (menu "2") against `unzip -o -q`;
- auto-detection's folder walk over a large tree (menu "1", "2") against `find -name ... -quit`.

Usage: bench/benchmark.py [--exe build/tarno] [--repeat 5]
Each measurement is the best of --repeat runs; a ratio below 1 means TARNO was faster.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import tarno_e2e  # noqa: E402


def best_of(repeat, prepare, action):
    times = []
    for _ in range(repeat):
        prepare()
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def make_archive(path, files, size):
    payload = os.urandom(size // 2) + b"x" * (size // 2)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for i in range(files):
            archive.writestr("BigMod/data/%03d/file%05d.bin" % (i % 100, i), payload)
        archive.writestr("BigMod/mod.toml", 'name = "BigMod"\n')


def bench_install(exe, repeat, work):
    archive = work / "big.zip"
    make_archive(archive, files=5000, size=20000)
    folder = tarno_e2e.ProgramFolder(exe)
    game = folder.path("game")
    folder.write("program/config.toml", '[paths]\nGamePath = "%s"\nManifestPath = "%s"\n'
                 % (game, game / "manifest.toml"))
    reference_target = work / "unzip-target"

    def prepare_tarno():
        shutil.rmtree(game / "Content", ignore_errors=True)
        shutil.copyfile(archive, folder.path("program/ModSetup/big.zip"))

    def run_tarno():
        result = folder.run(["2", "q"], timeout=600)
        if "Installed big.zip" not in result.stdout:
            raise SystemExit("installation failed:\n" + result.describe())

    def prepare_reference():
        shutil.rmtree(reference_target, ignore_errors=True)
        reference_target.mkdir()

    def run_reference():
        subprocess.run(["unzip", "-o", "-q", str(archive), "-d", str(reference_target)], check=True)

    # Start-up and the menu cost the same whatever the archive; measure them apart.
    baseline = best_of(repeat, lambda: None, lambda: folder.run(["q"]))
    tarno = best_of(repeat, prepare_tarno, run_tarno) - baseline
    reference = best_of(repeat, prepare_reference, run_reference)
    folder.remove()
    return tarno, reference


def make_tree(root, folders, files_per_folder):
    for i in range(folders):
        folder = root / ("d%02d" % (i % 40)) / ("e%03d" % i)
        folder.mkdir(parents=True, exist_ok=True)
        for j in range(files_per_folder):
            (folder / ("f%02d.dat" % j)).touch()
    target = root / "zz" / "Orvandel"
    target.mkdir(parents=True)
    (target / "ORV.exe").touch()


def bench_walk(exe, repeat):
    folder = tarno_e2e.ProgramFolder(exe)
    make_tree(folder.program_files, folders=20000, files_per_folder=10)

    def run_tarno():
        folder.run(["1", "2", "n", "n", "q"], timeout=600)

    def run_reference():
        subprocess.run(["find", str(folder.program_files), "-name", "ORV.exe", "-print", "-quit"],
                       check=True, stdout=subprocess.DEVNULL)

    baseline = best_of(repeat, lambda: None, lambda: folder.run(["q"]))
    tarno = best_of(repeat, lambda: None, run_tarno) - baseline
    reference = best_of(repeat, lambda: None, run_reference)
    folder.remove()
    # The loader search walks program files a second time (no loader is there).
    return tarno / 2, reference


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=str(ROOT / "build" / "tarno"))
    parser.add_argument("--repeat", type=int, default=5)
    options = parser.parse_args()
    for tool in ("unzip", "find"):
        if shutil.which(tool) is None:
            raise SystemExit(tool + " is needed (apt-get install " + tool + ")")
    with tempfile.TemporaryDirectory() as work:
        rows = [("extract 5,000 files (100 MB)", "unzip -o -q",
                 *bench_install(options.exe, options.repeat, pathlib.Path(work))),
                ("walk 20,000 folders", "find -quit", *bench_walk(options.exe, options.repeat))]
    print("%-32s %-12s %10s %10s %7s" % ("benchmark", "reference", "tarno s", "ref s", "ratio"))
    for name, reference_name, tarno, reference in rows:
        print("%-32s %-12s %10.3f %10.3f %7.2f" % (name, reference_name, tarno, reference,
                                                  tarno / reference))


if __name__ == "__main__":
    main()
