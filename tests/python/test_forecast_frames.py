"""ForecastFrame, ForecastResult, TimeIndex and PanelIndex: construction, reporting and JSON."""
import inspect
import json
import math

import numpy as np
import pytest

from vantrel import ForecastFrame, ForecastResult, PanelIndex, TimeIndex

DAILY = [("a", "2024-01-01", 1.0), ("a", "2024-01-02", 2.0), ("a", "2024-01-03", 3.0)]


def invalid(message):
    return "invalid input: " + message


# ---- ForecastFrame ----

def test_frame_defaults_and_reports():
    assert str(inspect.signature(ForecastFrame)) == (
        "(rows, frequency, timestamp_col=None, target_col=None, series_id_col=None, "
        "static_covariates=None, known_future_covariates=None, historical_covariates=None, "
        "row_covariates=None, sample_weights=None, sample_weight_col=None, allow_irregular=False, "
        "allow_missing_targets=False, allow_missing_covariates=False)")
    frame = ForecastFrame(
        [("b", "2024-01-02", 4.0), ("a", "2024-01-02", 2.0), ("b", "2024-01-01", 3.0), ("a", "2024-01-01", 1.0)], "d")
    assert frame.row_count() == 4
    assert frame.frequency() == "daily"
    assert frame.series_ids() == ["a", "b"]
    assert frame.rows() == [("a", "2024-01-01T00:00:00", 1.0), ("a", "2024-01-02T00:00:00", 2.0),
                            ("b", "2024-01-01T00:00:00", 3.0), ("b", "2024-01-02T00:00:00", 4.0)]
    assert frame.row_covariates() == [{}, {}, {}, {}]
    text = frame.metadata_json()
    assert text.startswith('{\n  "allow_irregular": false,\n') and not text.endswith("\n")
    assert json.loads(text) == {
        "allow_irregular": False, "allow_missing_covariates": False, "allow_missing_targets": False,
        "frequency": "daily", "historical_covariates": [], "is_panel": True,
        "known_future_covariates": [], "n_rows": 4, "series_id_col": None, "series_ids": ["a", "b"],
        "static_covariates": [], "target_col": None, "timestamp_col": None}
    assert '"historical_covariates": [],' in text


def test_frame_metadata_keeps_columns_and_roles():
    frame = ForecastFrame(DAILY, "daily", "ds", "y", "id", ["s"], ["k1", "k2"], ["h"],
                          [{"s": 1.0, "k1": 2, "h": 0.5}, {}, {"zz": 1.0, "aa": 2.0}])
    meta = json.loads(frame.metadata_json())
    assert (meta["timestamp_col"], meta["target_col"], meta["series_id_col"]) == ("ds", "y", "id")
    assert (meta["static_covariates"], meta["known_future_covariates"], meta["historical_covariates"]) == (
        ["s"], ["k1", "k2"], ["h"])
    covariates = frame.row_covariates()
    assert covariates == [{"h": 0.5, "k1": 2.0, "s": 1.0}, {}, {"aa": 2.0, "zz": 1.0}]
    assert list(covariates[0]) == ["h", "k1", "s"]


@pytest.mark.parametrize("text, name", [("H", "hourly"), ("h", "hourly"), ("hour", "hourly"), ("hourly", "hourly"),
                                        ("D", "daily"), ("day", "daily"), ("W", "weekly"), ("w", "weekly"),
                                        ("week", "weekly"), ("weekly", "weekly")])
def test_frame_frequencies(text, name):
    step = {"hourly": "2024-01-01 01:00:00", "daily": "2024-01-02", "weekly": "2024-01-08"}[name]
    frame = ForecastFrame([("a", "2024-01-01", 1.0), ("a", step, 2.0)], text)
    assert frame.frequency() == name


def test_single_series_and_sub_second_timestamps():
    frame = ForecastFrame([("", "2024-01-01T00:00:00.250Z", 1.0)], "D")
    assert frame.series_ids() == ["__single__"]
    assert frame.rows() == [("__single__", "2024-01-01T00:00:00.250", 1.0)]  # the fraction is kept
    assert json.loads(frame.metadata_json())["is_panel"] is False


