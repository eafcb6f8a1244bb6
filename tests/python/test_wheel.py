"""The wheel of `make wheel`, installed with pip into a fresh virtual environment of each CPython from 3.9 on that the
machine has, validates the sample feed there with the libraries it carries; its license, classifiers, schema and the
configuration keys are where a user looks for them, and mypy finds its types."""
import contextlib
import fcntl
import glob
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import pytest
import quellard

from test_help_and_types import ROOT, sample_feed

BUILD = pathlib.Path(quellard.__file__).resolve().parent
# What the wheel is made of: a wheel older than any of them is made again.
PACKED = [pathlib.Path(quellard.__file__).resolve(), ROOT / "src/python/quellard.pyi", ROOT / "docs/report.schema.json",
          ROOT / "pyproject.toml", ROOT / "LICENSE", ROOT / "docs/package-index.md", ROOT / "CMakeLists.txt"]


def interpreters():
    """One CPython of each minor version from 3.9 on that the machine has: this one, pyenv's, those on PATH."""
    pyenv = pathlib.Path(os.environ.get("PYENV_ROOT", pathlib.Path.home() / ".pyenv")) / "versions"
    found = {sys.version_info[:2]: sys.executable}
    for path in sorted(glob.glob(str(pyenv / "3.*" / "bin" / "python3"))):
        match = re.fullmatch(r"3\.(\d+)\.\d+", pathlib.Path(path).parents[1].name)
        if match:
            found.setdefault((3, int(match[1])), path)
    for minor in range(9, 20):
        if path := shutil.which(f"python3.{minor}"):
            found.setdefault((3, minor), path)
    return sorted((f"{major}.{minor}", path) for (major, minor), path in found.items() if (major, minor) >= (3, 9))


@contextlib.contextmanager
def locked(path):
    with open(path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def fresh(wheel):
    return all(os.path.getmtime(wheel) > p.stat().st_mtime for p in PACKED)


@pytest.fixture(scope="session")
def wheel():
    """The wheel `make wheel` left in dist/ when it is newer than what it is made of; else one made once for every
    test process, from the build tree the suite imports the module from, so that it carries the module under test."""
    if not (BUILD / "CMakeCache.txt").exists():
        pytest.skip("the module was not imported from a build tree")
    out = BUILD / "wheel-test"
    with locked(BUILD / "wheel-test.lock"):
        made = sorted(glob.glob(str(ROOT / "dist" / "quellard-*.whl"))) + sorted(glob.glob(str(out / "*.whl")))
        made = [w for w in made if fresh(w)]
        if made:
            return pathlib.Path(made[-1])
        run = subprocess.run(["make", "wheel", f"BUILD={BUILD}", f"WHEEL_DIR={out}", f"PYTHON={sys.executable}"],
                             cwd=ROOT, capture_output=True, text=True)
        assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]
        [made] = glob.glob(str(out / "quellard-*.whl"))
        return pathlib.Path(made)


def test_one_wheel_serves_every_cpython_from_3_9_and_carries_its_license_schema_and_libraries(wheel):
    assert re.fullmatch(r"quellard-0\.16\.0-cp39-abi3-manylinux_2_\d+_x86_64\.whl", wheel.name), wheel.name
    with zipfile.ZipFile(wheel) as zf:
        names = zf.namelist()
        info = "quellard-0.16.0.dist-info/"
        metadata = zf.read(info + "METADATA").decode()
        assert zf.read(info + "licenses/LICENSE") == (ROOT / "LICENSE").read_bytes()
        assert zf.read("quellard.schema.json") == (ROOT / "docs/report.schema.json").read_bytes()
    assert "quellard.abi3.so" in names and "quellard.pyi" in names and "quellard-stubs/__init__.pyi" in names
    for lib in ["libicuuc", "libicudata", "libfmt", "libisal", "libdeflate"]:
        assert any(n.startswith("quellard.libs/" + lib) for n in names), lib
    for library in ["ICU", "fmt", "ISA-L", "libdeflate"]:
        assert info + f"licenses/{library}.txt" in names, library
    for line in ["Requires-Python: >=3.9", "License-Expression: MIT", "License-File: LICENSE",
                 "Classifier: Programming Language :: Python :: 3.9",
                 "Classifier: Programming Language :: Python :: 3.13", "Classifier: Typing :: Typed",
                 "Classifier: Operating System :: POSIX :: Linux", "Keywords: gtfs,"]:
        assert re.search("^" + re.escape(line), metadata, re.M), line
    # The page of the package index is its own, with no link into the source tree.
    description = metadata.split("\n\n", 1)[1]
    assert description.startswith("# quellard") and "quellard.schema.json" in description
    assert "](docs/" not in description and "](LICENSE" not in description


