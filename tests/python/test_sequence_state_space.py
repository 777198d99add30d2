"""sequence_validate_value and sequence_state_space_value: the frame summary, the four tracking
methods against a Kalman filter and smoother written out here in NumPy (on a linear reference the
extended and unscented filters are the linear filter), the written result and the refusals."""
import json

import numpy as np
import pytest

from vantrel import sequence_state_space_value as state_space
from vantrel import sequence_validate_value as validate

# signal = axis over a wide range: the measurement is the axis itself, slope 1.
LINEAR = json.dumps({"axis": [-100.0, 100.0], "signal": [-100.0, 100.0]})
CONFIG = {"initial_axis_variance": 0.5, "initial_rate_variance": 0.3, "axis_process_variance": 0.02,
          "rate_process_variance": 0.01, "signal_observation_variance": 0.2, "rate_observation_variance": 0.4,
          "sigma_point_alpha": 0.5, "sigma_point_beta": 2.0, "sigma_point_kappa": 0.0}
ROWS = [
    {"row_id": "a", "position": 0.0, "target": 0.9, "reference_axis": 0.5},
    {"row_id": "b", "position": 1.0, "target": 2.1, "auxiliary_rate": 1.2},
    {"row_id": "c", "position": 2.5, "target": 3.4},
    {"row_id": "d", "position": 3.0, "target": 4.2},
    {"row_id": "e", "position": 4.0},
    {"row_id": "f", "position": 6.0, "auxiliary_rate": 0.8},
]
SERIES = json.dumps({"series_id": "s", "rows": ROWS})


def kalman(rows, c, smooth=False):
    """Constant-rate model, state (axis, rate), the target observing the axis and the auxiliary
    rate the rate; returns per row (state, covariance, innovation, variance) and the likelihood."""
    x = np.array([rows[0]["reference_axis"], 0.0])
    p = np.diag([c["initial_axis_variance"], c["initial_rate_variance"]])
    q = np.diag([c["axis_process_variance"], c["rate_process_variance"]])
    out, predicted, filtered, loglik = [], [], [], 0.0
    for t, row in enumerate(rows):
        if t:
            f = np.array([[1.0, row["position"] - rows[t - 1]["position"]], [0.0, 1.0]])
            x, p = f @ x, f @ p @ f.T + q
        predicted.append((x, p))
        innovation = variance = None
        for key, h, noise in (("target", np.array([1.0, 0.0]), c["signal_observation_variance"]),
                              ("auxiliary_rate", np.array([0.0, 1.0]), c["rate_observation_variance"])):
            if row.get(key) is None or noise is None:
                continue
            s = h @ p @ h + noise
            k = p @ h / s
            v = row[key] - h @ x
            x, p = x + k * v, p - s * np.outer(k, k)
            if key == "target":
                innovation, variance = v, s
                loglik -= 0.5 * (v * v / s + np.log(2 * np.pi * s))
        filtered.append((x, p))
        out.append([x, p, innovation, variance])
    if smooth:
        xs, ps = filtered[-1]
        for t in range(len(rows) - 2, -1, -1):
            f = np.array([[1.0, rows[t + 1]["position"] - rows[t]["position"]], [0.0, 1.0]])
            xf, pf = filtered[t]
            xp, pp = predicted[t + 1]
            g = pf @ f.T @ np.linalg.inv(pp)
            xs, ps = xf + g @ (xs - xp), pf + g @ (ps - pp) @ g.T
            out[t][0], out[t][1] = xs, ps
    return out, loglik


def check_points(points, expected, rows):
    assert [p["row_id"] for p in points] == [r["row_id"] for r in rows]
    for point, (x, p, innovation, variance), row in zip(points, expected, rows):
        assert point["position"] == row["position"]
        assert point["observed"] == row.get("target")
        assert [point["predicted_axis"], point["predicted_rate"]] == pytest.approx(x, rel=1e-6, abs=1e-9)
        assert point["predicted_signal"] == pytest.approx(point["predicted_axis"], rel=1e-12)
        assert np.allclose(point["covariance"], p, rtol=1e-6, atol=1e-9)
        if innovation is None:
            assert point["innovation"] is None and point["innovation_variance"] is None
        else:
            assert [point["innovation"], point["innovation_variance"]] == pytest.approx([innovation, variance],
                                                                                       rel=1e-6, abs=1e-9)


