#!/usr/bin/env python3
"""TARNO's heavy paths timed side by side with a reference tool, with hyperfine.

Workloads (inputs made here from a fixed seed, each run's result checked):

  walk     auto-detection (menu "1", "2") over a tree of 20,000 folders and 500,000 files under
           ProgramFiles, the game executable in the folder that a walk in listing order meets
           last; against `find ROOT -name ORV.exe -print -quit`. The loader sits at the walk root,
           so the loader search ends at once and the figure is the game walk's.
  extract  staged installation (menu "2") of a mod archive of about 500 MiB: a few large
           textures, 5,000 small files of mixed kinds, 200 folders; against `bsdtar -xf`, on
           the pinned cores and again on the last of them alone. Also against the write floor
           (bench/write_floor.c: copy the archive's files, extracted once beforehand, on as many
           threads as cores, each file hashed and its writeback started as it is closed, the
           archive hashed beside them, then one syncfs and a flush of each folder): what a
           durable installation that keeps the record's hashes costs without any inflating.
  many     the same with an archive of 50,000 small files in 2,000 folders.
  rebuild  manifest rebuild (menu "2" with a small archive that re-installs one mod unchanged)
           in a game folder of 5,000 mods whose descriptors need no rewrite; against the read
           floor (bench/read_floor.c: list "Content", open, read and close every "mod.toml",
           twice, as the rebuild and the dependency scan each read them once).
  first    the same rebuild, the first after mods were installed by hand: every descriptor (the
           core folder's too) has LF line ends, so each is rewritten in normalised form (CR LF).
           Against the rewrite floor (bench/rewrite_floor.c: list "Content" and rewrite every
           "mod.toml" with CR LF through a temporary file, fsync and rename), once with an fsync
           of each file and its folder, once with an fsync of each file only; the reset before
           each run puts back the LF descriptors and flushes them.
  deps     dependency run (menu "2"): N mods, each naming a missing dependency of its own whose
           link is on the allow list, served by a local HTTPS server; N = 100, 500 and 2,000.
           Against one `curl` fetching every link over one connection, then `unzip` of all.
  memory   peak resident memory of the installation of a 1 GiB dependency, against `curl -o` of
           the same address (GNU time's maximum resident set size).
  list     `tarno list --json` in the game folder of the rebuild workload (5,000 mods); against
           the read floor, one pass.
  export   `tarno export` of a game folder holding the extract workload's mod (about 500 MiB)
           and the core folder; against `bsdtar -a -cf` of the same mod folder.
  record   what the install record adds to the staged installation of `extract`: the same run
           against a build without the record (--baseline-exe).
  conflicts  the record's conflict check of an archive of 5,000 files against a record of
           500,000 files (build/tests/tarno_bench_record: open the record, look up the owners of
           5,000 paths in one transaction); against the sqlite3 shell making the same look-ups.

Each timed workload is one hyperfine call: warm-up rounds first (not counted), then the rounds,
each round running TARNO and the reference one after the other (interleaved), with a reset of
both states before every run (--prepare). The figures are medians with the range over the
rounds; the ratio is TARNO's median over the reference's (below 1: TARNO is faster). Everything
runs pinned to 4 cores (taskset); the local HTTPS server runs on the other cores.

Usage: bench/benchmark.py [--exe build/tarno] [--baseline-exe PATH]
                          [--only walk,extract,many,rebuild,first,deps,memory,list,export,
                                  record,conflicts]
                          [--rounds 10] [--warmup 2] [--deps-rounds 5,3,1] [--cpus 11-14]
                          [--quick] [--keep]
Missing tools (hyperfine, bsdtar, GNU time, curl, unzip, a C compiler) are installed with apt-get.
"""

import argparse
import hashlib
import io
import json
import os
import pathlib
import platform
import random
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tomllib
import zipfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import tarno_e2e  # noqa: E402

SEED = 15
ZIP_TIME = (2026, 3, 14, 9, 26, 53)
TOOLS = ("tarno", "reference")
# The Debian package of each command the benchmark runs.
PACKAGES = {"hyperfine": "hyperfine", "bsdtar": "libarchive-tools", "/usr/bin/time": "time",
            "curl": "curl", "unzip": "unzip", "cc": "gcc", "taskset": "util-linux",
            "find": "findutils", "openssl": "openssl", "sqlite3": "sqlite3"}
PROMPTS = ("Choose an option: ", "Choose option: ")
CONFIG_TEMPLATE = ('[paths]\r\nManifestPath = ""\r\nGamePath = ""\r\nModLoaderPath = ""\r\n'
                   'ModLoaderVersion = ""\r\nDependencyAllowList = []')


class CheckFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


# ----------------------------------------------------------------------------------------------
# Inputs


WORDS = ("nebula orbit thruster hull plasma drift quasar relay beacon cargo vector halo ion "
         "stellar frontier outpost corvette frigate reactor shield sensor dock hangar colony "
         "asteroid comet pulsar warp jump gate trader pirate bounty mining refinery salvage "
         "engine cockpit turret missile laser drone patrol convoy station sector system").split()


def toml_text(lines):
    """A TOML file in the form TARNO leaves it in: CR LF line ends, nothing after the last line."""
    return "\r\n".join(lines).encode()