# Run in the virtual environment, away from the build tree: where the module, ICU and the schema come from, the
# sample feed's report, and what importlib.metadata and help() tell.
PROBE = """
import importlib.metadata, json, os, pydoc, sys, quellard
maps = open("/proc/self/maps").read().split()
icu = sorted({p for p in maps if "libicuuc" in p})
report = json.loads(quellard.validate(open(sys.argv[1], "rb").read(), 20260315))["Ok"]
meta = importlib.metadata.metadata("quellard")
schema = os.path.join(os.path.dirname(quellard.__file__), "quellard.schema.json")
print(json.dumps({"module": quellard.__file__, "icu": icu, "status": report["validation_status"],
                  "license": meta["License-Expression"], "classifiers": meta.get_all("Classifier"),
                  "files": [str(f) for f in importlib.metadata.files("quellard")],
                  "schema": open(schema).read(), "help": pydoc.render_doc(quellard.validate, renderer=pydoc.plaintext)}))
"""


@pytest.mark.parametrize("version,python", interpreters(), ids=[v for v, _ in interpreters()])
def test_the_wheel_installs_without_a_compiler_and_validates_the_sample_feed(wheel, version, python, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([python, "-m", "venv", str(venv)], check=True, capture_output=True)
    python = str(venv / "bin" / "python")
    # No index and binaries only: the wheel alone, as on a machine without compilers or network, chosen by the pip
    # of the interpreter itself.
    run = subprocess.run([python, "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-index",
                          "--find-links", str(wheel.parent), "--only-binary", ":all:", "quellard"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH", "LD_LIBRARY_PATH")}
    feed = tmp_path / "sample.zip"
    feed.write_bytes(sample_feed())
    run = subprocess.run([python, "-c", PROBE, str(feed)], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    seen = json.loads(run.stdout)
    assert seen["module"].startswith(str(venv)) and seen["status"] == "COMPLETE"
    assert seen["icu"] and all("/quellard.libs/" in p for p in seen["icu"])
    assert seen["license"] == "MIT" and f"Programming Language :: Python :: {version}" in seen["classifiers"]
    assert "quellard.schema.json" in seen["files"]
    assert seen["schema"] == (ROOT / "docs/report.schema.json").read_text()
    assert "quellard.schema.json beside the module" in seen["help"]
    for line in ["max_speed_bus_kmh (number, default 120, 60 to 200)",
                 "stop_far_from_shape_m (number, default 100, 20 to 500)"]:
        assert line in seen["help"], line

    if version == f"{sys.version_info[0]}.{sys.version_info[1]}":
        (tmp_path / "typed.py").write_text('import quellard\nquellard.validate("not bytes", "20260101")\n')
        command = [sys.executable, "-m", "mypy", "--strict", "--python-executable", python, "--cache-dir", os.devnull]
        run = subprocess.run(command + ["typed.py"], cwd=tmp_path, env=env, capture_output=True, text=True)
        assert 'Argument 1 to "validate" has incompatible type "str"' in run.stdout, run.stdout