def test_missing_targets_and_covariates_when_allowed():
    frame = ForecastFrame(DAILY[:2] + [("a", "2024-01-03", math.nan)], "D", row_covariates=[{"x": 1.0}, {"x": math.nan}, {}],
                          allow_missing_targets=True, allow_missing_covariates=True)
    assert math.isnan(frame.rows()[2][2])
    assert math.isnan(frame.row_covariates()[1]["x"])


def test_irregular_frames_need_the_allowance():
    rows = [("a", "2024-01-01", 1.0), ("a", "2024-01-03", 2.0)]
    with pytest.raises(ValueError, match="^invalid input: irregular forecast frequency for series a between "
                                         "2024-01-01 00:00:00 and 2024-01-03 00:00:00; expected"):
        ForecastFrame(rows, "D")
    assert ForecastFrame(rows, "D", allow_irregular=True).row_count() == 2
    assert ForecastFrame(rows, "D", allow_irregular=np.bool_(True)).row_count() == 2


def test_weighted_rows_merge_by_series_and_timestamp():
    frame = ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-01", 3.0)], "D",
                          row_covariates=[{"w": 0.0, "x": 2.0}, {"w": 0.0}], sample_weights=[1.0, 3.0],
                          sample_weight_col="w")
    assert frame.row_count() == 1
    assert frame.rows() == [("a", "2024-01-01T00:00:00", 2.5)]
    assert frame.row_covariates() == [{"w": 4.0, "x": 0.5}]
    unnamed = ForecastFrame([("a", "2024-01-01", 1.0)], "D", row_covariates=[{"x": 1.0}], sample_weights=[2.0],
                            sample_weight_col="absent")
    assert unnamed.row_covariates() == [{"x": 1.0}]


