"""sequence_blend_value: fixed weights used as given, validation-derived weights (inverse mean squared
error, computed here), the constrained non-negative weights, the written result, and the order in
which the argument, mode and engine refusals are reported."""
import json

import numpy as np
import pytest

from vantrel import sequence_blend_value as blend

ACTUAL = {("s", "r1"): 1.0, ("s", "r2"): 2.0, ("t", "r1"): 4.0, ("s", "r10"): 3.0}
PREDICTIONS = {
    "good": {("s", "r1"): 1.1, ("s", "r2"): 1.8, ("t", "r1"): 4.3, ("s", "r10"): 3.0},
    "bad": {("s", "r1"): 2.0, ("s", "r2"): 0.5, ("t", "r1"): 5.0, ("s", "r10"): 2.0},
}
ORDER = sorted(ACTUAL)  # by series_id, then row_id (bytes: "r10" before "r2")


def rows(values):
    return [{"series_id": s, "row_id": r, "value": v} for (s, r), v in values.items()]


CANDIDATES = json.dumps([{"name": name, "predictions": rows(values)} for name, values in PREDICTIONS.items()])
ACTUALS = json.dumps(rows(ACTUAL))


def blended(weights):
    return [sum(weights[name] * PREDICTIONS[name][key] for name in PREDICTIONS) for key in ORDER]


def check(out, weights):
    assert [(p["series_id"], p["row_id"]) for p in out["predictions"]] == ORDER
    assert [p["value"] for p in out["predictions"]] == pytest.approx(blended(weights), rel=1e-12)


def test_fixed_weights_are_used_unchanged():
    text = blend(CANDIDATES, '{"good": 1, "bad": 1}')
    out = json.loads(text)
    assert list(out) == ["predictions", "weights"]
    assert list(out["predictions"][0]) == ["row_id", "series_id", "value"]
    assert text.endswith('"weights":{"bad":1.0,"good":1.0}}')
    check(out, {"good": 1.0, "bad": 1.0})
    assert out["predictions"][0] == {"row_id": "r1", "series_id": "s", "value": 3.1}
    # The mode is matched without regard to letter case; actuals are not looked at in fixed mode.
    assert blend(CANDIDATES, '{"good": 1, "bad": 1}', "not json", "FIXED") == text
    zero = json.loads(blend(CANDIDATES, '{"good": 0.25, "bad": 0}'))
    check(zero, {"good": 0.25, "bad": 0.0})


@pytest.mark.parametrize("mode", ["validation", "Validation_Derived"])
def test_validation_derived_weights_are_inverse_errors(mode):
    out = json.loads(blend(CANDIDATES, "not json", ACTUALS, mode))
    inverse = {name: 1.0 / np.mean([(values[k] - ACTUAL[k]) ** 2 for k in ORDER])
               for name, values in PREDICTIONS.items()}
    total = sum(inverse.values())
    weights = {name: w / total for name, w in inverse.items()}
    assert list(out["weights"]) == ["bad", "good"]
    assert out["weights"] == pytest.approx(weights, rel=1e-12)
    check(out, out["weights"])


@pytest.mark.parametrize("mode", ["constrained", "nonnegative", "constrained_nonnegative_linear_blend", "NonNegative"])
def test_constrained_weights(mode):
    out = json.loads(blend(CANDIDATES, None, ACTUALS, mode))
    weights = out["weights"]
    assert all(w >= 0.0 for w in weights.values()) and sum(weights.values()) == pytest.approx(1.0, rel=1e-12)
    check(out, weights)
    derived = json.loads(blend(CANDIDATES, None, ACTUALS, "validation"))

    def mse(ws):
        return np.mean((np.array(blended(ws)) - np.array([ACTUAL[k] for k in ORDER])) ** 2)

    assert mse(weights) <= mse(derived["weights"]) + 1e-12


