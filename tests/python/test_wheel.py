"""The wheel of `make wheel`, installed with pip into a fresh virtual environment, validates the sample feed there
with the libraries it carries, and mypy finds its types."""
import glob
import json
import os
import pathlib
import subprocess
import sys
import zipfile

import pytest
import quellard

from test_help_and_types import ROOT, sample_feed

BUILD = pathlib.Path(quellard.__file__).resolve().parent

# Run in the virtual environment, away from the build tree: where the module and ICU come from, and the report.
PROBE = """
import json, sys, quellard
maps = open("/proc/self/maps").read().split()
icu = sorted({p for p in maps if "libicuuc" in p})
report = json.loads(quellard.validate(open(sys.argv[1], "rb").read(), 20260315))["Ok"]
print(json.dumps({"module": quellard.__file__, "icu": icu, "status": report["validation_status"]}))
"""


@pytest.mark.skipif(not (BUILD / "CMakeCache.txt").exists(), reason="the module was not imported from a build tree")
def test_the_wheel_installs_without_a_compiler_and_validates_the_sample_feed(tmp_path):
    # The build tree the suite imports the module from: the wheel carries the module under test.
    run = subprocess.run(["make", "wheel", f"BUILD={BUILD}", f"WHEEL_DIR={tmp_path / 'dist'}",
                          f"PYTHON={sys.executable}"], cwd=ROOT, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]
    [wheel] = glob.glob(str(tmp_path / "dist" / "quellard-*.whl"))
    assert "-manylinux_" in wheel
    assert any(n.startswith("quellard.libs/libicuuc") for n in zipfile.ZipFile(wheel).namelist())

    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    # No index and no dependencies: the wheel alone, as on a machine without compilers or network.
    subprocess.run([sys.executable, "-m", "pip", "--python", python, "install", "-q", "--no-index", "--no-deps", wheel],
                   check=True, capture_output=True)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH", "LD_LIBRARY_PATH")}
    feed = tmp_path / "sample.zip"
    feed.write_bytes(sample_feed())
    run = subprocess.run([python, "-c", PROBE, str(feed)], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    seen = json.loads(run.stdout)
    assert seen["module"].startswith(str(venv)) and seen["status"] == "COMPLETE"
    assert seen["icu"] and all("/quellard.libs/" in p for p in seen["icu"])

    (tmp_path / "typed.py").write_text('import quellard\nquellard.validate("not bytes", "20260101")\n')
    command = [sys.executable, "-m", "mypy", "--strict", "--python-executable", python, "--cache-dir", os.devnull]
    run = subprocess.run(command + ["typed.py"], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert 'Argument 1 to "validate" has incompatible type "str"' in run.stdout, run.stdout