@pytest.mark.parametrize("method, smooth", [("ekf", False), ("Forward_EKF", False), ("ukf", False),
                                            ("UKF_reference", False), ("rts", True), ("RTS_Smoother", True)])
def test_methods_match_the_linear_filter(method, smooth):
    text = state_space(SERIES, LINEAR, json.dumps(CONFIG), method)
    result = json.loads(text)
    assert list(result) == ["points", "log_likelihood"]
    assert list(result["points"][0]) == ["row_id", "position", "observed", "predicted_axis", "predicted_rate",
                                         "predicted_signal", "covariance", "innovation", "innovation_variance"]
    expected, loglik = kalman(ROWS, CONFIG, smooth)
    check_points(result["points"], expected, ROWS)
    assert result["log_likelihood"] == pytest.approx(loglik, rel=1e-9)


def test_continuation_and_defaults():
    config = json.dumps(CONFIG)
    ekf = json.loads(state_space(SERIES, LINEAR, config))
    text = state_space(SERIES, LINEAR, config, method="missing_target_continuation")
    assert text.endswith(',"log_likelihood":0.0}')
    assert json.loads(text)["points"] == ekf["points"][4:]
    assert state_space(SERIES, LINEAR, config, "Continuation") == text
    # None selects the default record; a record with the default values gives the same text.
    defaults = {"initial_axis_variance": 1.0, "initial_rate_variance": 1.0, "axis_process_variance": 0.001,
                "rate_process_variance": 0.001, "signal_observation_variance": 0.01, "sigma_point_alpha": 0.001,
                "sigma_point_beta": 2.0, "sigma_point_kappa": 0.0}
    assert state_space(SERIES, LINEAR) == state_space(SERIES, LINEAR, json.dumps(defaults), "ekf")
    expected, _ = kalman(ROWS, dict(defaults, rate_observation_variance=None))
    check_points(json.loads(state_space(SERIES, LINEAR))["points"], expected, ROWS)


def test_overflowing_covariance_is_written_as_null():
    config = dict(CONFIG, initial_rate_variance=1e308, rate_observation_variance=None)
    rows = [{"row_id": "a", "position": 0.0, "target": 1.0, "reference_axis": 1.0},
            {"row_id": "b", "position": 10.0}]
    text = state_space(json.dumps({"series_id": "s", "rows": rows}), LINEAR, json.dumps(config))
    covariance = json.loads(text)["points"][1]["covariance"]
    assert covariance[0] == [None, None] and covariance[1][0] is None
    assert covariance[1][1] == pytest.approx(1e308)


def test_validate_reports_every_series_in_order():
    second = {"series_id": "b", "rows": [{"row_id": "x", "position": 1.0, "target": 1.0},
                                         {"row_id": "y", "position": 2.0}, {"row_id": "z", "position": 3.0}]}
    text = validate(json.dumps({"series": [json.loads(SERIES), second]}))
    assert text == ('{"series":[{"known_prefix_rows":4,"prediction_row_ids":["e","f"],"series_id":"s"},'
                    '{"known_prefix_rows":1,"prediction_row_ids":["y","z"],"series_id":"b"}]}')


def series(rows, series_id="s"):
    return {"series_id": series_id, "rows": rows}


def row(row_id, position, target=None, **extra):
    out = {"row_id": row_id, "position": position, **extra}
    if target is not None:
        out["target"] = target
    return out


