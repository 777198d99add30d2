"""NaiveForecaster and SeasonalNaiveForecaster: construction, the shared fit/predict/metadata entries
of the local forecaster classes, model files and their refusals."""
import datetime
import json
import math
import os
import threading

import pytest

from vantrel import ForecastFrame, ForecastResult, NaiveForecaster, SeasonalNaiveForecaster

LEVELS_MESSAGE = "^prediction interval levels must be finite values between 0 and 1$"


def days(n):
    first = datetime.date(2024, 1, 1)
    return [(first + datetime.timedelta(days=d)).isoformat() for d in range(n)]


def panel(series):
    """A daily frame from {series id: values}."""
    return ForecastFrame([(s, t, float(v)) for s, values in series.items() for t, v in zip(days(len(values)), values)],
                         "D")


FRAME = panel({"a": [1, 2, 3, 4, 5, 6, 7], "b": [10, 20, 30, 40, 50]})


def means(result):
    out = {}
    for series_id, _, horizon, _, mean in result.predictions():
        out.setdefault(series_id, []).append(mean)
    return out


def test_signatures_and_docstrings():
    assert NaiveForecaster.__text_signature__ == "(prediction_interval_levels=None)"
    assert SeasonalNaiveForecaster.__text_signature__ == "(season_length, prediction_interval_levels=None)"
    for name, signature in (("fit", "($self, frame)"), ("predict", "($self, horizon)"),
                            ("metadata_json", "($self)"), ("save", "($self, path)"), ("load", "($cls, path)")):
        for cls in (NaiveForecaster, SeasonalNaiveForecaster):
            assert getattr(cls, name).__text_signature__ == signature
    methods = [name for name in vars(NaiveForecaster) if not name.startswith("_")]
    assert methods == ["fit", "predict", "metadata_json", "save", "load"]


@pytest.mark.parametrize("levels", [None, [], [0.8, 0.95], (0.5, 0.5, 0.1), [5e-324]])
def test_accepted_levels(levels):
    model = NaiveForecaster(levels)
    model.fit(FRAME)
    result = model.predict(2)
    # point forecasts only: the levels are dropped
    assert result.columns() == ["series_id", "timestamp", "horizon", "model", "prediction"]
    assert SeasonalNaiveForecaster(2, prediction_interval_levels=levels).metadata_json() == (
        '{"model":"seasonal_naive","season_length":2}')


@pytest.mark.parametrize("levels", [[0.0], [1.0], [0.5, 1.5], [-0.1], [math.nan], [math.inf], [2]])
def test_refused_levels(levels):
    with pytest.raises(ValueError, match=LEVELS_MESSAGE):
        NaiveForecaster(levels)
    # the levels are checked before the season length
    with pytest.raises(ValueError, match=LEVELS_MESSAGE):
        SeasonalNaiveForecaster(0, levels)


@pytest.mark.parametrize("call, error, message", [
    (lambda: NaiveForecaster("0.5"), TypeError, "^argument 'prediction_interval_levels': Can't extract `str` to `Vec`$"),
    (lambda: SeasonalNaiveForecaster(), TypeError, "season_length"),
    (lambda: SeasonalNaiveForecaster(None), TypeError, "^argument 'season_length': "),
    (lambda: SeasonalNaiveForecaster(-1), OverflowError, None),
    (lambda: SeasonalNaiveForecaster(0), ValueError, "^invalid input: season_length must be positive$"),
    (lambda: NaiveForecaster(levels=[0.5]), TypeError, "levels"),
])
def test_construction_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_naive_forecasts_the_last_value():
    model = NaiveForecaster()
    assert model.fit(FRAME) is None
    result = model.predict(3)
    assert isinstance(result, ForecastResult)
    assert result.predictions() == [
        ("a", "2024-01-08T00:00:00", 1, "naive", 7.0), ("a", "2024-01-09T00:00:00", 2, "naive", 7.0),
        ("a", "2024-01-10T00:00:00", 3, "naive", 7.0), ("b", "2024-01-06T00:00:00", 1, "naive", 50.0),
        ("b", "2024-01-07T00:00:00", 2, "naive", 50.0), ("b", "2024-01-08T00:00:00", 3, "naive", 50.0)]
    # a refit replaces the fitted state
    model.fit(panel({"c": [4, 9]}))
    assert means(model.predict(1)) == {"c": [9.0]}


