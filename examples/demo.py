"""A first look at vantrel: fit, score, save and reload the boosting estimators on synthetic data."""

import json
import os
import tempfile
import time

import numpy as np

import vantrel


def regression_data(rows, rng):
    x = rng.normal(size=(rows, 8))
    y = 3.0 * np.sin(x[:, 0]) + x[:, 1] * x[:, 2] + 0.5 * x[:, 3] ** 2 + rng.normal(scale=0.3, size=rows)
    return x, y


def split(x, y, test_fraction=0.25):
    cut = int(len(y) * (1.0 - test_fraction))
    return x[:cut], y[:cut], x[cut:], y[cut:]


def check_reload(name, saved, reloaded):
    same = np.array_equal(np.asarray(saved), np.asarray(reloaded))
    print(f"  reloaded {name} predicts the same: {same}")
    if not same:
        raise SystemExit(f"reloaded {name} differs from the saved one")


def regressor_demo(rng, workdir):
    x, y = regression_data(20_000, rng)
    x_train, y_train, x_test, y_test = split(x, y)
    model = vantrel.VantrelRegressor(n_estimators=200, learning_rate=0.05, max_depth=4)
    start = time.perf_counter()
    model.fit_arrays(x_train, y_train)
    elapsed = time.perf_counter() - start
    predictions = model.predict_arrays(x_test)
    rmse = float(np.sqrt(np.mean((predictions - y_test) ** 2)))
    baseline = float(np.std(y_test))
    print(f"VantrelRegressor: fit {len(y_train)} rows in {elapsed:.2f}s, test RMSE {rmse:.3f} "
          f"(predicting the mean: {baseline:.3f}), backend {model.selected_backend}")
    path = os.path.join(workdir, "regressor.json")
    model.save(path)
    check_reload("regressor", predictions, vantrel.VantrelRegressor.load(path).predict_arrays(x_test))


def classifier_demo(rng, workdir):
    x, y = regression_data(20_000, rng)
    labels = (y > np.median(y)).astype(np.float64)
    x_train, y_train, x_test, y_test = split(x, labels)
    model = vantrel.VantrelClassifier(n_estimators=200)
    model.fit_arrays(x_train, y_train)
    proba_rows = model.predict_proba_arrays(x_test)
    proba = np.array(proba_rows)[:, 1]
    eps = 1e-15
    log_loss = float(-np.mean(y_test * np.log(proba + eps) + (1 - y_test) * np.log(1 - proba + eps)))
    accuracy = float(np.mean(np.array(model.predict_arrays(x_test)) == y_test))
    print(f"VantrelClassifier: test accuracy {accuracy:.3f}, log-loss {log_loss:.3f}")
    path = os.path.join(workdir, "classifier.json")
    model.save(path)
    reloaded = vantrel.VantrelClassifier.load(path)
    check_reload("classifier", proba_rows, reloaded.predict_proba_arrays(x_test))


def quantile_demo(rng, workdir):
    x, y = regression_data(1_600, rng)
    x_train, y_train, x_test, y_test = split(x, y)
    levels = [0.1, 0.5, 0.9]
    model = vantrel.QuantileRegressorSet(levels, n_estimators=60, learning_rate=0.1)
    model.fit(x_train, y_train)
    bands = model.predict_quantiles(x_test)
    coverage = float(np.mean((y_test >= bands[:, 0]) & (y_test <= bands[:, 2])))
    print(f"QuantileRegressorSet {levels}: share of test targets inside the 10%-90% band {coverage:.3f}")
    reloaded = vantrel.QuantileRegressorSet.loads(model.dumps())
    check_reload("quantile set", bands, reloaded.predict_quantiles(x_test))


def main():
    names = getattr(vantrel._native, "__all__", [])
    print(f"vantrel._native registers {len(names)} names")
    rng = np.random.default_rng(7)
    demos = [("VantrelRegressor", regressor_demo), ("VantrelClassifier", classifier_demo),
             ("QuantileRegressorSet", quantile_demo)]
    with tempfile.TemporaryDirectory() as workdir:
        for name, demo in demos:
            if hasattr(vantrel, name):
                demo(rng, workdir)
            else:
                print(f"{name}: not in this build yet")
    if hasattr(vantrel, "model_manifest_json"):
        stable = [e["key"] for e in json.loads(vantrel.model_manifest_json()) if e["tier"] == "stable"]
        print("stable model families:", ", ".join(stable))


if __name__ == "__main__":
    main()
