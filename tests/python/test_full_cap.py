"""A few floods of the cap tests again at the full notice cap, which the rest of the suite lowers: each runs in a
pytest of its own, since the module reads the cap once, when it is loaded."""
import os
import subprocess
import sys

import pytest

from conftest import FULL_NOTICE_CAP

HERE = os.path.dirname(os.path.abspath(__file__))

# One of each road to the cap: the cross references, the checks of every stage over streamed stop_times.txt, an
# aggregate over stop_times.txt in pieces read side by side, and the verdict of a list of more groups than notices.
FULL_SIZE = [
    "test_notice_cap.py::test_findings_past_the_cap_are_counted_not_listed[k4-trips-without-stop-times]",
    "test_notice_cap_counting.py::test_findings_past_the_cap_are_counted_under_their_keys[stop-times]",
    "test_notice_cap_counting.py::test_aggregates_by_trip_past_the_cap_keep_each_trips_count_and_time_fields[pieces]",
    # More (rule, file) groups than the list holds notices: 50,010 unknown entries beside three blockers.
    "test_notice_cap.py::test_stray_entries_cannot_forge_the_verdict[test-cap]",
]


@pytest.mark.slow
@pytest.mark.parametrize("test", FULL_SIZE)
def test_at_the_full_cap(test):
    env = dict(os.environ, QUELLARD_NOTICE_CAP=str(FULL_NOTICE_CAP))
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "no:xdist",
                          os.path.join(HERE, test)], env=env, capture_output=True, text=True, cwd=HERE)
    # Exit status 0 only when the test was found and passed.
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-2000:]
