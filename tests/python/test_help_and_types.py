"""What a Python user sees without reading the code: help(), the stub that mypy and editors read, and the example
README.md shows."""
import io
import os
import pathlib
import pydoc
import re
import subprocess
import sys
import zipfile

import quellard

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
STUB_DIR = ROOT / "src" / "python"
SAMPLE = ROOT / "samples" / "minimal"


def sample_feed():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        for f in sorted(SAMPLE.iterdir()):
            zf.write(f, f.name)
    return buf.getvalue()


def test_help_documents_arguments_result_errors_environment_and_threads():
    text = pydoc.render_doc(quellard.validate, renderer=pydoc.plaintext)
    for phrase in ["feed", "today", "config_json", "include_name_index", "lang", '{"Ok": report}', '{"Fatal": fatal}',
                   "TypeError", "OverflowError", "UnicodeEncodeError", "ValueError", "RuntimeError", "PanicException",
                   "QUELLARD_WORKERS", "QUELLARD_NOTICE_CAP", "GTFS_QUIET", "interpreter lock",
                   "docs/report.schema.json", "quellard.schema.json beside the module", "Configuration:"]:
        assert phrase in text, phrase
    assert "validate(feed" in pydoc.render_doc(quellard, renderer=pydoc.plaintext)
    # help() names a schema that is there, in the build tree as where the wheel installs it.
    schema = pathlib.Path(quellard.__file__).with_name("quellard.schema.json")
    assert schema.read_bytes() == (ROOT / "docs" / "report.schema.json").read_bytes()


def mypy(*args, cwd):
    env = dict(os.environ, MYPYPATH=str(STUB_DIR))
    command = [sys.executable, "-m", "mypy", "--strict", "--strict-bytes", "--cache-dir", os.devnull, *args]
    return subprocess.run(command, capture_output=True, text=True, env=env, cwd=cwd)


def test_the_stub_matches_the_module(tmp_path):
    # stubtest imports the built module and compares every name and signature with the stub's.
    env = dict(os.environ, MYPYPATH=str(STUB_DIR))
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "quellard", "--mypy-config-file", os.devnull],
                         capture_output=True, text=True, env=env, cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr


# Calls that fail at run time, each with what mypy must say of it.
MISUSES = [
    ('quellard.validate("not bytes", "20260101")', 'Argument 1 to "validate" has incompatible type "str"'),
    ('quellard.validate(b"", "20260101")', 'Argument 2 to "validate" has incompatible type "str"'),
    ('quellard.validate(bytearray(), 20260101)', 'incompatible type "bytearray"'),
    ('quellard.validate(b"", 20260101, include_name_index=1)', 'Argument "include_name_index"'),
    ('quellard.validate(b"", 20260101, lang="de")', 'Argument "lang"'),
    ('quellard.validate(b"", 20260101, config_json={})', 'Argument "config_json"'),
    ('quellard.validate(b"", 20260101, tody=1)', 'Unexpected keyword argument "tody"'),
    ('n: int = quellard.validate(b"", 20260101)', "Incompatible types in assignment"),
]


def test_mypy_accepts_the_typed_example_and_refuses_misuse(tmp_path):
    for k, (code, _) in enumerate(MISUSES):
        (tmp_path / f"misuse_{k}.py").write_text("import quellard\n" + code + "\n")
    example = HERE / "report_example.py"
    run = mypy(str(example), *sorted(str(p) for p in tmp_path.glob("misuse_*.py")), cwd=tmp_path)
    errors = re.findall(r"^(\S+?):\d+: error: (.*)$", run.stdout, re.M)
    assert not [e for e in errors if e[0].endswith("report_example.py")], run.stdout
    for k, (code, expected) in enumerate(MISUSES):
        found = [message for path, message in errors if path.endswith(f"misuse_{k}.py")]
        assert any(expected in m for m in found), (code, found)


def test_the_example_reads_the_sample_feed():
    from report_example import summary

    lines = summary(sample_feed(), 20260315)
    assert lines[:2] == ["status: COMPLETE", "publishable: True (0 blocking)"]
    assert lines[2].startswith("HIGH ") and lines[-1].startswith("ja: ")
