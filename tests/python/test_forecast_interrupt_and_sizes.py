"""The forecasting family under a hostile user: Ctrl-C stops every fit or prediction that can run for
minutes, the object keeps what it had, and sizes no machine can hold are refused before memory is
taken, with a MemoryError that says what was too large."""
import datetime
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import vantrel
from vantrel import (AutoForecastModel, AutoKalmanForecaster, ForecastFrame, OptimizedThetaForecaster,
                     PiecewiseLinearSeasonalForecaster, RollingOriginBacktester, RollingOriginSplitter,
                     SpatialPiecewiseKrigingForecaster)


def days(n):
    first = datetime.date(2000, 1, 1)
    return [(first + datetime.timedelta(days=d)).isoformat() for d in range(n)]


def panel(series, length, seed=0):
    rng = np.random.default_rng(seed)
    stamps = days(length)
    values = 20 + np.sin(np.arange(length) * 2 * np.pi / 7)[None, :] + rng.normal(size=(series, length))
    return ForecastFrame([(f"s{s}", stamps[t], float(values[s, t])) for s in range(series) for t in range(length)], "D")


def interrupted(call):
    """Raises SIGINT a second into `call`, which must stop with KeyboardInterrupt (it would otherwise
    run for minutes)."""
    timer = threading.Timer(1.0, signal.raise_signal, args=(signal.SIGINT,))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()


UNFITTED = "^invalid input: .*must be fitted"


def test_ctrl_c_stops_the_automatic_model_and_its_backtest():
    frame = panel(24, 400)
    model = AutoForecastModel(lags=[1, 2, 7, 14], rolling_windows=[7, 28], n_estimators=200_000, min_samples_leaf=5)
    interrupted(lambda: model.fit(frame))
    with pytest.raises(ValueError):
        model.predict(1)
    splitter = RollingOriginSplitter(horizon=7, step=7, min_train_size=300, n_splits=4)
    interrupted(lambda: RollingOriginBacktester(splitter).run_auto_forecast(model, frame))


def test_ctrl_c_stops_the_grid_searches():
    frame = panel(200, 600)
    grid = list(np.geomspace(1e-4, 10.0, 60))
    kalman = AutoKalmanForecaster(grid, grid, grid)
    interrupted(lambda: kalman.fit(frame))
    with pytest.raises(ValueError, match=UNFITTED):
        kalman.predict(1)
    long_series = panel(16, 40_000)
    theta = OptimizedThetaForecaster(theta_grid=[2.0], alpha_grid=list(np.linspace(0.01, 0.99, 200_000)))
    interrupted(lambda: theta.fit(long_series))
    with pytest.raises(ValueError, match=UNFITTED):
        theta.predict(1)


def test_ctrl_c_stops_the_piecewise_fit_and_its_sampling_predict():
    frame = panel(160, 2000)
    wide = PiecewiseLinearSeasonalForecaster(changepoints=1200)
    interrupted(lambda: wide.fit(frame))
    with pytest.raises(ValueError, match=UNFITTED):
        wide.predict(1)
    model = PiecewiseLinearSeasonalForecaster()
    model.fit(panel(8, 200))
    before = model.predict(3).predictions()
    interrupted(lambda: model.predict(2000, prediction_interval_levels=[0.8], uncertainty_samples=2_000_000))
    assert model.predict(3).predictions() == before


def test_ctrl_c_stops_min_trace_reconciliation():
    leaves = 2000
    hierarchy = [("total", None)] + [(f"l{k}", "total") for k in range(leaves)]
    rng = np.random.default_rng(3)
    residuals = rng.normal(size=(leaves + 1, 8)).tolist()
    base = [[float(leaves)]] + [[1.0]] * leaves
    interrupted(lambda: vantrel.forecast_hierarchy_reconcile_value(hierarchy, base, "min_trace",
                                                                   residuals=residuals, backend="cpu"))