def test_seasonal_naive_repeats_the_last_season():
    model = SeasonalNaiveForecaster(3)
    model.fit(FRAME)
    # a: last season 5, 6, 7; b: 30, 40, 50
    assert means(model.predict(5)) == {"a": [5.0, 6.0, 7.0, 5.0, 6.0], "b": [30.0, 40.0, 50.0, 30.0, 40.0]}
    assert {row[3] for row in model.predict(1).predictions()} == {"seasonal_naive"}
    with pytest.raises(ValueError, match=r"^invalid input: series b has 5 rows; seasonal_naive requires at least 6 "
                                         r"rows for one complete requested season$"):
        SeasonalNaiveForecaster(6).fit(FRAME)


def test_naive_drops_missing_targets():
    frame = ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02", 2.0), ("a", "2024-01-03", math.nan)], "D",
                          allow_missing_targets=True)
    model = NaiveForecaster()
    model.fit(frame)
    # the last observed value, forecast from the last row of the frame
    assert model.predict(1).predictions() == [("a", "2024-01-04T00:00:00", 1, "naive", 2.0)]
    with pytest.raises(ValueError, match="^invalid input: seasonal_naive requires observed finite targets"):
        SeasonalNaiveForecaster(1).fit(frame)


@pytest.mark.parametrize("cls, args", [(NaiveForecaster, ()), (SeasonalNaiveForecaster, (2,))])
def test_predict_refusals(cls, args):
    model = cls(*args)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        model.predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        model.predict(1)
    with pytest.raises(OverflowError):
        model.predict(-1)
    with pytest.raises(TypeError, match="^argument 'frame': "):
        model.fit([("a", "2024-01-01", 1.0)])
    with pytest.raises(TypeError):
        cls.fit(object(), FRAME)
    model.fit(FRAME)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        model.predict(0)


def test_metadata():
    assert NaiveForecaster().metadata_json() == '{"model":"naive"}'
    fitted = NaiveForecaster()
    fitted.fit(FRAME)
    assert fitted.metadata_json() == '{"model":"naive"}'
    assert SeasonalNaiveForecaster(7).metadata_json() == '{"model":"seasonal_naive","season_length":7}'


def test_save_and_load(tmp_path):
    path = tmp_path / "naive.json"
    NaiveForecaster().save(path)
    assert path.read_bytes() == b'{"fitted":null}'
    unfitted = NaiveForecaster.load(str(path))
    assert type(unfitted) is NaiveForecaster
    with pytest.raises(ValueError, match="must be fitted before predict"):
        unfitted.predict(1)

    for cls, args in ((NaiveForecaster, ()), (SeasonalNaiveForecaster, (3,))):
        model = cls(*args)
        model.fit(FRAME)
        target = tmp_path / f"{cls.__name__}.json"
        model.save(target)
        text = target.read_text()
        assert " " not in text and "\n" not in text
        loaded = cls.load(target)
        assert loaded.predict(4).predictions() == model.predict(4).predictions()
        assert loaded.metadata_json() == model.metadata_json()
        # a save over an existing file replaces it
        cls(*args).save(target)
        assert json.loads(target.read_text())["fitted"] is None
    assert list(json.loads((tmp_path / "SeasonalNaiveForecaster.json").read_text())) == ["season_length", "fitted"]


