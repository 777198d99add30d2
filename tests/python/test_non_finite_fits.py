"""A fit whose model would hold a non-finite number fails, naming what overflowed: what fits, saves."""
import numpy as np
import pytest

import vantrel

X = np.ascontiguousarray(np.random.default_rng(0).normal(size=(120, 3)))
Y = np.ascontiguousarray(X[:, 0] * 3.0 + X[:, 1])


@pytest.mark.parametrize("options, fit, where", [
    ({}, dict(sample_weight=np.full(120, 1e308)), "`init_prediction` = NaN in the model"),
    ({"learning_rate": 1e308}, dict(y=Y * 1e10), "in the training history"),
    ({"loss": "huber", "learning_rate": 1e308}, dict(y=Y * 1e10), "overflowed"),
])
def test_overflowing_regressor_fits_are_refused(options, fit, where, tmp_path):
    model = vantrel.VantrelRegressor(n_estimators=5, min_samples_leaf=5, **options)
    y = fit.pop("y", Y)
    with pytest.raises(ValueError, match="the fit overflowed double precision") as error:
        model.fit_arrays(X, y, **fit)
    assert where in str(error.value)
    with pytest.raises(RuntimeError, match="is not fitted"):
        model.predict_arrays(X)


def test_quantile_set_refuses_an_overflowing_fit():
    qs = vantrel.QuantileRegressorSet([0.5], n_estimators=3, min_samples_leaf=5, learning_rate=1e308)
    with pytest.raises(ValueError, match="the fit overflowed double precision"):
        qs.fit(X, Y * 1e300)


def test_a_large_but_finite_fit_saves_and_loads(tmp_path):
    model = vantrel.VantrelRegressor(n_estimators=5, min_samples_leaf=5)
    model.fit_arrays(X, Y * 1e150)
    model.save(str(tmp_path / "m.json"))
    loaded = vantrel.VantrelRegressor.load(str(tmp_path / "m.json"))
    np.testing.assert_array_equal(loaded.predict_arrays(X), model.predict_arrays(X))