GOOD = series([row("a", 0, 1.0), row("b", 1)])
VALIDATION_ERRORS = [
    ({"series": []}, "sequence frame requires at least one series"),
    ({"series": [GOOD, GOOD]}, "duplicate sequence series_id 's'"),
    ({"series": [GOOD, series([row("a", 0, 1.0)], "t")]}, "sequence series requires at least two rows"),
    ({"series": [series([row("a", 0, 1.0), row("b", 1)], "")]}, "sequence series_id must be non-empty"),
    ({"series": [series([row("a", 0, 1.0), row("", 1)])]}, "sequence row_id must be non-empty"),
    ({"series": [series([row("a", 0, 1.0), row("a", 1)])]}, "duplicate sequence row_id 'a'"),
    ({"series": [series([row("a", 1, 1.0), row("b", 1)])]}, "sequence positions must be finite and strictly ordered"),
    ({"series": [series([row("a", 0, 1.0), row("b", 1), row("c", 2, 3.0)])]},
     "target leakage: prediction rows must not contain targets after the known prefix"),
    ({"series": [series([row("a", 0), row("b", 1)])]}, "known prefix must be nonempty"),
    ({"series": [series([row("a", 0, 1.0), row("b", 1, 2.0)])]}, "prediction suffix must be nonempty"),
]


@pytest.mark.parametrize("frame, expected", VALIDATION_ERRORS)
def test_validation_errors(frame, expected):
    with pytest.raises(ValueError) as raised:
        validate(json.dumps(frame))
    assert str(raised.value) == "invalid input: " + expected


TWO_POINTS = json.dumps({"axis": [0.0, 1.0], "signal": [0.0, 1.0]})
GOOD_TEXT = json.dumps(GOOD)
STATE_SPACE_ERRORS = [
    ((GOOD_TEXT, TWO_POINTS, None, "kalman"), 'invalid input: unknown sequence state-space method "kalman"'),
    ((GOOD_TEXT, TWO_POINTS, None, "ekf "), 'invalid input: unknown sequence state-space method "ekf "'),
    ((GOOD_TEXT, TWO_POINTS, None, 'Say "Hi"\n'), 'invalid input: unknown sequence state-space method '
                                                  '"say \\"hi\\"\\n"'),
    # Every text is read before the method is looked at.
    ((GOOD_TEXT, TWO_POINTS, "{}", "kalman"), "invalid state-space config: missing field `initial_axis_variance` at line 1 column 2"),
    ((GOOD_TEXT, TWO_POINTS, "null"), "invalid state-space config: invalid type: null, expected struct "
                                      "SequenceStateSpaceConfig at line 1 column 4"),
    (("{", "{", "{"), "invalid sequence series: EOF while parsing an object at line 1 column 1"),
    ((GOOD_TEXT, "[[0.0], [1.0]]"), "invalid input: reference signal requires matching axis/signal arrays "
                                    "with at least two points"),
    ((GOOD_TEXT, '{"axis":[1,0],"signal":[0,1]}'), "invalid input: reference axis must be strictly monotonic "
                                                   "and deduplicated"),
    ((GOOD_TEXT, TWO_POINTS, json.dumps(dict(CONFIG, signal_observation_variance=0))),
     "invalid input: signal_observation_variance must be finite and positive"),
    ((GOOD_TEXT, TWO_POINTS, json.dumps(dict(CONFIG, rate_process_variance=-1))),
     "invalid input: rate_process_variance must be finite and non-negative"),
    ((json.dumps(series([row("a", 0, 1.0)])), TWO_POINTS, None, "rts"),
     "invalid input: sequence series requires at least two rows"),
]


@pytest.mark.parametrize("args, expected", STATE_SPACE_ERRORS)
def test_state_space_errors(args, expected):
    with pytest.raises(ValueError) as raised:
        state_space(*args)
    assert str(raised.value) == expected


@pytest.mark.parametrize("call, args, name", [
    (validate, (b"{}",), "frame_json"),
    (state_space, (GOOD_TEXT, None), "reference_json"),
    (state_space, (GOOD_TEXT, TWO_POINTS, 3), "config_json"),
    (state_space, (GOOD_TEXT, TWO_POINTS, None, None), "method"),
])
def test_argument_types(call, args, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        call(*args)


def test_signatures():
    assert validate.__text_signature__ == "(frame_json)"
    assert state_space.__text_signature__ == '(series_json, reference_json, config_json=None, method="ekf")'
