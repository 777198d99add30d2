"""The reference-path functions on tiny models decoded here by enumerating every path: the best path
and its cost, and the posterior-mean axis per row; the written result and the refusals."""
import itertools
import json

import numpy as np
import pytest

from vantrel import sequence_reference_path_posterior_mean_value as posterior_mean
from vantrel import sequence_reference_path_viterbi_value as viterbi

AXIS = [0.0, 1.0, 2.5]
SIGNAL = [1.0, 3.0, 2.0]
REFERENCE = json.dumps({"axis": AXIS, "signal": SIGNAL})
TARGETS = [1.2, 2.6, 2.9, None, None]
SERIES = json.dumps({"series_id": "s", "rows": [
    {"row_id": f"r{t}", "position": float(t), "target": target} for t, target in enumerate(TARGETS)]})


def config(**changes):
    c = {"emission_scale": 0.7, "student_t_df": 3.0, "transition_penalty": 0.4, "smoothness_penalty": 0.0,
         "start_axis": None, "start_penalty": 0.0}
    c.update(changes)
    return c


def path_cost(path, c):
    """Student-t emission, squared steps, squared second differences and the start term."""
    axis = np.array(AXIS)[list(path)]
    cost = 0.0
    if c["start_axis"] is not None:
        cost += c["start_penalty"] * (axis[0] - c["start_axis"]) ** 2
    for t, k in enumerate(path):
        if TARGETS[t] is not None:
            z = (TARGETS[t] - SIGNAL[k]) / c["emission_scale"]
            cost += (c["student_t_df"] + 1) / 2 * np.log1p(z * z / c["student_t_df"])
    steps = np.diff(axis)
    cost += c["transition_penalty"] * np.sum(steps ** 2)
    cost += c["smoothness_penalty"] * np.sum(np.diff(steps) ** 2)
    return cost


def all_paths():
    return list(itertools.product(range(len(AXIS)), repeat=len(TARGETS)))


CONFIGS = [config(), config(transition_penalty=0.0), config(transition_penalty=3.0),
           config(start_axis=2.5, start_penalty=5.0), config(emission_scale=0.2, student_t_df=30.0)]


@pytest.mark.parametrize("c", CONFIGS)
def test_viterbi_is_the_cheapest_path(c):
    result = json.loads(viterbi(SERIES, REFERENCE, json.dumps(c)))
    assert list(result) == ["points", "score"]
    costs = {path: path_cost(path, c) for path in all_paths()}
    best = min(costs.values())
    assert result["score"] == pytest.approx(best, rel=1e-12, abs=1e-12)
    decoded = tuple(AXIS.index(p["axis"]) for p in result["points"])
    assert costs[decoded] == pytest.approx(best, rel=1e-12, abs=1e-12)
    for t, point in enumerate(result["points"]):
        assert list(point) == ["row_id", "position", "axis", "signal"]
        assert (point["row_id"], point["position"]) == (f"r{t}", float(t))
        assert point["signal"] == SIGNAL[decoded[t]]


def test_viterbi_with_smoothness_scores_its_own_path():
    c = config(smoothness_penalty=2.0, transition_penalty=0.1)
    result = json.loads(viterbi(SERIES, REFERENCE, json.dumps(c)))
    decoded = tuple(AXIS.index(p["axis"]) for p in result["points"])
    assert result["score"] == pytest.approx(path_cost(decoded, c), rel=1e-12)
    assert result["score"] >= min(path_cost(p, c) for p in all_paths()) - 1e-12


@pytest.mark.parametrize("c", CONFIGS + [config(smoothness_penalty=9.0)])
def test_posterior_mean_over_all_paths(c):
    result = json.loads(posterior_mean(SERIES, REFERENCE, json.dumps(c)))
    assert result["score"] == 0.0
    first_order = dict(c, smoothness_penalty=0.0)  # second differences take no part in the posterior
    paths = all_paths()
    costs = np.array([path_cost(p, first_order) for p in paths])
    weights = np.exp(-(costs - costs.min()))
    weights /= weights.sum()
    for t, point in enumerate(result["points"]):
        mean = float(np.sum(weights * np.array([AXIS[p[t]] for p in paths])))
        assert point["axis"] == pytest.approx(mean, rel=1e-9)
        assert point["signal"] == pytest.approx(float(np.interp(mean, AXIS, SIGNAL)), rel=1e-9)


