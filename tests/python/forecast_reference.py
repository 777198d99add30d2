"""Small panels, reference recursions and thread helpers shared by the forecasting, graph and neural
tests."""
import datetime
import threading
import time

import numpy as np

from vantrel import ForecastFrame, GraphTemporalFrame


def days(n):
    first = datetime.date(2024, 1, 1)
    return [(first + datetime.timedelta(days=d)).isoformat() for d in range(n)]


def panel(series, **options):
    """A daily frame from {series id: values}, every series starting on 2024-01-01."""
    return ForecastFrame([(s, t, float(v)) for s, values in series.items() for t, v in zip(days(len(values)), values)],
                         "D", **options)


def upstream_panel(times, nodes, seed, noise, level, swing, period):
    """Each node follows its upstream neighbour one step later (weight 0.7), plus normal noise, on a
    periodic swing around `level`: times x nodes."""
    rng = np.random.default_rng(seed)
    values = np.zeros((times, nodes))
    values[0] = rng.normal(size=nodes)
    for t in range(1, times):
        values[t] = 0.7 * np.roll(values[t - 1], 1) + rng.normal(scale=noise, size=nodes)
    return values + level + swing * np.sin(np.arange(times) * 2 * np.pi / period)[:, None]


def graph_frame(values, graph, horizon, **overrides):
    """An hourly graph frame of nodes s0, s1, ... over the rows of `values`; `graph` holds the CSR
    arrays (indptr, indices, data)."""
    args = dict(node_ids=[f"s{i}" for i in range(values.shape[1])], timestamps=list(range(len(values))),
                target=values, **graph, horizon=horizon, frequency="hourly")
    args.update(overrides)
    return GraphTemporalFrame.from_numpy(**args)


def croston_rate(values, alpha):
    """Croston's demand rate: smoothed size over smoothed interval, both started at the first demand."""
    first = next(i for i, y in enumerate(values) if y > 0)
    size, interval, zeros = values[first], first + 1.0, 0
    for y in values[first + 1:]:
        if y > 0:
            size += alpha * (y - size)
            interval += alpha * (zeros + 1 - interval)
            zeros = 0
        else:
            zeros += 1
    return size / interval


def tsb_rate(values, alpha, beta):
    """TSB's demand rate: smoothed size times the smoothed probability of a demand."""
    first = next(i for i, y in enumerate(values) if y > 0)
    size, probability = values[first], 0.0
    for y in values:
        if y > 0:
            size += alpha * (y - size)
            probability += beta * (1 - probability)
        else:
            probability += beta * (0 - probability)
    return size * probability


def run_in_thread(call):
    outcome = {}

    def target():
        try:
            outcome["value"] = call()
        except BaseException as error:  # noqa: BLE001 - the panic exception is a BaseException
            outcome["error"] = error

    thread = threading.Thread(target=target)
    thread.start()
    thread.join()
    return outcome


def ticks_during(call):
    """How often another Python thread got to run while `call` ran on this one."""
    done = threading.Event()
    ticks = []

    def count():
        while not done.is_set():
            ticks.append(time.perf_counter())

    counter = threading.Thread(target=count)
    counter.start()
    try:
        start = time.perf_counter()
        call()
        end = time.perf_counter()
    finally:
        done.set()
        counter.join()
    return sum(1 for t in ticks if start < t < end)


def borrow_errors_during_fit(fit, probe, calls):
    """Runs `fit` in another thread, waits until `probe` is refused, then makes `calls`: the texts of
    the RuntimeErrors met, and whether the fit was still running after the last call."""
    def run():
        # A brief shared call of this thread may hold the model at the moment the fit asks for it.
        while True:
            try:
                return fit()
            except RuntimeError:
                pass

    worker = threading.Thread(target=run)
    worker.start()
    seen = []
    while worker.is_alive() and not seen:
        try:
            probe()
        except RuntimeError as error:
            seen.append(str(error))
    for call in calls:
        try:
            call()
        except RuntimeError as error:
            seen.append(str(error))
    fitting = worker.is_alive()
    worker.join()
    return seen, fitting


def conflicts_while_fitting(fit, shared, exclusive):
    """Runs `fit` in another thread and, while it holds the object, makes a `shared` call and then an
    `exclusive` one: both must fail at once with the borrow errors, and the fit must succeed."""
    done, outcome, seen = threading.Event(), {}, {}

    def run():
        try:
            fit()
        except BaseException as error:  # noqa: BLE001
            outcome["error"] = error
        done.set()

    thread = threading.Thread(target=run)
    thread.start()
    deadline = time.monotonic() + 60
    # The exclusive call is tried only once the fit holds the object, so it never wins the race.
    while not done.is_set() and time.monotonic() < deadline and len(seen) < 2:
        for name, call in (("shared", shared), ("exclusive", exclusive)):
            if name == "exclusive" and "shared" not in seen:
                continue
            try:
                call()
            except RuntimeError as error:
                seen[name] = str(error)
        time.sleep(0.001)
    thread.join()
    assert "error" not in outcome
    assert seen == {"shared": "Already mutably borrowed", "exclusive": "Already borrowed"}