def test_missing_values_survive_the_model_file(tmp_path):
    frame = ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02", math.nan), ("a", "2024-01-03", 3.0),
                           ("b", "2024-01-01", 4.0), ("b", "2024-01-02", 6.0)], "D",
                          historical_covariates=["x"],
                          row_covariates=[{"x": math.nan}, {"x": 1.0}, {"x": 2.0}, {"x": 0.5}, {"x": math.nan}],
                          allow_missing_targets=True, allow_missing_covariates=True)
    for cls, args in ((NaiveForecaster, ()), (SeasonalNaiveForecaster, (1,))):
        model = cls(*args)
        if cls is SeasonalNaiveForecaster:
            frame_for_model = ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02", 2.0)], "D",
                                            historical_covariates=["x"], row_covariates=[{"x": math.nan}, {"x": 1.0}],
                                            allow_missing_covariates=True)
        else:
            frame_for_model = frame
        model.fit(frame_for_model)
        path = tmp_path / f"{cls.__name__}.json"
        model.save(path)
        assert "null" in path.read_text()
        assert cls.load(path).predict(2).predictions() == model.predict(2).predictions()


def test_file_refusals(tmp_path):
    missing = tmp_path / "missing.json"
    with pytest.raises(RuntimeError, match="^failed to read NaiveForecaster artifact: "):
        NaiveForecaster.load(missing)
    with pytest.raises(RuntimeError, match="^failed to read SeasonalNaiveForecaster artifact: "):
        SeasonalNaiveForecaster.load(missing)
    with pytest.raises(RuntimeError, match="^failed to write NaiveForecaster artifact: "):
        NaiveForecaster().save(tmp_path / "no-such-dir" / "model.json")
    with pytest.raises(RuntimeError, match="^failed to write SeasonalNaiveForecaster artifact: "):
        SeasonalNaiveForecaster(2).save(tmp_path)
    with pytest.raises(TypeError, match="^argument 'path': "):
        NaiveForecaster().save(3)

    naive_file = tmp_path / "naive.json"
    NaiveForecaster().save(naive_file)
    # a file of the other class lacks the season length
    with pytest.raises(ValueError, match="^failed to parse SeasonalNaiveForecaster artifact: .*season_length"):
        SeasonalNaiveForecaster.load(naive_file)


def fitted_text(cls, args):
    model = cls(*args)
    model.fit(FRAME)
    return json.loads(_saved(model))


def _saved(model):
    import tempfile
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "m.json")
        model.save(path)
        with open(path, encoding="utf-8") as handle:
            return handle.read()


def corrupt_naive(edit):
    record = fitted_text(NaiveForecaster, ())
    edit(record["fitted"])
    return record


@pytest.mark.parametrize("text", [
    "not json", "", '{"fitted":null} trailing', '{"fitted":3}', "[1]", '{"fitted":{}}',
])
def test_unreadable_naive_files(tmp_path, text):
    path = tmp_path / "bad.json"
    path.write_text(text)
    with pytest.raises(ValueError, match="^failed to parse NaiveForecaster artifact: "):
        NaiveForecaster.load(path)


def drop_anchor(state):
    state["anchor_timestamp_by_series"].pop("b")


def drop_history(state):
    state["history_by_series"].pop("a")


def reorder_history(state):
    state["history_by_series"]["a"].reverse()


def foreign_history(state):
    state["history_by_series"]["z"] = state["history_by_series"]["a"]


def short_history(state):
    state["history_by_series"]["a"].pop()


def early_anchor(state):
    state["anchor_timestamp_by_series"]["a"] = "2024-01-02T00:00:00"


def foreign_anchor(state):
    state["anchor_timestamp_by_series"]["z"] = "2024-01-02T00:00:00"


@pytest.mark.parametrize("edit", [drop_anchor, drop_history, reorder_history, foreign_history, short_history,
                                  early_anchor, foreign_anchor])
def test_inconsistent_fitted_state_is_refused(tmp_path, edit):
    path = tmp_path / "bad.json"
    path.write_text(json.dumps(corrupt_naive(edit)))
    with pytest.raises(ValueError, match="^failed to parse NaiveForecaster artifact: "):
        NaiveForecaster.load(path)