FRAME_ERRORS = [
    ({"rows": []}, ValueError, invalid("forecast frame must contain at least one row")),
    ({"rows": [("a", "junk", 1.0)], "frequency": "Daily"}, ValueError,
     invalid('unsupported forecast frequency "Daily"; expected H, D, or W')),
    ({"rows": [("a", "junk", 1.0), ("a", "worse", 1.0)]}, ValueError, invalid('forecast timestamp "junk" is not parseable')),
    ({"rows": [("a", " ", 1.0)]}, ValueError, invalid("forecast timestamp must not be empty")),
    ({"rows": [("a", "2024-01-01", 1.0), ("a", "2024-01-01", 2.0)]}, ValueError,
     invalid("duplicate forecast timestamp 2024-01-01 00:00:00 for series a")),
    ({"rows": [("a", "2024-01-01", math.nan)]}, ValueError,
     invalid("forecast targets must be finite unless allow_missing_targets is enabled")),
    ({"rows": [("a", "2024-01-01", math.inf)], "allow_missing_targets": True}, ValueError,
     invalid("forecast targets must not be infinite")),
    ({"static_covariates": ["x"], "historical_covariates": ["x"]}, ValueError,
     invalid("forecast covariate columns must belong to only one role")),
    ({"static_covariates": ["x", "x"]}, ValueError,
     invalid("static_covariates must not contain duplicate column names")),
    ({"known_future_covariates": [""]}, ValueError,
     invalid("known_future_covariates must not contain empty column names")),
    ({"sample_weights": [1.0]}, ValueError, invalid("sample_weights require row_covariates")),
    ({"row_covariates": []}, ValueError, invalid("row_covariates length must match rows length")),
    ({"row_covariates": [{}], "sample_weights": [0.0]}, ValueError,
     invalid("forecast sample weights must be positive finite values")),
    ({"row_covariates": [{}], "sample_weights": [1.0, 2.0]}, ValueError,
     invalid("forecast sample weights length must match rows length")),
    ({"row_covariates": [{"x": math.inf}]}, ValueError,
     invalid('forecast covariate "x" for series a at 2024-01-01 00:00:00 must not be infinite')),
    ({"row_covariates": [{"": 1.0}]}, ValueError, invalid("forecast covariate names must not be empty")),
    ({"rows": "abc"}, TypeError, "argument 'rows': Can't extract `str` to `Vec`"),
    ({"rows": [["a", "2024-01-01", 1.0]]}, TypeError, "argument 'rows': 'list' object cannot be converted to 'PyTuple'"),
    ({"rows": [("a", "2024-01-01")]}, ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ({"rows": [("a", "2024-01-01", "1")]}, TypeError, "argument 'rows'"),
    ({"frequency": None}, TypeError, "argument 'frequency'"),
    ({"static_covariates": "x"}, TypeError, "argument 'static_covariates': Can't extract `str` to `Vec`"),
    ({"row_covariates": [{1: 1.0}]}, TypeError, "argument 'row_covariates'"),
    ({"row_covariates": [[("x", 1.0)]]}, TypeError, "argument 'row_covariates'"),
    ({"allow_missing_targets": 1}, TypeError, "argument 'allow_missing_targets'"),
    # An unreadable timestamp is reported after every argument's conversion and check, before any
    # check of the rows' values; the first of a long input is the one reported.
    ({"rows": [("a", "junk", 1.0), ("a", "2024-01-02", "1")]}, TypeError, "argument 'rows'"),
    ({"rows": [("a", "junk", 1.0), ("a", "2024-01-02")]}, ValueError,
     "expected tuple of length 3, but got tuple of length 2"),
    ({"rows": [("a", "junk", 1.0), ("a", "2024-01-02", 1.0)], "row_covariates": [{}, {"x": "1"}]}, TypeError,
     "argument 'row_covariates'"),
    ({"rows": [("a", "junk", 1.0)], "row_covariates": [{}, {}]}, ValueError,
     invalid("row_covariates length must match rows length")),
    ({"rows": [("a", "junk", 1.0)], "row_covariates": [{}], "sample_weights": [1.0, 2.0]}, ValueError,
     invalid("forecast sample weights length must match rows length")),
    ({"rows": [("a", "junk", 1.0)], "row_covariates": [{}], "sample_weights": [0.0], "static_covariates": [""]},
     ValueError, invalid('forecast timestamp "junk" is not parseable')),
    ({"rows": [(f"s{i}", "2024-01-01", 1.0) for i in range(5000)] + [("a", " ", 1.0), ("a", "junk", math.inf)]},
     ValueError, invalid("forecast timestamp must not be empty")),
]


@pytest.mark.parametrize("changes, error, message", FRAME_ERRORS)
def test_frame_errors(changes, error, message):
    arguments = {"rows": [("a", "2024-01-01", 1.0)], "frequency": "D", **changes}
    with pytest.raises(error) as raised:
        ForecastFrame(**arguments)
    assert str(raised.value).startswith(message)


# ---- ForecastResult ----

def test_result_from_tuples_sorted_with_models():
    result = ForecastResult([("b", "2024-01-01", 1, "m", 4.0), ("a", "2024-01-02", 1, "z", 3.0),
                             ("a", "2024-01-02", 1, "m", 2.0), ("a", "2024-01-01T10:00:00+02:00", 2, "m", 1.0)])
    assert result.predictions() == [("a", "2024-01-01T08:00:00", 2, "m", 1.0), ("a", "2024-01-02T00:00:00", 1, "m", 2.0),
                                    ("a", "2024-01-02T00:00:00", 1, "z", 3.0), ("b", "2024-01-01T00:00:00", 1, "m", 4.0)]
    assert result.columns() == ["series_id", "timestamp", "horizon", "model", "prediction"]


RESULT_ERRORS = [
    ([], ValueError, invalid("forecast result must contain at least one prediction")),
    ([("a", "2024-01-01", 0, "m", 1.0)], ValueError, invalid("forecast horizon values must be positive")),
    ([("a", "2024-01-01", 1, "m", math.nan)], ValueError, invalid("forecast means must be finite")),
    ([("a", "2024-01-01", 1, "m", 1.0), ("a", "2024-01-01 00:00", 1, "m", 2.0)], ValueError,
     invalid("duplicate forecast prediction for series a, timestamp 2024-01-01 00:00:00, horizon 1, model m")),
    ([("a", "bad", 1, "m", 1.0), ("a", "worse", 1, "m", 1.0)], ValueError, invalid('forecast timestamp "bad" is not parseable')),
    ([("a", "2024-01-01", -1, "m", 1.0)], OverflowError, ""),
    ([("a", "2024-01-01", 1, "m")], ValueError, "expected tuple of length 5, but got tuple of length 4"),
    ("abc", TypeError, "argument 'predictions': Can't extract `str` to `Vec`"),
    ([("a", "2024-01-01", 1.5, "m", 1.0)], TypeError, "argument 'predictions'"),
]


@pytest.mark.parametrize("predictions, error, message", RESULT_ERRORS)
def test_result_errors(predictions, error, message):
    with pytest.raises(error) as raised:
        ForecastResult(predictions)
    assert str(raised.value).startswith(message)


def records_json(records, levels=()):
    columns = ["series_id", "timestamp", "horizon", "model", "prediction"]
    for suffix in levels:
        columns += ["prediction_lower_" + suffix, "prediction_upper_" + suffix]
    return json.dumps({"columns": columns, "records": records})


def test_result_json_round_trip_with_intervals_and_sub_seconds():
    record = {"series_id": "a", "timestamp": "2024-03-01T10:00:00.250", "horizon": 1, "model": "m",
              "prediction": 1.0, "prediction_lower_p80": 0.5, "prediction_upper_p80": 1.5,
              "prediction_lower_p95": 0.0, "prediction_upper_p95": 2.0,
              "prediction_lower_0_975": -1.0, "prediction_upper_0_975": 3.0, "base_mean": 7.0}
    result = ForecastResult.from_json(records_json([record], ("p80", "p95", "0_975")))
    assert result.columns() == ["series_id", "timestamp", "horizon", "model", "prediction",
                                "prediction_lower_p80", "prediction_upper_p80", "prediction_lower_p95",
                                "prediction_upper_p95", "prediction_lower_0_975", "prediction_upper_0_975"]
    assert result.predictions() == [("a", "2024-03-01T10:00:00.250", 1, "m", 1.0)]
    text = result.to_json()
    assert text.startswith('{\n  "columns": [\n')
    written = json.loads(text)["records"][0]
    assert written["timestamp"] == "2024-03-01T10:00:00.250"
    assert "base_mean" not in written  # details are not read back from the records form
    assert written == {key: value for key, value in record.items() if key != "base_mean"}
    again = ForecastResult.from_json(text)
    assert again.to_json() == text


def test_result_json_native_form():
    native = {"predictions": [{"series_id": "a", "timestamp": "2024-01-01T00:00:00", "horizon": 1, "model": "m",
                               "mean": 2.0}],
              "intervals": [{"series_id": "a", "timestamp": "2024-01-01T00:00:00", "horizon": 1, "model": "m",
                             "level": 0.9, "lower": 1.0, "upper": 3.0}],
              "details": []}
    result = ForecastResult.from_json(json.dumps(native))
    assert result.columns()[5:] == ["prediction_lower_p90", "prediction_upper_p90"]


BASE = {"series_id": "a", "timestamp": "2024-01-01", "horizon": 1, "model": "m", "prediction": 1.0}

RESULT_JSON_ERRORS = [
    ({**BASE, "prediction_lower_p150": 0.0, "prediction_upper_p150": 2.0},
     invalid("forecast JSON interval suffix p150 must encode a level in (0, 1)")),
    ({**BASE, "prediction_lower_abc": 0.0, "prediction_upper_abc": 2.0}, invalid("forecast JSON interval suffix abc is invalid")),
    ({**BASE, "prediction_lower_p90": 0.0}, invalid("forecast JSON interval p90 must include both lower and upper bounds")),
    ({key: value for key, value in BASE.items() if key != "model"}, invalid("forecast JSON missing model")),
]


@pytest.mark.parametrize("record, message", RESULT_JSON_ERRORS)
def test_result_json_errors(record, message):
    with pytest.raises(ValueError) as raised:
        ForecastResult.from_json(records_json([record]))
    assert str(raised.value) == message


def test_result_json_refuses_text_that_is_not_json():
    with pytest.raises(ValueError, match="^serialization error: "):
        ForecastResult.from_json("{nope")
    with pytest.raises(TypeError, match="argument 'value'"):
        ForecastResult.from_json(b"{}")


# ---- TimeIndex and PanelIndex ----

def test_time_index():
    assert str(inspect.signature(TimeIndex)) == "(timestamps, frequency=None, timezone=None)"
    index = TimeIndex(["2024-01-01", "2024-01-01T12:00:00+02:00", "2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00"])
    assert index.len() == 4
    assert index.timestamps() == ["2024-01-01T00:00:00+00:00", "2024-01-01T10:00:00+00:00",
                                  "2024-01-01T00:00:00.500+00:00", "2024-01-01T00:00:00+00:00"]
    assert index.to_json() == ('{"timestamps":["2024-01-01T00:00:00Z","2024-01-01T10:00:00Z",'
                               '"2024-01-01T00:00:00.500Z","2024-01-01T00:00:00Z"],"frequency":null,"timezone":"UTC"}')
    labelled = TimeIndex(["2024-01-01"], "whatever", "Europe/Paris")
    again = TimeIndex.from_json(labelled.to_json())
    assert again.to_json() == labelled.to_json() == (
        '{"timestamps":["2024-01-01T00:00:00Z"],"frequency":"whatever","timezone":"Europe/Paris"}')
    assert not hasattr(index, "__len__")


def test_panel_index():
    time = TimeIndex(["2024-01-01", "2024-01-02", "2024-01-02"])
    index = PanelIndex(["a", "b", "a"], time)
    assert index.len() == 3
    assert index.to_json() == ('{"entity_ids":["a","b","a"],"time":{"timestamps":["2024-01-01T00:00:00Z",'
                               '"2024-01-02T00:00:00Z","2024-01-02T00:00:00Z"],"frequency":null,"timezone":"UTC"}}')
    assert PanelIndex.from_json(index.to_json()).to_json() == index.to_json()
    assert PanelIndex(["a"]).to_json() == '{"entity_ids":["a"],"time":null}'


INDEX_ERRORS = [
    (lambda: TimeIndex([]), ValueError, "timestamps must not be empty"),
    (lambda: TimeIndex(["2024-01-01 12"]), ValueError, "invalid timestamp 2024-01-01 12"),
    (lambda: TimeIndex("2024-01-01"), TypeError, "argument 'timestamps': Can't extract `str` to `Vec`"),
    (lambda: TimeIndex.from_json('{"timestamps":[],"timezone":"UTC"}'), ValueError, "timestamps must not be empty"),
    (lambda: TimeIndex.from_json('{"timestamps":["2024-01-01T00:00:00Z"]}'), ValueError,
     "serialization failed: missing field `timezone`"),
    (lambda: TimeIndex.from_json("nope"), ValueError, "serialization failed: "),
    (lambda: PanelIndex(["a", ""]), ValueError, "entity ids must be non-empty"),
    (lambda: PanelIndex([]), ValueError, "entity ids must be non-empty"),
    (lambda: PanelIndex(["a", "b"], TimeIndex(["2024-01-01"])), ValueError, "time length must match entity ids"),
    (lambda: PanelIndex(["a"], "2024-01-01"), TypeError, "argument 'time': 'str' object cannot be converted to 'TimeIndex'"),
    (lambda: PanelIndex.from_json('{"entity_ids":["a","b"],"time":{"timestamps":["2024-01-01T00:00:00Z"],'
                                  '"timezone":"UTC"}}'), ValueError, "time length must match entity ids"),
    (lambda: PanelIndex.from_json("{}"), ValueError, "serialization failed: missing field `entity_ids`"),
]


@pytest.mark.parametrize("call, error, message", INDEX_ERRORS)
def test_index_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(message)



# ---- one timestamp text ----

# Text -> the written form every entry point reads it as (UTC for a text with an offset), or None when
# every entry point refuses it.
TIMESTAMP_TEXTS = [
    ("2024-03-01", "2024-03-01T00:00:00"),
    ("2024-03-01T10:00", "2024-03-01T10:00:00"),
    ("2024-03-01 10:00", "2024-03-01T10:00:00"),
    ("2024-03-01T10:00:00", "2024-03-01T10:00:00"),
    ("2024-03-01 10:00:00", "2024-03-01T10:00:00"),
    ("2024-03-01t10:00:00", "2024-03-01T10:00:00"),
    ("2024-3-1 7:05:03", "2024-03-01T07:05:03"),
    ("  2024-03-01T10:00:00 \t", "2024-03-01T10:00:00"),
    ("2024-03-01T10:00:00.5", "2024-03-01T10:00:00.500"),
    ("2024-03-01 10:00:00.250", "2024-03-01T10:00:00.250"),
    ("2024-03-01T10:00:00.000250", "2024-03-01T10:00:00.000250"),
    ("2024-03-01T10:00:00.000000007", "2024-03-01T10:00:00.000000007"),
    ("2024-03-01T10:00:00.123456789", "2024-03-01T10:00:00.123456789"),
    ("2024-03-01T10:00:00Z", "2024-03-01T10:00:00"),
    ("2024-03-01T10:00:00z", "2024-03-01T10:00:00"),
    ("2024-03-01T10:00:00.5Z", "2024-03-01T10:00:00.500"),
    ("2024-03-01T10:00:00+02:00", "2024-03-01T08:00:00"),
    ("2024-03-01T10:00:00-00:30", "2024-03-01T10:30:00"),
    ("2024-03-01T10:00:00+00:00", "2024-03-01T10:00:00"),
    ("2024-03-01T10:00Z", "2024-03-01T10:00:00"),
    ("2024-03-01 10:00:00.5+01:00", "2024-03-01T09:00:00.500"),
    ("2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00"),
    ("9999-12-31T23:59:59.999999999", "9999-12-31T23:59:59.999999999"),
    ("2024-03-01T10:00:00.1234567891", None),  # finer than the nanosecond: refused, never cut
    ("2024-03-01T10:00:00.", None),
    ("2024-03-01T10", None),
    ("2024-03-01Z", None),
    ("2024-03-01T10:00:00+2:00", None),
    ("2024-03-01T10:00:00 +02:00", None),
    ("2024-03-01T10:00:00UTC", None),
    ("2024-03-01T24:00:00", None),
    ("2023-02-29", None),
    ("2024-13-01", None),
    ("24-03-01", None),
    ("20240301", None),
    ("2024/03/01", None),
    ("+12024-03-01", None),
    ("0000-01-01T00:30:00+01:00", None),
    ("9999-12-31T23:30:00-01:00", None),
    ("next tuesday", None),
    ("", None),
    ("   ", None),
]


def read_everywhere(text):
    """The written form each entry point reads `text` as (None where it is refused)."""
    record = {"series_id": "a", "timestamp": text, "horizon": 1, "model": "m"}
    readers = [
        lambda: ForecastFrame([("a", text, 1.0)], "D").rows()[0][1],
        lambda: ForecastResult([("a", text, 1, "m", 1.0)]).predictions()[0][1],
        lambda: ForecastResult.from_json(records_json([{**record, "prediction": 1.0}])).predictions()[0][1],
        lambda: ForecastResult.from_json(json.dumps({"predictions": [{**record, "mean": 1.0}]})).predictions()[0][1],
        lambda: TimeIndex([text]).timestamps()[0].removesuffix("+00:00"),
    ]
    out = []
    for read in readers:
        try:
            out.append(read())
        except ValueError:
            out.append(None)
    return out


@pytest.mark.parametrize("text, written", TIMESTAMP_TEXTS)
def test_every_entry_point_reads_a_timestamp_text_alike(text, written):
    assert read_everywhere(text) == [written] * 5


def test_what_one_entry_point_writes_every_entry_point_reads_back():
    texts = ["2024-03-01T10:00:00", "2024-03-01T10:00:00.250", "2024-03-01T10:00:00.000001",
             "2024-03-01T10:00:00.000000001", "0001-01-01T00:00:00"]
    for text in texts:
        written = [ForecastFrame([("a", text, 1.0)], "D").rows()[0][1],
                   ForecastResult([("a", text, 1, "m", 1.0)]).predictions()[0][1],
                   json.loads(ForecastResult([("a", text, 1, "m", 1.0)]).to_json())["records"][0]["timestamp"],
                   TimeIndex([text]).timestamps()[0],
                   json.loads(TimeIndex([text]).to_json())["timestamps"][0]]
        for form in written:
            assert read_everywhere(form) == [text] * 5, form