def test_ctrl_c_stops_the_spatial_kriging_fit():
    series = 160
    coordinates = [(f"s{s}", float(s % 20), float(s // 20)) for s in range(series)]
    base = PiecewiseLinearSeasonalForecaster(changepoints=1200).to_json()
    model = SpatialPiecewiseKrigingForecaster(coordinates, piecewise_config_json=base)
    frame = panel(series, 2000)
    interrupted(lambda: model.fit(frame))
    with pytest.raises(ValueError, match=UNFITTED):
        model.predict(1)


# ---- sizes ----

def test_booster_settings_of_the_multi_horizon_forecasters_are_checked():
    # A learning rate of -1 used to reach the booster, which forecast [-66, 28, 88] for a series
    # between 5 and 16.
    for cls in (vantrel.VantrelDirectForecaster, vantrel.RectifiedRecursiveForecaster):
        with pytest.raises(ValueError, match="^learning_rate must be positive and finite$"):
            cls(fit_horizon=3, learning_rate=-1.0)


REFUSED = textwrap.dedent("""
    import datetime, json, sys
    import vantrel
    from vantrel import ForecastFrame, NaiveForecaster, PiecewiseLinearSeasonalForecaster, AutoKalmanForecaster

    def status(field):
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))

    def reset_peak():
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # the peak resident size starts again from the current one

    def days(n, first=datetime.date(2024, 1, 1)):
        return [(first + datetime.timedelta(days=d)).isoformat() for d in range(n)]

    wide = PiecewiseLinearSeasonalForecaster()
    wide.fit(ForecastFrame([(f"s{s}", t, float(d % 7)) for s in range(3000) for d, t in enumerate(days(16))], "D"))
    sampled = PiecewiseLinearSeasonalForecaster(prediction_interval_levels=[0.8], uncertainty_samples=2**62)
    sampled.fit(ForecastFrame([("a", t, float(d % 7)) for d, t in enumerate(days(30))], "D"))
    hourly = NaiveForecaster()
    hourly.fit(ForecastFrame([("a", "2024-01-01 00:00", 1.0), ("a", "2024-01-01 01:00", 2.0)], "H"))
    grid = [0.5] * 100_000
    kalman = AutoKalmanForecaster(grid, grid, grid)
    small = ForecastFrame([("a", t, float(d)) for d, t in enumerate(days(30))], "D")
    calls = {
        "piecewise horizon": lambda: wide.predict(2_900_000),
        "piecewise samples": lambda: sampled.predict(3),
        "piecewise samples table": lambda: sampled.samples_json(3),
        "hourly horizon": lambda: hourly.predict(70_000_000),
        "series utility": lambda: vantrel.utility_series_forecast("naive", [1.0, 2.0, 3.0], 100_000_000),
        "kalman grid": lambda: kalman.fit(small),
    }
    out = {}
    for name, call in calls.items():
        reset_peak()
        before = status("VmRSS")
        try:
            call()
            out[name] = ["finished", "", 0]
        except BaseException as error:
            out[name] = [type(error).__name__, str(error), status("VmHWM") - before]
    json.dump(out, sys.stdout)
""")


def test_sizes_no_memory_can_hold_are_refused_before_memory_is_taken():
    env = dict(os.environ)
    done = subprocess.run([sys.executable, "-c", REFUSED], capture_output=True, text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    expected = {
        "piecewise horizon": ("MemoryError", "a forecast of 3000 series x 2900000 steps needs "),
        "piecewise samples": ("MemoryError", "the trend draws of 4611686018427387904 uncertainty samples x 2 lists x "),
        "piecewise samples table": ("MemoryError", "a samples table of 1 series x 3 steps x 4611686018427387904 samples "
                                                   "needs more than the "),
        "hourly horizon": ("ValueError", "invalid input: forecast timestamp overflow"),
        "series utility": ("ValueError", "invalid input: forecast timestamp overflow"),
        "kalman grid": ("MemoryError", "the auto Kalman grid of 100000 level variances x 100000 trend variances x "
                                       "100000 observation variances needs "),
    }
    for name, (kind, text) in expected.items():
        got_kind, got_text, grown = out[name]
        assert (got_kind, got_text[:len(text)]) == (kind, text), name
        if kind == "MemoryError":
            assert "bytes of memory this machine holds" in got_text, name
        assert grown < 100 * 2**20, (name, grown)