def test_stored_season_longer_than_the_history_is_refused(tmp_path):
    model = SeasonalNaiveForecaster(3)
    model.fit(FRAME)
    record = json.loads(_saved(model))
    record["season_length"] = 6
    path = tmp_path / "long.json"
    path.write_text(json.dumps(record))
    with pytest.raises(ValueError, match=r"^invalid input: series b has 5 rows; seasonal_naive requires at least 6 "
                                         r"rows for one complete requested season$"):
        SeasonalNaiveForecaster.load(path)
    record["season_length"] = 5
    path.write_text(json.dumps(record))
    assert means(SeasonalNaiveForecaster.load(path).predict(1)) == {"a": [3.0], "b": [10.0]}


@pytest.mark.parametrize("season_length", [0, -1, 1.5, "2", None])
def test_bad_stored_season_length_is_refused(tmp_path, season_length):
    path = tmp_path / "bad.json"
    path.write_text(json.dumps({"season_length": season_length, "fitted": None}))
    with pytest.raises(ValueError):
        SeasonalNaiveForecaster.load(path)


def test_fit_holds_the_object_exclusively():
    from vantrel import AutoKalmanForecaster
    values = [[math.sin(i / 5 + k) + 0.01 * i for i in range(300)] for k in range(200)]
    frame = panel({f"s{k}": v for k, v in enumerate(values)})
    model = AutoKalmanForecaster()
    done = threading.Event()

    def fitting():
        while True:
            try:
                model.fit(frame)
                break
            except RuntimeError as error:  # a call of the main thread held the object when the fit began
                assert str(error) == "Already borrowed"
        done.set()

    thread = threading.Thread(target=fitting)
    thread.start()
    seen = set()
    while not done.is_set():
        try:
            model.metadata_json()
        except RuntimeError as error:
            seen.add(str(error))
            # the fit holds the object: a second fit is refused at once too (unless it has just ended)
            try:
                model.fit(frame)
            except RuntimeError as second:
                seen.add(str(second))
    thread.join()
    assert seen == {"Already mutably borrowed", "Already borrowed"}
    assert model.predict(1).predictions()


def all_local_classes():
    import vantrel
    return [vantrel.NaiveForecaster(), vantrel.SeasonalNaiveForecaster(2), vantrel.ThetaForecaster(),
            vantrel.OptimizedThetaForecaster(), vantrel.ETSForecaster(), vantrel.ArimaForecaster(),
            vantrel.AutoARIMAForecaster(), vantrel.AutoStatsBank(1), vantrel.CrostonForecaster(),
            vantrel.SbaForecaster(), vantrel.TsbForecaster(), vantrel.KalmanForecaster(),
            vantrel.LocalLevelKalmanForecaster(), vantrel.AutoKalmanForecaster(),
            vantrel.AutoLocalLevelKalmanForecaster()]


@pytest.mark.parametrize("model", all_local_classes(), ids=lambda m: type(m).__name__)
def test_horizons_beyond_the_timestamp_range_are_refused_before_allocation(model):
    model.fit(FRAME)
    for horizon in (2 ** 31, 2 ** 64 - 1):
        with pytest.raises(ValueError, match="^invalid input: forecast horizon is too large$"):
            model.predict(horizon)
    with pytest.raises(OverflowError):
        model.predict(2 ** 64)
    # every class registers fit, predict and metadata_json first, with the shared signatures
    cls = type(model)
    assert [name for name in vars(cls) if not name.startswith("_")][:3] == ["fit", "predict", "metadata_json"]
    assert (cls.fit.__text_signature__, cls.predict.__text_signature__, cls.metadata_json.__text_signature__) == (
        "($self, frame)", "($self, horizon)", "($self)")
    with pytest.raises(TypeError):
        class Sub(cls):
            pass
