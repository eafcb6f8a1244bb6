"""scripts/check_layers.py over small source trees: which includes it refuses."""
import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"


def run_check(tmp_path, files):
    src = tmp_path / "src"
    base = {"core/notice.hpp": "", "k2_file_validation/k2.hpp": "", "k7_reporting/report.hpp": ""}
    for name, text in {**base, **files}.items():
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        (src / name).write_text(text)
    return subprocess.run([sys.executable, str(SCRIPT), str(src)], capture_output=True, text=True)


@pytest.mark.parametrize("name, text, fault", [
    ("core/json_value.cpp", '#include "k7_reporting/report.hpp"\n', "core/json_value.cpp:1: core includes"),
    ("k2_file_validation/common/row_map.cpp", '#include "k7_reporting/report.hpp"\n',
     "k2_file_validation/common/row_map.cpp:1: k2_file_validation includes"),
    ("k4_cross_ref/gtfs_jp/a.cpp", '\n  #  include <k7_reporting/report.hpp>\n', "gtfs_jp/a.cpp:2: k4_cross_ref"),
    ("k2_file_validation/stop_times/finish.cpp", '#include "../../k7_reporting/report.hpp"\n',
     "finish.cpp:1: k2_file_validation includes"),
    ("k1_parse/csv_findings.cpp", '#include "k2_file_validation/k2.hpp"\n', "k1_parse includes k2_file_validation/k2.hpp"),
    ("tools/extra.cpp", "", "tools/extra.cpp: folder is not in the layer order"),
])
def test_include_of_a_higher_layer_fails(tmp_path, name, text, fault):
    result = run_check(tmp_path, {name: text})
    assert result.returncode == 1
    assert fault in result.stderr


def test_includes_down_the_order_and_beside_pass(tmp_path):
    result = run_check(tmp_path, {
        "k7_reporting/json_writer.cpp":
            '#include "core/notice.hpp"\n#include "k2_file_validation/k2.hpp"\n#include <vector>\n',
        "k2_file_validation/common/cells.hpp": '#include "../k2.hpp"\n',
        "k2_file_validation/trips.cpp": '#include "k2_file_validation/common/cells.hpp"\n',
    })
    assert result.returncode == 0, result.stderr
