"""RollingOriginSplitter and ForecastFold: settings, their checks and the folds cut from frames."""
import inspect
import json

import pytest

from vantrel import ForecastFold, ForecastFrame, RollingOriginSplitter


def daily(n, series=("a",), start=1):
    return ForecastFrame([(s, f"2024-01-{d:02d}", float(d)) for s in series for d in range(start, start + n)], "D")


def test_defaults_and_static_constructors():
    assert RollingOriginSplitter.__text_signature__ == (
        '(horizon, step=1, min_train_size=1, max_train_size=None, n_splits=None, window="expanding")')
    splitter = RollingOriginSplitter(3)
    assert (splitter.horizon, splitter.step, splitter.min_train_size, splitter.max_train_size,
            splitter.n_splits, splitter.window) == (3, 1, 1, None, None, "expanding")
    expanding = RollingOriginSplitter.expanding(2, 5)
    assert (expanding.horizon, expanding.min_train_size, expanding.step, expanding.window) == (2, 5, 1, "expanding")
    sliding = RollingOriginSplitter.sliding(horizon=2, min_train_size=4, max_train_size=6)
    assert (sliding.max_train_size, sliding.n_splits, sliding.window) == (6, None, "sliding")
    assert RollingOriginSplitter(1, 2, 3, 4, 5, "sliding").n_splits == 5


SETTING_ERRORS = [
    (lambda: RollingOriginSplitter(3, window="Sliding"), ValueError, "forecast window must be 'expanding' or 'sliding'"),
    (lambda: RollingOriginSplitter(0, window="Sliding"), ValueError, "forecast window must be 'expanding' or 'sliding'"),
    (lambda: RollingOriginSplitter(3, window="sliding"), ValueError,
     "invalid input: sliding forecast windows require max_train_size"),
    (lambda: RollingOriginSplitter(0, 0), ValueError, "invalid input: forecast horizon must be positive"),
    (lambda: RollingOriginSplitter(1, 0), ValueError, "invalid input: rolling-origin step must be positive"),
    (lambda: RollingOriginSplitter(1, 1, 0), ValueError, "invalid input: min_train_size must be positive"),
    (lambda: RollingOriginSplitter.sliding(2, 5, 4), ValueError,
     "invalid input: max_train_size must be greater than or equal to min_train_size"),
    (lambda: RollingOriginSplitter(1, n_splits=0), ValueError, "invalid input: n_splits must be positive when provided"),
    (lambda: RollingOriginSplitter(-1), OverflowError, ""),
    (lambda: RollingOriginSplitter(1.0), TypeError, "argument 'horizon'"),
    (lambda: RollingOriginSplitter(1, step=None), TypeError, "argument 'step'"),
    (lambda: RollingOriginSplitter.expanding(1), TypeError, ""),
    (lambda: RollingOriginSplitter(1).split([("a", "2024-01-01", 1.0)]), TypeError,
     "argument 'frame': 'list' object cannot be converted to 'ForecastFrame'"),
]


@pytest.mark.parametrize("call, error, message", SETTING_ERRORS)
def test_setting_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(message)


def describe(fold):
    return (fold.fold_id, fold.train_start[8:10], fold.train_end[8:10], fold.validation_start[8:10],
            fold.validation_end[8:10])


def test_folds_of_ten_timestamps():
    frame = daily(10)
    folds = RollingOriginSplitter(2, 3, 4).split(frame)
    assert [describe(f) for f in folds] == [("fold_0000", "01", "04", "05", "06"), ("fold_0001", "01", "07", "08", "09")]
    first = folds[0]
    assert isinstance(first, ForecastFold)
    assert (first.train_indices, first.validation_indices, first.horizon, first.step) == ([0, 1, 2, 3], [4, 5], 2, 3)
    assert first.train_start == "2024-01-01T00:00:00"
    assert first.to_json() == (
        '{"fold_id":"fold_0000","train_indices":[0,1,2,3],"validation_indices":[4,5],'
        '"train_start":"2024-01-01T00:00:00","train_end":"2024-01-04T00:00:00",'
        '"validation_start":"2024-01-05T00:00:00","validation_end":"2024-01-06T00:00:00","horizon":2,"step":3,'
        '"metadata":{"origin_timestamp":"2024-01-04T00:00:00","train_size":4,"validation_size":2,'
        '"train_timestamp_count":4,"validation_timestamp_count":2,"series_count":1}}')
    assert first.metadata_json() == json.dumps(json.loads(first.to_json())["metadata"], separators=(",", ":"))
    indices = first.train_indices
    indices.append(99)
    assert first.train_indices == [0, 1, 2, 3]

    bounded = RollingOriginSplitter(2, 3, 4, max_train_size=5).split(frame)
    assert [describe(f) for f in bounded] == [("fold_0000", "01", "04", "05", "06"), ("fold_0001", "03", "07", "08", "09")]
    # An expanding window with a bound cuts the same folds as a sliding one.
    assert [f.to_json() for f in RollingOriginSplitter(2, 3, 4, 5, None, "sliding").split(frame)] == [
        f.to_json() for f in bounded]
    last = RollingOriginSplitter(2, 3, 4, n_splits=1).split(frame)
    assert [describe(f) for f in last] == [("fold_0000", "01", "07", "08", "09")]


def test_panel_folds_take_every_series_at_the_validation_timestamps():
    frame = ForecastFrame([("a", f"2024-01-{d:02d}", 1.0) for d in range(1, 7)] +
                          [("b", f"2024-01-{d:02d}", 1.0) for d in range(1, 5)], "D")
    splitter = RollingOriginSplitter(2, 2, 2)
    folds = splitter.split(frame)
    assert splitter.n_splits_for_frame(frame) == len(folds) == 2
    assert (folds[0].train_indices, folds[0].validation_indices) == ([0, 1, 6, 7], [2, 3, 8, 9])
    assert json.loads(folds[0].metadata_json())["series_count"] == 2
    assert json.loads(folds[1].metadata_json())["series_count"] == 1


def test_sub_second_boundaries_keep_their_fraction():
    frame = ForecastFrame([("a", "2024-01-01T00:00:00.250Z", 1.0), ("a", "2024-01-02T00:00:00.250Z", 2.0),
                           ("a", "2024-01-03T00:00:00.250Z", 3.0)], "D")
    fold = RollingOriginSplitter(1, min_train_size=2).split(frame)[0]
    assert (fold.train_start, fold.validation_end) == ("2024-01-01T00:00:00.250", "2024-01-03T00:00:00.250")


@pytest.mark.parametrize("frame, splitter, message", [
    (daily(3), RollingOriginSplitter(3),
     "invalid input: rolling-origin split requires more than 3 distinct timestamps for horizon 3, got 3"),
    (daily(4), RollingOriginSplitter(3, min_train_size=2),
     "invalid input: rolling-origin split produced no folds: 4 timestamps cannot satisfy min_train_size 2 and horizon 3"),
])
def test_split_errors(frame, splitter, message):
    for call in (splitter.split, splitter.n_splits_for_frame):
        with pytest.raises(ValueError) as raised:
            call(frame)
        assert str(raised.value) == message


def test_folds_have_no_constructor():
    with pytest.raises(TypeError):
        ForecastFold()
    assert inspect.isclass(ForecastFold)