def test_default_configuration():
    defaults = {"emission_scale": 1.0, "student_t_df": 4.0, "transition_penalty": 0.01, "smoothness_penalty": 0.0,
                "start_penalty": 0.0}
    for decode in (viterbi, posterior_mean):
        assert decode(SERIES, REFERENCE) == decode(SERIES, REFERENCE, json.dumps(defaults))
        assert decode(SERIES, REFERENCE, None) == decode(SERIES, REFERENCE, config_json=json.dumps(defaults))
    result = json.loads(viterbi(SERIES, REFERENCE))
    c = config(emission_scale=1.0, student_t_df=4.0, transition_penalty=0.01)
    assert result["score"] == pytest.approx(min(path_cost(p, c) for p in all_paths()), rel=1e-12)


ERRORS = [
    (("{", "{", "{"), "invalid sequence series: EOF while parsing an object at line 1 column 1"),
    ((SERIES, "[1]", "{"), "invalid reference signal: invalid type: integer `1`, expected a sequence at line 1 column 2"),
    ((SERIES, REFERENCE, "null"), "invalid reference path config: invalid type: null, expected struct "
                                  "ReferencePathConfig at line 1 column 4"),
    ((SERIES, REFERENCE, json.dumps(config(transition_penalty=-0.5))),
     "invalid input: transition_penalty must be finite and non-negative"),
    ((SERIES, REFERENCE, json.dumps(config(smoothness_penalty=-1))),
     "invalid input: smoothness_penalty must be finite and non-negative"),
    ((SERIES, REFERENCE, json.dumps(config(start_penalty=-1))),
     "invalid input: start_penalty must be finite and non-negative"),
    ((SERIES, REFERENCE, json.dumps(config(emission_scale=0))), "invalid input: emission_scale must be finite and "
                                                                "positive"),
    ((SERIES, REFERENCE, json.dumps(config(student_t_df=-2))), "invalid input: student_t_df must be finite and "
                                                               "positive"),
    ((SERIES, '{"axis":[0,0],"signal":[1,2]}'), "invalid input: reference axis must be strictly monotonic and "
                                                "deduplicated"),
    (('{"series_id":"s","rows":[{"row_id":"a","position":0}]}', REFERENCE),
     "invalid input: sequence series requires at least two rows"),
]


@pytest.mark.parametrize("decode", [viterbi, posterior_mean])
@pytest.mark.parametrize("args, expected", ERRORS)
def test_errors(decode, args, expected):
    with pytest.raises(ValueError) as raised:
        decode(*args)
    assert str(raised.value) == expected


@pytest.mark.parametrize("decode", [viterbi, posterior_mean])
def test_arguments(decode):
    name = decode.__name__
    assert decode.__text_signature__ == "(series_json, reference_json, config_json=None)"
    assert name.startswith("sequence_reference_path_")
    for args, parameter in (((None, REFERENCE), "series_json"), ((SERIES, 1.0), "reference_json"),
                            ((SERIES, REFERENCE, b"{}"), "config_json")):
        with pytest.raises(TypeError, match=f"argument '{parameter}'"):
            decode(*args)


def test_non_finite_score_is_written_as_null():
    far = json.dumps({"series_id": "s", "rows": [{"row_id": "a", "position": 0.0, "target": 1e300},
                                                 {"row_id": "b", "position": 1.0}]})
    text = viterbi(far, REFERENCE, json.dumps(config(emission_scale=1e-300)))
    assert text.endswith(',"score":null}')
    assert [p["axis"] for p in json.loads(text)["points"]] == [0.0, 0.0]