def corpus(rng, size=1 << 20):
    """Seeded English-like text to cut small text files from."""
    words = [rng.choice(WORDS) for _ in range(size // 6)]
    text = " ".join(words)
    lines = [text[i:i + 72] for i in range(0, len(text), 72)]
    return "\n".join(lines).encode()[:size]


def texture(rng, size):
    """Bytes that compress as a block-compressed texture does: mostly noise, some flat runs."""
    out = bytearray(b"DDS |" + bytes(123))
    while len(out) < size:
        if rng.random() < 0.8:
            out += rng.randbytes(4096)
        else:
            out += rng.randbytes(16) * 256
    return bytes(out[:size])


def zip_info(name, compress=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, ZIP_TIME)
    info.compress_type = compress
    info.external_attr = (0o40755 << 16 | 0x10) if name.endswith("/") else 0o100644 << 16
    return info


def make_mod_archive(path, rng, top, textures, small_files, folders, size_mu=9.0):
    """A mod archive as players get them: folder entries, a descriptor and companion file, a few
    large textures and many small files of mixed kinds in nested folders (their sizes
    log-normal around e**size_mu bytes)."""
    text = corpus(rng)
    folder_names = [top + "/"]
    kinds = ("scripts", "data", "sounds", "meshes", "ui", "localization", "textures/icons")
    for i in range(folders - 1):
        parent = rng.choice(folder_names[: 1 + i // 3])
        folder_names.append(parent + rng.choice(kinds).split("/")[-1] + "%03d/" % i)
    with zipfile.ZipFile(path, "w") as archive:
        for folder in folder_names:
            archive.writestr(zip_info(folder), b"")
        archive.writestr(zip_info(top + "/mod.toml"),
                         toml_text(['name = "' + top + '"', 'version = "2.4.1"']))
        archive.writestr(zip_info(top + "/tarno.toml"),
                         toml_text(["[metadata]", 'author = "Vessa Korin"', 'version = "2.4.1"',
                                    'description = "Reworked planets and stations."']))
        archive.writestr(zip_info(top + "/textures/"), b"")
        for i, size in enumerate(textures):
            archive.writestr(zip_info(top + "/textures/planet%02d.dds" % i), texture(rng, size))
        for i in range(small_files):
            folder = rng.choice(folder_names)
            kind = rng.random()
            size = min(int(rng.lognormvariate(size_mu, 1.5)), 4 << 20)
            if kind < 0.45:
                start = rng.randrange(0, len(text) - 1)
                data = (text[start:] + text)[:size]
                name = "file%04d.%s" % (i, rng.choice(("lua", "toml", "json", "txt", "xml")))
            elif kind < 0.8:
                data = rng.randbytes(size)
                name = "file%04d.%s" % (i, rng.choice(("ogg", "png", "bik")))
            else:
                data = (rng.randbytes(64) + bytes(64)) * (size // 128 + 1)
                data = data[:size]
                name = "file%04d.mesh" % i
            archive.writestr(zip_info(folder + name), data)


def archive_files(source):
    """{path: [size, crc]} of the files (not folders) of an archive (a path or a file object)."""
    with zipfile.ZipFile(source) as archive:
        return {i.filename: [i.file_size, i.CRC] for i in archive.infolist() if not i.is_dir()}


def tree_files(folder):
    """The files below folder, without TARNO's install record (its folder ".tarno")."""
    found = {}
    for top, folders, names in os.walk(folder):
        folders[:] = [name for name in folders if name != ".tarno"]
        for name in names:
            path = pathlib.Path(top) / name
            found[path.relative_to(folder).as_posix()] = path
    return found


def check_extracted(folder, expected, what):
    """Every file of the archive is there with its size and CRC, and nothing else."""
    found = tree_files(folder)
    missing = sorted(set(expected) - set(found))
    extra = sorted(set(found) - set(expected))
    expect(not missing, what + ": %d files missing, first %s" % (len(missing), missing[:3]))
    expect(not extra, what + ": %d unexpected files, first %s" % (len(extra), extra[:3]))
    for name, (size, crc) in expected.items():
        data = found[name].read_bytes()
        expect(len(data) == size and zlib.crc32(data) == crc,
               what + ": " + name + " differs from the archive")


def make_walk_tree(root, rng, folders, files):
    """`folders` folders and `files` empty files under root, shaped like a program-files folder;
    returns the folder that a depth-first walk in listing order visits last."""
    paths = [root]
    depths = [0]
    for i in range(folders):
        while True:
            parent = rng.randrange(len(paths))
            if depths[parent] < 7:
                break
        name = rng.choice(WORDS).capitalize() + ("%05d" % i)
        paths.append(paths[parent] / name)
        depths.append(depths[parent] + 1)
        paths[-1].mkdir()
    extensions = ("dll", "dat", "pak", "json", "png", "txt", "bin", "so")
    for i in range(files):
        folder = paths[1 + rng.randrange(folders)]
        fd = os.open(folder / ("f%06d.%s" % (i, rng.choice(extensions))),
                     os.O_CREAT | os.O_WRONLY, 0o644)
        os.close(fd)
    last = root
    while True:
        subfolders = [e.path for e in os.scandir(last) if e.is_dir(follow_symlinks=False)]
        if not subfolders:
            return last
        last = pathlib.Path(subfolders[-1])


# ----------------------------------------------------------------------------------------------
# Workloads: each knows how to reset the state of TARNO and of its reference before a run and how
# to check what a run left. The state lives in a JSON spec, so that hyperfine's --prepare step (a
# separate process: `benchmark.py prepare SPEC TOOL ROUND`) can do both.


class Workload:
    def __init__(self, spec):
        self.spec = spec

    def path(self, key):
        return pathlib.Path(self.spec[key])

    def log(self, tool):
        return pathlib.Path(self.spec["logs"][tool])

    def tarno_lines(self):
        """What TARNO printed, without colours and without the indent of status lines."""
        text = self.log("tarno").read_bytes().decode("utf-8", "replace")
        for prompt in PROMPTS:  # a prompt has no line end: the next line begins after it
            text = text.replace(prompt, prompt + "\n")
        return [line.strip() for line in tarno_e2e.strip_ansi(text).splitlines()]

    def expect_lines(self, wanted):
        lines = self.tarno_lines()
        for line in wanted:
            expect(line in lines, "TARNO did not print " + repr(line) + "; its output ends:\n  "
                   + "\n  ".join(lines[-15:]))
        allowed = self.spec.get("allowed_errors", [])
        errors = [line for line in lines if line.startswith("ERROR") and line not in allowed]
        expect(not errors, "TARNO printed errors: " + "; ".join(errors[:3]))

    def reset_config(self):
        pathlib.Path(self.spec["config"]).write_bytes(self.spec["config_bytes"].encode())

    def reset(self, tool):
        raise NotImplementedError

    def check(self, tool):
        raise NotImplementedError


def mods_in_listing_order(content, names):
    """The manifest's ids as TARNO must write them: the core folder's mod first, then the others
    in the listing order of "Content"."""
    core, others = [], []
    for entry in os.listdir(content):
        if entry in names:
            (core if entry.lower() == "core" else others).append(names[entry])
    return core[-1:] + others


def check_manifest(manifest, content, names):
    expect(manifest.is_file(), "no manifest at " + str(manifest))
    document = tomllib.loads(manifest.read_text())
    ids = [mod["id"] for mod in document.get("mods", [])]
    wanted = mods_in_listing_order(content, names)
    expect(len(ids) == len(wanted), "the manifest holds %d mods, not %d" % (len(ids), len(wanted)))
    expect(ids == wanted, "the manifest's order differs from the listing of Content")
    expect(all(mod["enabled"] is True for mod in document["mods"]), "a mod is not enabled")


class Walk(Workload):
    def reset(self, tool):
        if tool == "tarno":
            self.reset_config()

    def check(self, tool):
        game = self.spec["game"]
        if tool == "reference":
            printed = self.log(tool).read_text().splitlines()
            expect(printed == [game + "/ORV.exe"], "find printed " + repr(printed[:3]))
            return
        self.expect_lines(["OK    : Found game directory: " + game,
                           "OK    : Found mod loader directory: " + self.spec["loader"],
                           "OK    : Found manifest: " + self.spec["manifest"],
                           "OK    : Paths saved!"])
        stored = tomllib.loads(pathlib.Path(self.spec["config"]).read_text())["paths"]
        expect(stored["GamePath"] == game, "config.toml holds GamePath " + stored["GamePath"])


class Extract(Workload):
    """TARNO's staged installation, bsdtar's extraction and the write floor's copy, each into a
    folder of its own."""
    TARGETS = {"tarno": "content", "reference": "target", "floor": "floor_target"}

    def expected(self):
        return json.loads(self.path("listing").read_text())

    def reset(self, tool):
        target = self.path(self.TARGETS[tool])
        shutil.rmtree(target, ignore_errors=True)
        if tool == "tarno":
            staged = self.path("staged")
            staged.unlink(missing_ok=True)
            os.link(self.spec["archive"], staged)
        else:
            target.mkdir()
        # What the run before left unflushed (bsdtar flushes nothing) is not this run's to write.
        os.sync()

    def check(self, tool):
        if tool == "tarno":
            self.expect_lines(["OK    : Installed " + self.path("staged").name,
                               "OK    : manifest.toml rebuilt."])
            expect(not self.path("staged").exists(), "the staged archive is still there")
        check_extracted(self.path(self.TARGETS[tool]), self.expected(),
                        {"tarno": "TARNO", "reference": "bsdtar", "floor": "write floor"}[tool])


class RecordCost(Workload):
    """The staged installation of `extract` by this build and by the baseline build, each with
    its own program and game folders."""

    def reset(self, tool):
        own = self.spec["tools"][tool]
        shutil.rmtree(own["content"], ignore_errors=True)
        staged = pathlib.Path(own["staged"])
        staged.unlink(missing_ok=True)
        os.link(self.spec["archive"], staged)

    def check(self, tool):
        own = self.spec["tools"][tool]
        lines = Workload(dict(self.spec, logs={"tarno": own["log"]}))
        lines.expect_lines(["OK    : Installed " + pathlib.Path(own["staged"]).name,
                            "OK    : manifest.toml rebuilt."])
        expect(not pathlib.Path(own["staged"]).exists(), "the staged archive is still there")
        check_extracted(pathlib.Path(own["content"]),
                        json.loads(self.path("listing").read_text()), tool)


class Conflicts(Workload):
    """Look-ups that change nothing: nothing to reset; the check is the count of owned paths."""

    def reset(self, tool):
        pass

    def check(self, tool):
        printed = self.log(tool).read_text().split()
        expect(printed == [str(self.spec["owned"])],
               tool + " found %s owned paths, not %d" % (printed, self.spec["owned"]))


class Rebuild(Workload):
    def reset(self, tool):
        if tool == "tarno":
            staged = self.path("staged")
            staged.unlink(missing_ok=True)
            os.link(self.spec["archive"], staged)
            self.path("manifest").unlink(missing_ok=True)

    def check(self, tool):
        count = len(self.spec["names"])
        if tool == "reference":
            files, _ = self.log(tool).read_text().split()
            expect(int(files) == 2 * count, "the floor read %s files, not %d" % (files, 2 * count))
            return
        self.expect_lines(["OK    : Installed " + self.path("staged").name,
                           "OK    : manifest.toml rebuilt.",
                           "OK    : No missing dependencies found."])
        check_manifest(self.path("manifest"), self.path("content"), self.spec["names"])
        sample = self.spec["sample"]
        expect((self.path("content") / sample[0]).read_bytes() == sample[1].encode(),
               "a descriptor was changed: " + sample[0])


class FirstRebuild(Workload):
    """Every tool rewrites the descriptors of its own copy of "Content": a reset puts their LF
    forms back and flushes them, so that no run pays for the writes of the reset."""

    def descriptors(self):
        return json.loads(self.path("descriptors").read_text())

    def reset(self, tool):
        content = pathlib.Path(self.spec["contents"][tool])
        for folder, text in self.descriptors().items():
            (content / folder / "mod.toml").write_bytes(text.encode())
        if tool == "tarno":
            staged = self.path("staged")
            staged.unlink(missing_ok=True)
            os.link(self.spec["archive"], staged)
            self.path("manifest").unlink(missing_ok=True)
        os.sync()

    def check(self, tool):
        content = pathlib.Path(self.spec["contents"][tool])
        descriptors = self.descriptors()
        for folder, text in descriptors.items():
            expect((content / folder / "mod.toml").read_bytes() == text.replace(
                "\n", "\r\n").encode(), tool + " left " + folder + "/mod.toml not in CR LF form")
            left = set(os.listdir(content / folder)) - {"mod.toml", "data"}
            expect(not left, tool + " left " + folder + "/" + min(left, default=""))
        if tool != "tarno":
            files, _ = self.log(tool).read_text().split()
            expect(int(files) == len(descriptors), "the floor rewrote %s files, not %d" % (
                files, len(descriptors)))
            return
        self.expect_lines(["OK    : Installed " + self.path("staged").name,
                           "OK    : manifest.toml rebuilt.",
                           "OK    : No missing dependencies found."])
        check_manifest(self.path("manifest"), content, self.spec["names"])


class Dependencies(Workload):
    def reset(self, tool):
        if tool == "tarno":
            content = self.path("content")
            for entry in os.listdir(content):
                if entry in self.spec["dependencies"]:
                    shutil.rmtree(content / entry)
            self.path("manifest").unlink(missing_ok=True)
            self.reset_config()
        else:
            for key in ("downloads", "target"):
                shutil.rmtree(self.path(key), ignore_errors=True)
                self.path(key).mkdir()
        # The reference's downloads and files are not flushed; TARNO's flushes would write them.
        os.sync()

    def check(self, tool):
        dependencies = self.spec["dependencies"]
        files = json.loads(self.path("listing").read_text())
        folder = self.path("content" if tool == "tarno" else "target")
        if tool == "tarno":
            lines = self.tarno_lines()
            installed = [line for line in lines if line.startswith("OK    : Installed '")]
            expect(len(installed) == len(dependencies),
                   "TARNO installed %d dependencies, not %d" % (len(installed), len(dependencies)))
            self.expect_lines(["OK    : Installed '%s' into folder '%s'" % (d, d)
                               for d in dependencies[:1] + dependencies[-1:]]
                              + ["OK    : Dependency installation complete and manifest updated."])
            names = dict(self.spec["names"], **{d: d for d in dependencies})
            check_manifest(self.path("manifest"), folder, names)
        for dependency in dependencies:
            expected = {name[len(dependency) + 1:]: entry for name, entry in files.items()
                        if name.startswith(dependency + "/")}
            check_extracted(folder / dependency, expected, tool + " " + dependency)


class ListJson(Workload):
    def reset(self, tool):
        pass

    def check(self, tool):
        names = self.spec["names"]
        if tool == "reference":
            files, _ = self.log(tool).read_text().split()
            expect(int(files) == len(names), "the floor read %s files, not %d" % (files,
                                                                                 len(names)))
            return
        listed = json.loads(self.log(tool).read_text())
        wanted = mods_in_listing_order(self.path("content"), names)
        expect([mod["id"] for mod in listed] == wanted, "tarno list --json gave another list")


class Export(Workload):
    def reset(self, tool):
        self.path("outputs").joinpath(tool + ".zip").unlink(missing_ok=True)

    def check(self, tool):
        output = self.path("outputs") / (tool + ".zip")
        expect(output.is_file(), tool + " wrote no archive")
        files = archive_files(output)
        if tool == "tarno":
            expect(self.log(tool).read_text().strip().endswith("Exported 1 mods to "
                                                               + str(output)),
                   "TARNO did not report the export: " + self.log(tool).read_text()[-300:])
            listed = tomllib.loads(zipfile.ZipFile(output).read("tarno-pack.toml").decode())
            expect(len(listed["mods"][0]["files"]) == len(files) - 1,
                   "tarno-pack.toml does not list every file")
            del files["tarno-pack.toml"]
        expected = json.loads(self.path("listing").read_text())
        expect(files == expected, tool + "'s archive differs from the mod folder")


def load_workload(spec_path):
    spec = json.loads(pathlib.Path(spec_path).read_text())
    kinds = {"walk": Walk, "extract": Extract, "rebuild": Rebuild, "first": FirstRebuild,
             "deps": Dependencies,
             "list": ListJson, "export": Export, "record": RecordCost, "conflicts": Conflicts}
    return kinds[spec["kind"]](spec)


def prepare_step(spec_path, tool, round_name):
    """hyperfine's --prepare: check what the tool's previous run left, then reset its state."""
    workload = load_workload(spec_path)
    state = pathlib.Path(spec_path).parent
    pending = state / ("pending-" + tool)
    try:
        if pending.exists():
            workload.check(tool)
            with open(state / ("checked-" + tool), "a") as checked:
                checked.write(pending.read_text() + "\n")
        workload.reset(tool)
        pending.write_text(round_name)
    except Exception as e:  # noqa: BLE001 - any failure must stop hyperfine and be shown
        (state / "failure.txt").write_text("%s, before round %s: %s" % (tool, round_name, e))
        sys.exit(1)


# ----------------------------------------------------------------------------------------------
# Running


class BenchServer(tarno_e2e.HttpsServer):
    """The tests' local HTTPS server (with their certificate authority), made for throughput."""

    def start(self):
        self._server = tarno_e2e._Server(self, self._context())
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,),
                                        daemon=True)
        self._thread.start()
        return self


class Bench:
    def __init__(self, options):
        self.options = options
        self.exe = pathlib.Path(options.exe).resolve()
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="tarno-bench-", dir=options.tmp))
        self.server = None
        self.rows = []
        self.cpus = options.cpus

    def close(self):
        if self.server is not None:
            self.server.stop()
        if self.options.keep:
            print("kept the inputs in " + str(self.work))
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def start_server(self):
        self.server = BenchServer().start()
        self.server.route_json("/repos/tarno/releases/latest",
                               {"tag_name": "v" + tarno_version(), "assets": []})

    def environment(self, folder, extra=None):
        env = folder.environment({"TARNO_GITHUB_RELEASES_API":
                                  self.server.url("/repos/tarno/releases/latest")})
        env.update(extra or {})
        return env

    def folder(self):
        return tarno_e2e.ProgramFolder(self.exe)

    def hyperfine(self, name, workload_spec, commands, env, rounds, warmup, cwd, cpus=None,
                  tools=TOOLS):
        """One hyperfine call: warm-up rounds, then rounds of TARNO and the reference (or the
        references: tools) in turn, each run after a reset, pinned to cpus (default: the pinned
        cores); gives {tool: [result of each counted round]}."""
        state = self.work / name
        state.mkdir()
        spec_path = state / "spec.json"
        spec_path.write_text(json.dumps(workload_spec))
        round_names = ["w%d" % i for i in range(1, warmup + 1)] + [str(i) for i in
                                                                   range(1, rounds + 1)]
        exported = state / "hyperfine.json"
        prepare = " ".join(shlex.quote(part) for part in
                           (sys.executable, str(pathlib.Path(__file__).resolve()), "prepare",
                            str(spec_path))) + " {tool} {round}"
        env = dict(env, **{"BENCH_CMD_" + tool: commands[tool] for tool in tools})
        command = ["taskset", "-c", cpus or self.cpus, "hyperfine", "--style", "none", "--runs", "1",
                   "--export-json", str(exported), "--prepare", prepare,
                   "-L", "tool", ",".join(tools), "-L", "round", ",".join(round_names),
                   'eval "$BENCH_CMD_{tool}"']
        load_before = os.getloadavg()
        done = subprocess.run(command, env=env, cwd=str(cwd), capture_output=True, text=True)
        failure = state / "failure.txt"
        if done.returncode != 0 or failure.exists():
            raise SystemExit(name + ": hyperfine failed:\n" + done.stdout + done.stderr
                             + (failure.read_text() if failure.exists() else ""))
        workload = load_workload(spec_path)
        for tool in tools:  # the last run of each
            try:
                workload.check(tool)
            except CheckFailed as e:
                raise SystemExit(name + ": " + tool + ", last round: " + str(e))
        checked = {tool: (state / ("checked-" + tool)).read_text().split()
                   if (state / ("checked-" + tool)).exists() else [] for tool in tools}
        for tool in tools:
            expect(len(checked[tool]) == len(round_names) - 1, "not every run was checked")
        results = {tool: [] for tool in tools}
        for result in json.loads(exported.read_text())["results"]:
            parameters = result["parameters"]
            if not parameters["round"].startswith("w"):
                results[parameters["tool"]].append(
                    {"time": result["times"][0], "cpu": result["user"] + result["system"]})
        for tool in tools:
            expect(len(results[tool]) == rounds, "hyperfine gave %d results" % len(results[tool]))
        return results, (load_before, os.getloadavg())

    # -- workloads -----------------------------------------------------------------------------

    def walk(self):
        size = self.options.sizes["walk"]
        rng = random.Random(SEED)
        folder = self.folder()
        started = time.monotonic()
        root = folder.program_files
        last = make_walk_tree(root, rng, *size)
        (last / "ORV.exe").write_bytes(b"MZ")
        (root / "Skelder.exe").write_bytes(b"MZ")
        manifest = folder.home / "Documents" / "My Games" / "Orvandel" / "manifest.toml"
        tarno_e2e.write_file(manifest, b"")
        folder.write("program/config.toml", CONFIG_TEMPLATE)
        self.note_inputs("walk", "%d folders, %d files" % size, started)
        logs = {tool: str(self.work / ("walk-" + tool + ".log")) for tool in TOOLS}
        answers = tarno_e2e.write_file(self.work / "walk-answers", "1\n2\nq\n")
        spec = {"kind": "walk", "logs": logs, "game": str(last), "loader": str(root),
                "manifest": str(manifest), "config": str(folder.config),
                "config_bytes": CONFIG_TEMPLATE}
        commands = {"tarno": tarno_command(folder.exe, answers, logs["tarno"]),
                    "reference": "find %s -name ORV.exe -print -quit > %s" % (
                        shlex.quote(str(root)), shlex.quote(logs["reference"]))}
        results, load = self.hyperfine("walk", spec, commands, self.environment(folder),
                                       self.options.rounds, self.options.warmup, folder.work)
        self.add_row("Auto-detection walk, %s folders / %s files, %s" % (
            f"{size[0]:,}", f"{size[1]:,}", cores_text(self.cpus)), "find -quit", results, load)
        folder.remove()

    def extract(self):
        textures, small_files, folders = self.options.sizes["extract"]
        self.extract_runs("extract", "HelionFrontier", (textures, small_files, folders),
                          (self.cpus, str(cpu_list(self.cpus)[-1])))

    def many(self):
        self.extract_runs("many", "CrowdedArchive", self.options.sizes["many"], (self.cpus,))

    def extract_runs(self, name, top, shape, cpu_sets):
        """Staged installation of one archive made to shape, once pinned to each of cpu_sets."""
        textures, small_files, folders, *size_mu = shape
        rng = random.Random(SEED)
        started = time.monotonic()
        archive = self.work / (top + ".zip")
        make_mod_archive(archive, rng, top, textures, small_files, folders, *size_mu)
        listing = tarno_e2e.write_file(self.work / (name + "-listing.json"),
                                       json.dumps(archive_files(archive)))
        mib = archive.stat().st_size / (1 << 20)
        files = len(json.loads(listing.read_text()))
        # The write floor copies the archive's files from a tree extracted once, not timed.
        source = self.work / (name + "-source")
        source.mkdir()
        subprocess.run(["bsdtar", "-xf", str(archive), "-C", str(source)], check=True)
        floor = self.build_floor("write_floor", ("-lcrypto", "-lpthread"))
        self.note_inputs(name, "%.0f MiB archive, %d files" % (mib, files), started)
        tools = TOOLS + ("floor",)
        for cpus in cpu_sets:
            folder = self.folder()
            game = folder.path("game")
            folder.write("program/config.toml", game_config(game))
            target = self.work / "bsdtar-target"
            floor_target = self.work / "floor-target"
            logs = {tool: str(self.work / ("%s-%s.log" % (name, tool))) for tool in tools}
            answers = tarno_e2e.write_file(self.work / (name + "-answers"), "2\nq\n")
            spec = {"kind": "extract", "logs": logs, "archive": str(archive),
                    "listing": str(listing),
                    "staged": str(folder.program / "ModSetup" / archive.name),
                    "content": str(game / "Content"), "target": str(target),
                    "floor_target": str(floor_target)}
            (folder.program / "ModSetup").mkdir(exist_ok=True)
            commands = {"tarno": tarno_command(folder.exe, answers, logs["tarno"]),
                        "reference": "bsdtar -xf %s -C %s > %s 2>&1" % (
                            shlex.quote(str(archive)), shlex.quote(str(target)),
                            shlex.quote(logs["reference"])),
                        "floor": "%s %s %s %d %s > %s 2>&1" % (
                            shlex.quote(str(floor)), shlex.quote(str(source)),
                            shlex.quote(str(floor_target)), len(cpu_list(cpus)),
                            shlex.quote(str(archive)), shlex.quote(logs["floor"]))}
            results, load = self.hyperfine("%s-%s" % (name, len(cpu_list(cpus))), spec,
                                           commands, self.environment(folder),
                                           self.options.rounds, self.options.warmup,
                                           folder.work, cpus, tools=tools)
            title = "Staged install of a %.0f MiB archive with %s files, %s" % (
                mib, f"{files:,}", cores_text(cpus))
            self.add_row(title, "bsdtar -xf", results, load)
            self.add_row(title, "write floor (no inflate)",
                         {"tarno": results["tarno"], "reference": results["floor"]}, load)
            floor_ratio = (statistics.median(r["time"] for r in results["floor"]) /
                           statistics.median(r["time"] for r in results["reference"]))
            print("  %s: the write floor alone takes %.2f of bsdtar's time" % (title, floor_ratio),
                  flush=True)
            folder.remove()
            shutil.rmtree(target, ignore_errors=True)
            shutil.rmtree(floor_target, ignore_errors=True)
        shutil.rmtree(source, ignore_errors=True)
        archive.unlink()

    def record(self):
        if not self.options.baseline_exe:
            print("  record: skipped, no --baseline-exe (a build without the install record)")
            return
        textures, small_files, folders = self.options.sizes["extract"]
        rng = random.Random(SEED)
        started = time.monotonic()
        archive = self.work / "HelionFrontier.zip"
        make_mod_archive(archive, rng, "HelionFrontier", textures, small_files, folders)
        listing = tarno_e2e.write_file(self.work / "record-listing.json",
                                       json.dumps(archive_files(archive)))
        mib = archive.stat().st_size / (1 << 20)
        self.note_inputs("record", "%.0f MiB archive" % mib, started)
        answers = tarno_e2e.write_file(self.work / "record-answers", "2\nq\n")
        exes = {"tarno": self.exe, "reference": pathlib.Path(self.options.baseline_exe).resolve()}
        folders_of, tools, commands, env = {}, {}, {}, None
        for tool in TOOLS:
            folder = tarno_e2e.ProgramFolder(exes[tool])
            folders_of[tool] = folder
            game = folder.path("game")
            folder.write("program/config.toml", game_config(game))
            (folder.program / "ModSetup").mkdir(exist_ok=True)
            log = str(self.work / ("record-" + tool + ".log"))
            tools[tool] = {"content": str(game / "Content"), "log": log,
                           "staged": str(folder.program / "ModSetup" / archive.name)}
            commands[tool] = tarno_command(folder.exe, answers, log)
            # Each program folder has its own variables; the other's differ only in the home,
            # temporary and program folders, which the staged installation does not use.
            env = env or self.environment(folder)
        spec = {"kind": "record", "archive": str(archive), "listing": str(listing),
                "tools": tools, "logs": {tool: tools[tool]["log"] for tool in TOOLS}}
        results, load = self.hyperfine("record", spec, commands, env, self.options.rounds,
                                       self.options.warmup, folders_of["tarno"].work)
        self.add_row("Staged install of the %.0f MiB archive, with the install record" % mib,
                     "the same without it", results, load)
        for folder in folders_of.values():
            folder.remove()
        archive.unlink()

    def conflicts(self):
        installations, each, looked_up = self.options.sizes["conflicts"]
        tool = self.exe.parent / "tests" / "tarno_bench_record"
        expect(tool.is_file(), "no " + str(tool) + " (built with the tests)")
        started = time.monotonic()
        content = self.work / "conflicts-content"
        subprocess.run([str(tool), "fill", str(content), str(installations), str(each)],
                       check=True)
        rng = random.Random(SEED)
        # Four in five paths of the archive are recorded files, the others are new.
        paths = ["Mod%d/data/f%d.bin" % (rng.randrange(installations), rng.randrange(each))
                 if rng.random() < 0.8 else "New/data/f%d.bin" % i for i in range(looked_up)]
        owned = sum(1 for path in paths if not path.startswith("New/"))
        listed = tarno_e2e.write_file(self.work / "conflicts-paths.txt", "\n".join(paths) + "\n")
        queries = ["BEGIN;"] + [
            "SELECT count(*) FROM files f JOIN installations i ON i.id = f.installation "
            "WHERE f.key = '%s';" % path.lower() for path in paths] + ["COMMIT;"]
        script = tarno_e2e.write_file(self.work / "conflicts.sql", "\n".join(queries) + "\n")
        self.note_inputs("conflicts", "%s recorded files, %s looked up" % (
            f"{installations * each:,}", f"{looked_up:,}"), started)
        logs = {name: str(self.work / ("conflicts-" + name + ".log")) for name in TOOLS}
        database = content / ".tarno" / "installed.db"
        # The shell prints one count per look-up; their sum is what TARNO's tool prints.
        commands = {"tarno": "%s look-up %s %s > %s" % (
            shlex.quote(str(tool)), shlex.quote(str(content)), shlex.quote(str(listed)),
            shlex.quote(logs["tarno"])),
            "reference": "sqlite3 -batch %s < %s | awk '{ n += $1 } END { print n }' > %s" % (
                shlex.quote(str(database)), shlex.quote(str(script)),
                shlex.quote(logs["reference"]))}
        spec = {"kind": "conflicts", "logs": logs, "owned": owned}
        results, load = self.hyperfine("conflicts", spec, commands, dict(os.environ),
                                       self.options.rounds, self.options.warmup, self.work)
        self.add_row("Conflict check of %s paths against a record of %s files" % (
            f"{looked_up:,}", f"{installations * each:,}"), "sqlite3 shell", results, load)
        shutil.rmtree(content, ignore_errors=True)

    def game_of_mods(self, count):
        """A program folder whose config names a game of count mods and the core folder, made
        from the seed: gives the folder, the game, its "Content", the mods' names and when the
        making began."""
        started = time.monotonic()
        folder = self.folder()
        game = folder.path("game")
        content = game / "Content"
        names = make_mods(content, random.Random(SEED), count)
        folder.write("program/config.toml", game_config(game))
        return folder, game, content, names, started

    def rebuild(self):
        count = self.options.sizes["rebuild"]
        folder, game, content, names, started = self.game_of_mods(count)
        first = next(name for name in names if name != "core")
        descriptor = (content / first / "mod.toml").read_bytes()
        archive = write_refresh_archive(self.work / "Refresh.zip", first, descriptor)
        (folder.program / "ModSetup").mkdir(exist_ok=True)
        self.note_inputs("rebuild", "%d mods and the core folder" % count, started)
        floor = self.build_floor()
        logs = {tool: str(self.work / ("rebuild-" + tool + ".log")) for tool in TOOLS}
        answers = tarno_e2e.write_file(self.work / "rebuild-answers", "2\nq\n")
        spec = {"kind": "rebuild", "logs": logs, "archive": str(archive), "names": names,
                "staged": str(folder.program / "ModSetup" / archive.name),
                "content": str(content), "manifest": str(game / "manifest.toml"),
                "sample": [first + "/mod.toml", descriptor.decode()]}
        commands = {"tarno": tarno_command(folder.exe, answers, logs["tarno"]),
                    "reference": "%s %s mod.toml 2 > %s" % (
                        shlex.quote(str(floor)), shlex.quote(str(content)),
                        shlex.quote(logs["reference"]))}
        results, load = self.hyperfine("rebuild", spec, commands, self.environment(folder),
                                       self.options.rounds, self.options.warmup, folder.work)
        self.add_row("Manifest rebuild, %s mods, nothing to rewrite" % f"{count:,}",
                     "read floor, twice", results, load)
        folder.remove()

    def first(self):
        """The rebuild of `rebuild` with every descriptor (the core folder's too) stored with LF
        line ends, as after mods were installed by hand, so that each is rewritten. Against the
        rewrite floor, each floor on a copy of "Content" of its own: one flushing every file and
        its folder, one flushing the files only."""
        count = self.options.sizes["rebuild"]
        folder, game, content, names, started = self.game_of_mods(count)
        inputs = self.work / "first-inputs"
        inputs.mkdir()
        lf = {name: (content / name / "mod.toml").read_bytes().replace(b"\r\n", b"\n").decode()
              for name in names}
        descriptors = tarno_e2e.write_file(inputs / "descriptors.json", json.dumps(lf))
        first = next(name for name in names if name != "core")
        archive = write_refresh_archive(inputs / "Refresh.zip", first, lf[first].encode())
        tools = ("tarno", "reference", "reference_file")
        contents = {"tarno": str(content)}
        for tool in tools[1:]:
            contents[tool] = str(self.work / ("first-" + tool) / "Content")
            shutil.copytree(content, contents[tool])
        (folder.program / "ModSetup").mkdir(exist_ok=True)
        self.note_inputs("first", "%d mods and the core folder, three copies" % count, started)
        floor = self.build_floor("rewrite_floor")
        logs = {tool: str(self.work / ("first-" + tool + ".log")) for tool in tools}
        answers = tarno_e2e.write_file(self.work / "first-answers", "2\nq\n")
        spec = {"kind": "first", "logs": logs, "archive": str(archive), "names": names,
                "staged": str(folder.program / "ModSetup" / archive.name),
                "contents": contents, "manifest": str(game / "manifest.toml"),
                "descriptors": str(descriptors)}
        commands = {"tarno": tarno_command(folder.exe, answers, logs["tarno"])}
        for tool, mode in zip(tools[1:], ("folder", "file")):
            commands[tool] = "%s %s mod.toml %s > %s" % (
                shlex.quote(str(floor)), shlex.quote(contents[tool]), mode,
                shlex.quote(logs[tool]))
        results, load = self.hyperfine("first", spec, commands, self.environment(folder),
                                       self.options.rounds, self.options.warmup, folder.work,
                                       tools=tools)
        title = "Manifest rebuild, %s mods, every descriptor rewritten" % f"{count:,}"
        self.add_row(title, "rewrite floor (fsync of file and folder)",
                     {"tarno": results["tarno"], "reference": results["reference"]}, load)
        self.add_row(title, "rewrite floor (fsync of file only)",
                     {"tarno": results["tarno"], "reference": results["reference_file"]}, load)
        folder.remove()
        for tool in tools[1:]:
            shutil.rmtree(pathlib.Path(contents[tool]).parent, ignore_errors=True)
        shutil.rmtree(inputs, ignore_errors=True)

    def list(self):
        count = self.options.sizes["rebuild"]
        folder, game, content, names, started = self.game_of_mods(count)
        # The manifest of a rebuild: the mods in listing order, every one enabled.
        tarno_e2e.write_file(game / "manifest.toml", "mods = [\n" + "".join(
            '    { id = "%s", enabled = true },\n' % name
            for name in mods_in_listing_order(content, names)) + "]\n")
        self.note_inputs("list", "%d mods and the core folder" % count, started)
        floor = self.build_floor()
        logs = {tool: str(self.work / ("list-" + tool + ".log")) for tool in TOOLS}
        spec = {"kind": "list", "logs": logs, "names": names, "content": str(content)}
        commands = {"tarno": "%s list --json > %s" % (shlex.quote(str(folder.exe)),
                                                      shlex.quote(logs["tarno"])),
                    "reference": "%s %s mod.toml 1 > %s" % (
                        shlex.quote(str(floor)), shlex.quote(str(content)),
                        shlex.quote(logs["reference"]))}
        results, load = self.hyperfine("list", spec, commands, self.environment(folder),
                                       self.options.rounds, self.options.warmup, folder.work)
        self.add_row("list --json, %s mods" % f"{count:,}", "read floor, once", results, load)
        folder.remove()

    def export(self):
        textures, small_files, folders = self.options.sizes["extract"]
        rng = random.Random(SEED)
        folder = self.folder()
        started = time.monotonic()
        archive = self.work / "HelionFrontier.zip"
        make_mod_archive(archive, rng, "HelionFrontier", textures, small_files, folders)
        game = folder.path("game")
        content = game / "Content"
        with zipfile.ZipFile(archive) as mod:
            mod.extractall(content)
        listing = tarno_e2e.write_file(self.work / "export-listing.json",
                                       json.dumps(archive_files(archive)))
        archive.unlink()
        tarno_e2e.write_file(content / "core" / "mod.toml", toml_text(['name = "Orvandel Core"']))
        folder.write("program/config.toml", game_config(game))
        mib = sum(size for size, _ in json.loads(listing.read_text()).values()) / (1 << 20)
        self.note_inputs("export", "%.0f MiB mod folder" % mib, started)
        outputs = self.work / "export-outputs"
        outputs.mkdir()
        logs = {tool: str(self.work / ("export-" + tool + ".log")) for tool in TOOLS}
        spec = {"kind": "export", "logs": logs, "listing": str(listing), "outputs": str(outputs)}
        commands = {"tarno": "%s export %s > %s 2>&1" % (
                        shlex.quote(str(folder.exe)), shlex.quote(str(outputs / "tarno.zip")),
                        shlex.quote(logs["tarno"])),
                    "reference": "bsdtar -a -cf %s -C %s HelionFrontier > %s 2>&1" % (
                        shlex.quote(str(outputs / "reference.zip")), shlex.quote(str(content)),
                        shlex.quote(logs["reference"]))}
        env = dict(self.environment(folder), NO_COLOR="1")
        results, load = self.hyperfine("export", spec, commands, env, self.options.rounds,
                                       self.options.warmup, folder.work)
        self.add_row("Export of a %.0f MiB mod folder" % mib, "bsdtar -a -cf", results, load)
        folder.remove()
        shutil.rmtree(outputs, ignore_errors=True)

    def deps(self):
        sizes = self.options.sizes["deps"]
        rounds = self.options.deps_rounds
        rng = random.Random(SEED)
        started = time.monotonic()
        largest = max(sizes)
        dependencies = ["Lib%04d" % i for i in range(1, largest + 1)]
        files = {}
        for dependency in dependencies:
            entries = [(zip_info(dependency + "/"), b""),
                       (zip_info(dependency + "/mod.toml"),
                        toml_text(['name = "' + dependency + '"', 'version = "1.0.%d"'
                                   % rng.randrange(40)]))]
            for i in range(rng.randrange(2, 7)):
                entries.append((zip_info("%s/data/part%d.bin" % (dependency, i)),
                                rng.randbytes(int(rng.lognormvariate(8.5, 1.0)))))
            body = tarno_e2e.make_zip(entries)
            self.server.route("/deps/" + dependency + ".zip", body)
            files.update(archive_files(io.BytesIO(body)))
        listing = tarno_e2e.write_file(self.work / "deps-listing.json", json.dumps(files))
        self.note_inputs("deps", "%d dependency archives" % largest, started)
        for size, size_rounds in zip(sizes, rounds):
            self.deps_run(size, size_rounds, dependencies[:size], listing, rng)

    def deps_run(self, size, rounds, dependencies, listing, rng):
        folder = self.folder()
        game = folder.path("game")
        content = game / "Content"
        links = [self.server.url("/deps/" + d + ".zip") for d in dependencies]
        names = {}
        for i, (dependency, link) in enumerate(zip(dependencies, links), 1):
            mod = "Mod%04d" % i
            names[mod] = "%s %s %d" % (rng.choice(WORDS).capitalize(),
                                       rng.choice(WORDS).capitalize(), i)
            tarno_e2e.write_file(content / mod / "mod.toml",
                                 toml_text(['name = "' + names[mod] + '"', 'version = "0.3.0"']))
            tarno_e2e.write_file(content / mod / "tarno.toml", toml_text(
                ["[metadata]", 'author = "Orin Vale"', "", "[[dependencies]]",
                 'name = "' + dependency + '"', 'link = "' + link + '"']))
        config = game_config(game, links)
        folder.write("program/config.toml", config)
        downloads, target = self.work / "deps-downloads", self.work / "deps-target"
        urls = tarno_e2e.write_file(self.work / ("deps-%d-urls" % size), "".join(
            'url = "%s"\noutput = "%s/%s.zip"\n' % (link, downloads, d)
            for d, link in zip(dependencies, links)))
        logs = {tool: str(self.work / ("deps-%d-%s.log" % (size, tool))) for tool in TOOLS}
        answers = tarno_e2e.write_file(self.work / "deps-answers", "2\nq\n")
        spec = {"kind": "deps", "logs": logs, "listing": str(listing), "names": names,
                "dependencies": dependencies, "content": str(content),
                "manifest": str(game / "manifest.toml"), "config": str(folder.config),
                "config_bytes": config, "downloads": str(downloads), "target": str(target),
                "allowed_errors": ["ERROR : No .zip mods found in ModSetup folder."]}
        reference = ("curl -sS --fail --cacert %s --config %s && unzip -qo %s -d %s > %s 2>&1"
                     % (shlex.quote(str(tarno_e2e.test_ca().ca_cert)), shlex.quote(str(urls)),
                        shlex.quote(str(downloads) + "/*.zip"), shlex.quote(str(target)),
                        shlex.quote(logs["reference"])))
        commands = {"tarno": tarno_command(folder.exe, answers, logs["tarno"]),
                    "reference": reference}
        warmup = 1 if size <= 100 else 0
        results, load = self.hyperfine("deps-%d" % size, spec, commands,
                                       self.environment(folder), rounds, warmup, folder.work)
        self.add_row("Dependency run, %s mods each naming a missing dependency" % f"{size:,}",
                     "curl + unzip", results, load, per=size)
        folder.remove()
        shutil.rmtree(downloads, ignore_errors=True)
        shutil.rmtree(target, ignore_errors=True)

    def memory(self):
        size = self.options.sizes["memory"]
        rng = random.Random(SEED)
        started = time.monotonic()
        archive = self.work / "HugeTextures.zip"
        with zipfile.ZipFile(archive, "w") as out:
            out.writestr(zip_info("HugeTextures/"), b"")
            out.writestr(zip_info("HugeTextures/mod.toml"), toml_text(['name = "HugeTextures"']))
            parts = 8
            for i in range(parts):
                with out.open(zip_info("HugeTextures/textures/pack%d.bin" % i,
                                       zipfile.ZIP_STORED), "w") as entry:
                    left = size // parts
                    while left > 0:
                        chunk = min(left, 16 << 20)
                        entry.write(rng.randbytes(chunk))
                        left -= chunk
        expected = archive_files(archive)
        digest = file_sha256(archive)
        self.server.route("/huge.zip", handler=file_handler(archive))
        link = self.server.url("/huge.zip")
        self.note_inputs("memory", "%.0f MiB archive" % (archive.stat().st_size / (1 << 20)),
                         started)
        folder = self.folder()
        game = folder.path("game")
        content = game / "Content"
        tarno_e2e.write_file(content / "Needy" / "mod.toml", toml_text(['name = "Needy"']))
        tarno_e2e.write_file(content / "Needy" / "tarno.toml", toml_text(
            ["[[dependencies]]", 'name = "HugeTextures"', 'link = "' + link + '"']))
        folder.write("program/config.toml", game_config(game, [link]))
        answers = tarno_e2e.write_file(self.work / "memory-answers", "2\nq\n")
        download = self.work / "curl-download.zip"
        env = self.environment(folder)
        figures = {tool: [] for tool in TOOLS}
        load_before = os.getloadavg()
        for _ in range(self.options.memory_rounds):
            shutil.rmtree(content / "HugeTextures", ignore_errors=True)
            log = self.work / "memory-tarno.log"
            with open(answers, "rb") as stdin, open(log, "wb") as stdout:
                figures["tarno"].append(self.time_v([str(folder.exe)], stdin, stdout, env,
                                                    folder.work))
            lines = tarno_e2e.strip_ansi(log.read_text()).splitlines()
            expect("  OK    : Installed 'HugeTextures' into folder 'HugeTextures'" in lines,
                   "TARNO did not install the dependency:\n" + "\n".join(lines[-10:]))
            check_extracted(content / "HugeTextures",
                            {k[len("HugeTextures/"):]: v for k, v in expected.items()}, "TARNO")
            download.unlink(missing_ok=True)
            with open(os.devnull, "rb") as stdin, open(self.work / "memory-curl.log", "wb") as out:
                figures["reference"].append(self.time_v(
                    ["curl", "-sS", "--fail", "--cacert", str(tarno_e2e.test_ca().ca_cert),
                     "-o", str(download), link], stdin, out, env, folder.work))
            expect(file_sha256(download) == digest, "curl's download differs from the archive")
        folder.remove()
        archive.unlink()
        download.unlink(missing_ok=True)
        self.rows.append({"workload": "Peak memory, %.0f MiB dependency install"
                          % (size / (1 << 20)), "reference": "curl -o", "memory": figures,
                          "load": [load_before, os.getloadavg()]})
        print("  " + self.rows[-1]["workload"] + ": " + format_memory(figures), flush=True)

    def time_v(self, command, stdin, stdout, env, cwd):
        report = self.work / "time-v.txt"
        done = subprocess.run(["taskset", "-c", self.cpus, "/usr/bin/time", "-v", "-o", str(report),
                               *command], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                              env=env, cwd=str(cwd))
        expect(done.returncode == 0, " ".join(command) + " failed: " + done.stderr.decode())
        values = {}
        for line in report.read_text().splitlines():
            key, _, value = line.strip().rpartition(": ")
            values[key] = value
        wall = 0.0
        for part in values["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":"):
            wall = wall * 60 + float(part)
        return {"rss_mib": int(values["Maximum resident set size (kbytes)"]) / 1024, "time": wall}

    # -- helpers ---------------------------------------------------------------------------------

    def build_floor(self, name="read_floor", libraries=()):
        floor = self.work / name
        if not floor.exists():
            subprocess.run(["cc", "-O2", "-o", str(floor), str(ROOT / "bench" / (name + ".c")),
                            *libraries], check=True)
        return floor

    def note_inputs(self, name, what, started):
        print("  %-8s inputs: %s (made in %.0f s)" % (name, what, time.monotonic() - started),
              flush=True)

    def add_row(self, workload, reference, results, load, per=None):
        self.rows.append({"workload": workload, "reference": reference, "results": results,
                          "load": list(load), "per": per})
        row = self.rows[-1]
        print("  " + workload + ": " + format_ratio(row), flush=True)


def cpu_list(cpus):
    """The CPUs of a taskset list ("11,12" or "11-14") in order."""
    found = []
    for part in str(cpus).split(","):
        first, _, last = part.partition("-")
        found.extend(range(int(first), int(last or first) + 1))
    return found


def cores_text(cpus):
    count = len(cpu_list(cpus))
    return "%d core%s" % (count, "" if count == 1 else "s")


def tarno_command(exe, answers, log):
    return "%s < %s > %s 2>&1" % (shlex.quote(str(exe)), shlex.quote(str(answers)),
                                  shlex.quote(str(log)))


def write_refresh_archive(archive, folder, descriptor):
    """The archive of the rebuild workloads: one mod's folder with its descriptor alone, which
    installs that mod again unchanged; gives its path."""
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr(zip_info(folder + "/"), b"")
        out.writestr(zip_info(folder + "/mod.toml"), descriptor)
    return archive


def game_config(game, allowlist=()):
    items = ", ".join(json.dumps(link) for link in allowlist)
    return ("[paths]\nManifestPath = %s\nGamePath = %s\nModLoaderPath = \"\"\n"
            "ModLoaderVersion = \"\"\nDependencyAllowList = [%s]\n"
            % (json.dumps(str(game / "manifest.toml")), json.dumps(str(game)), items))


def make_mods(content, rng, count):
    """A game's "Content" folder: the core folder and `count` mods, each descriptor in the form
    TARNO writes it; gives {folder: mod name}."""
    names = {"core": "Orvandel Core"}
    tarno_e2e.write_file(content / "core" / "mod.toml",
                         toml_text(['name = "Orvandel Core"', 'version = "1.12.0"']))
    for i in range(1, count + 1):
        words = [rng.choice(WORDS).capitalize() for _ in range(rng.randrange(1, 4))]
        folder = "".join(words) + "_%04d" % i
        names[folder] = " ".join(words) + " " + str(i)
        lines = ['name = "' + names[folder] + '"', 'version = "%d.%d.%d"' % (
            rng.randrange(4), rng.randrange(20), rng.randrange(10)),
            'author = "' + rng.choice(WORDS).capitalize() + 'Works"']
        lines += ['description = "' + " ".join(rng.choice(WORDS) for _ in range(
            rng.randrange(4, 60))) + '"']
        if rng.random() < 0.3:
            lines += ["", "[settings]"] + ["%s = %d" % (key, rng.randrange(1000))
                                          for key in rng.sample(WORDS, rng.randrange(1, 12))]
        tarno_e2e.write_file(content / folder / "mod.toml", toml_text(lines))
        tarno_e2e.write_file(content / folder / "data" / "items.json", b"{}")
    return names


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(8 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def file_handler(path):
    def handle(request):
        request.send_response(200)
        request.send_header("Content-Type", "application/zip")
        request.send_header("Content-Length", str(os.path.getsize(path)))
        request.end_headers()
        with open(path, "rb") as f:
            shutil.copyfileobj(f, request.wfile, 1 << 20)
    return handle


def tarno_version():
    # The version is written once, in the top-level CMakeLists.txt.
    match = re.search(r"project\(tarno VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    if match is None:
        raise SystemExit("no project VERSION in CMakeLists.txt")
    return match.group(1)


# ----------------------------------------------------------------------------------------------
# Figures


def seconds(value):
    return "%.0f ms" % (value * 1000) if value < 1 else "%.2f s" % value


def spread(values, form=seconds):
    values = sorted(values)
    if len(values) == 1:
        return form(values[0]) + " (1 run)"
    return "%s [%s–%s]" % (form(statistics.median(values)), form(values[0]), form(values[-1]))


def format_ratio(row):
    results = row["results"]
    tarno = [r["time"] for r in results["tarno"]]
    reference = [r["time"] for r in results["reference"]]
    pairs = sorted(t / r for t, r in zip(tarno, reference))
    text = "TARNO %s, %s %s, ratio %.2f" % (spread(tarno), row["reference"], spread(reference),
                                           statistics.median(tarno) / statistics.median(reference))
    if len(pairs) > 1:
        text += " [%.2f–%.2f by round]" % (pairs[0], pairs[-1])
    if row["per"]:
        cpu = [r["cpu"] for r in results["tarno"]]
        text += "; TARNO CPU %s, %.1f ms per mod" % (
            spread(cpu), statistics.median(cpu) / row["per"] * 1000)
    return text


def format_memory(figures):
    rss = {tool: [f["rss_mib"] for f in figures[tool]] for tool in TOOLS}
    return "TARNO %s peak, curl -o %s peak, ratio %.1f" % (
        spread(rss["tarno"], mebibytes), spread(rss["reference"], mebibytes),
        statistics.median(rss["tarno"]) / statistics.median(rss["reference"]))


def mebibytes(value):
    return "%.0f MiB" % value


def print_table(rows, machine):
    print()
    print("Machine: " + machine)
    print()
    print("| Workload | Reference | Reference: median [range] | TARNO: median [range] | Ratio |")
    print("|---|---|---|---|---|")
    for row in rows:
        if "memory" in row:
            figures = row["memory"]
            rss = {tool: [f["rss_mib"] for f in figures[tool]] for tool in TOOLS}
            wall = {tool: [f["time"] for f in figures[tool]] for tool in TOOLS}
            print("| %s | %s | %s peak, %s | %s peak, %s | %.1f× |" % (
                row["workload"], row["reference"], spread(rss["reference"], mebibytes),
                spread(wall["reference"]), spread(rss["tarno"], mebibytes), spread(wall["tarno"]),
                statistics.median(rss["tarno"]) / statistics.median(rss["reference"])))
            continue
        results = row["results"]
        tarno = [r["time"] for r in results["tarno"]]
        reference = [r["time"] for r in results["reference"]]
        cell = spread(tarno)
        if row["per"]:
            cpu = [r["cpu"] for r in results["tarno"]]
            cell += "; CPU %s = %.1f ms per mod" % (spread(cpu),
                                                    statistics.median(cpu) / row["per"] * 1000)
        print("| %s | %s | %s | %s | %.2f× |" % (
            row["workload"], row["reference"], spread(reference), cell,
            statistics.median(tarno) / statistics.median(reference)))
    per_mod = [(row["per"],
                statistics.median(r["cpu"] for r in row["results"]["tarno"]) / row["per"])
               for row in rows if row.get("per")]
    if len(per_mod) > 1:
        smallest, base = min(per_mod)
        print()
        print("Dependency runs, CPU time per mod against that at %s mods: %s" % (
            f"{smallest:,}", ", ".join("%s mods %.2f×" % (f"{size:,}", cost / base)
                                      for size, cost in sorted(per_mod) if size != smallest)))
    print()
    print("Load average (1, 5, 15 min) before and after each workload:")
    for row in rows:
        before, after = row["load"]
        print("  %s: %s → %s" % (row["workload"], " ".join("%.1f" % v for v in before),
                                 " ".join("%.1f" % v for v in after)))


def machine_text(cpus):
    model = "unknown CPU"
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    hyperfine = subprocess.run(["hyperfine", "--version"], capture_output=True,
                               text=True).stdout.strip()
    commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    return "%s, %d cores (nproc), pinned to CPUs %s; Linux %s; %s; TARNO %s at %s" % (
        model, os.cpu_count(), cpus, platform.release(), hyperfine, tarno_version(), commit)


# ----------------------------------------------------------------------------------------------


def ensure_tools():
    missing = sorted({package for tool, package in PACKAGES.items() if shutil.which(tool) is None})
    if not missing:
        return
    print("Installing: " + " ".join(missing), flush=True)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", *missing], check=True,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def default_cpus():
    allowed = sorted(os.sched_getaffinity(0))
    return allowed[-4:] if len(allowed) >= 4 else allowed


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "prepare":
        prepare_step(*sys.argv[2:])
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", default=str(ROOT / "build" / "tarno"))
    parser.add_argument("--only",
                        default="walk,extract,many,rebuild,first,deps,memory,list,export,"
                        "record,conflicts")
    parser.add_argument("--baseline-exe", help="a build of TARNO without the install record, "
                        "for the record workload (it is skipped without one)")
    parser.add_argument("--rounds", type=int, default=10, help="counted rounds per workload")
    parser.add_argument("--warmup", type=int, default=2, help="warm-up rounds, not counted")
    parser.add_argument("--deps-sizes", default="100,500,2000")
    parser.add_argument("--deps-rounds", default="5,3,1", help="rounds for each dependency size")
    parser.add_argument("--memory-rounds", type=int, default=3)
    parser.add_argument("--memory-mib", type=int, default=1024,
                        help="the payload of the large dependency, in MiB")
    parser.add_argument("--cpus", help="the CPUs to pin to, as taskset takes them "
                        "(default: the last four this process may use)")
    parser.add_argument("--quick", action="store_true",
                        help="small inputs and two rounds: a check that everything runs")
    parser.add_argument("--tmp", default=None, help="where to make the inputs (default: $TMPDIR)")
    parser.add_argument("--keep", action="store_true", help="keep the inputs afterwards")
    options = parser.parse_args()
    textures = [size << 20 for size in (128, 112, 104, 96, 72, 56)]  # MiB, before compression
    options.sizes = {"walk": (20000, 500000), "extract": (textures, 5000, 200),
                     "many": ([], 50000, 2000, 7.9),
                     "rebuild": 5000, "deps": [int(n) for n in options.deps_sizes.split(",")],
                     "memory": options.memory_mib << 20, "conflicts": (100, 5000, 5000)}
    options.deps_rounds = [int(n) for n in options.deps_rounds.split(",")]
    if options.quick:
        options.sizes.update({"walk": (500, 5000), "extract": ([4 << 20, 2 << 20], 200, 20),
                              "many": ([], 2000, 50, 7.9),
                              "rebuild": 200, "deps": [10, 20], "memory": 32 << 20,
                              "conflicts": (10, 500, 500)})
        options.deps_rounds = [2, 2]
        options.rounds, options.warmup, options.memory_rounds = 2, 1, 1
    if len(options.deps_rounds) != len(options.sizes["deps"]):
        parser.error("--deps-rounds needs one count for each of --deps-sizes")
    ensure_tools()
    if options.tmp:
        tempfile.tempdir = options.tmp
    if not pathlib.Path(options.exe).is_file():
        subprocess.run([str(ROOT / "scripts" / "setup.sh")], check=True)
    cpus = [int(c) for c in default_cpus()] if options.cpus is None else None
    if options.cpus is None:
        options.cpus = ",".join(map(str, cpus))
        others = set(os.sched_getaffinity(0)) - set(cpus)
        if others:
            os.sched_setaffinity(0, others)  # the HTTPS server's threads keep off the pinned cores
    machine = machine_text(options.cpus)
    print("Machine: " + machine, flush=True)
    bench = Bench(options)
    try:
        bench.start_server()
        for name in options.only.split(","):
            print(name + ":", flush=True)
            getattr(bench, name)()
        print_table(bench.rows, machine)
        (bench.work / "results.json").write_text(json.dumps(bench.rows, indent=1))
    finally:
        bench.close()


if __name__ == "__main__":
    main()