def test_a_perfect_candidate_takes_all_weight():
    candidates = json.dumps([{"name": "exact", "predictions": rows(ACTUAL)},
                             {"name": "bad", "predictions": rows(PREDICTIONS["bad"])}])
    for mode in ("validation", "constrained"):
        weights = json.loads(blend(candidates, None, ACTUALS, mode))["weights"]
        assert weights["exact"] == pytest.approx(1.0, abs=1e-9) and weights["bad"] == pytest.approx(0.0, abs=1e-9)


ONE = json.dumps([{"name": "a", "predictions": [{"series_id": "s", "row_id": "r", "value": 1.0}]}])
TWO = json.dumps([{"name": "a", "predictions": [{"series_id": "s", "row_id": "r", "value": 1.0}]},
                  {"name": "b", "predictions": [{"series_id": "s", "row_id": "q", "value": 1.0}]}])
ERRORS = [
    # (arguments, message); the candidates are read first, then the mode is looked at.
    (("[", None, None, "average"), "invalid sequence candidates: EOF while parsing a list at line 1 column 1"),
    ((ONE, '{"a": 1}', None, "average"), 'unknown sequence blend mode "average"'),
    ((ONE, '{"a": 1}', None, "Fixed\t"), 'unknown sequence blend mode "fixed\\t"'),
    ((ONE, None, ACTUALS, "fixed"), "fixed sequence blending requires weights_json"),
    ((ONE, '{"a": 1}', None, "constrained"), "validation-derived sequence blending requires actuals_json"),
    ((ONE, '{"a": 1}', None, "validation"), "validation-derived sequence blending requires actuals_json"),
    ((ONE, "{", None), "invalid blend weights: EOF while parsing an object at line 1 column 1"),
    ((ONE, None, "{}", "validation"), "invalid sequence actuals: invalid type: map, expected a sequence at line 1 column 0"),
    ((ONE, "{}"), "invalid input: sequence blend weights must be nonempty"),
    ((ONE, '{"": 1}'), "invalid input: sequence blend candidate names must be non-empty"),
    ((ONE, '{"a": -1}'), "invalid input: sequence blend weights must be finite and non-negative"),
    ((ONE, '{"a": 0}'), "invalid input: sequence blend requires at least one positive weight"),
    ((ONE, '{"a": 1, "b": 1}'), "invalid input: blend weight references unknown candidate 'b'"),
    ((TWO, '{"a": 1}'), "invalid input: missing blend weight for candidate 'b'"),
    ((TWO, '{"a": 1, "b": 1}'), "invalid input: candidate 'b' is not aligned to ensemble rows"),
    ((TWO, None, '[{"series_id":"s","row_id":"r","value":1}]', "validation"),
     "invalid input: candidate 'b' is not aligned to validation actual rows"),
    ((ONE, None, "[]", "validation"), "invalid input: candidate predictions must be nonempty"),
    ((ONE, None, '[{"series_id":"s","row_id":"r","value":1},{"series_id":"s","row_id":"r","value":2}]',
      "constrained"), "invalid input: duplicate candidate prediction row"),
    ((json.dumps([{"name": "a", "predictions": [{"series_id": "", "row_id": "r", "value": 1.0}]}]), '{"a": 1}'),
     "invalid input: candidate prediction ids must be non-empty"),
]


@pytest.mark.parametrize("args, expected", ERRORS)
def test_errors(args, expected):
    with pytest.raises(ValueError) as raised:
        blend(*args)
    assert str(raised.value) == expected


@pytest.mark.parametrize("args, name", [
    ((None,), "candidates_json"), ((ONE, 1), "weights_json"), ((ONE, None, [1]), "actuals_json"),
    ((ONE, '{"a": 1}', None, None), "mode"),
])
def test_argument_types(args, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        blend(*args)


def test_signature():
    assert blend.__text_signature__ == '(candidates_json, weights_json=None, actuals_json=None, mode="fixed")'
