"""The forecasting benchmark's smoke run: vantrel's rows only (no peers needed), on small synthetic panels.

Every local forecaster the module holds must fit the panels it is given and forecast finite values of a
sensible accuracy; a class not in the module yet is reported as not available."""
import json
import math
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Models whose accuracy on the seasonal synthetic panel must stay within reach of the seasonal-naive
# forecast (MASE scaled by the in-sample seasonal-naive error: noise alone gives about 1).
BOUNDED = 3.0
# A fixed-order ARIMA refuses the whole panel when one series' fitted AR part is not stationary.
REFUSALS = {"arima(1,1,1)": "has a non-stationary AR polynomial"}


def test_quick_run_without_peers(tmp_path):
    out = tmp_path / "records.json"
    done = subprocess.run([sys.executable, os.path.join(ROOT, "bench", "forecast_bench.py"), "--quick", "--no-peers",
                           "--threads", "all", "--json", str(out)], capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "== synthetic monthly 300" in done.stdout and "== intermittent 100" in done.stdout
    records = json.loads(out.read_text())
    assert records and all(r["model"].startswith("vantrel ") for r in records)
    for r in records:
        refused = r["status"].startswith("failed") and REFUSALS.get(r["family"], "\0") in r["status"]
        assert r["status"] in ("ok", "not available") or refused, r
        if r["status"] == "ok":
            assert math.isfinite(r["mase"]) and math.isfinite(r["smape"]) and r["seconds"] >= 0, r
            if r["dataset"].startswith("synthetic"):
                assert r["mase"] < BOUNDED, r
    available = {r["family"] for r in records if r["status"] == "ok"}
    assert {"auto forecast (boosted)", "lag forecaster (boosted)"} <= available
