"""forecast_hierarchy_reconcile_value: the six methods on small hierarchies, and the order in which
its refusals are reported."""
import json

import pytest

from vantrel import forecast_hierarchy_reconcile_value as reconcile

THREE = [("total", None), ("a", "total"), ("b", "total")]
SIX = [("total", None), ("A", "total"), ("B", "total"), ("a1", "A"), ("a2", "A"), ("b1", "B")]


def values(*args, **kwargs):
    result = json.loads(reconcile(*args, **kwargs))
    return result["values"]


def close(rows):
    """Rows compared within rounding."""
    return [pytest.approx(row) for row in rows]


def test_signature_and_report():
    assert reconcile.__text_signature__ == ('(hierarchy, base_forecasts, method="bottom_up", variances=None, '
                                            'residuals=None, shrinkage=0.5, level=None, backend=None)')
    text = reconcile(THREE, [[10.0, 10.0], [3.0, 4.0], [5.0, 8.0]])
    assert text == '{"backend_requested":"auto","backend_selected":' + json.dumps(
        json.loads(text)["backend_selected"]) + ',"values":[[8.0,12.0],[3.0,4.0],[5.0,8.0]]}'
    cpu = json.loads(reconcile(THREE, [[10.0], [3.0], [5.0]], backend="cpu"))
    assert (cpu["backend_requested"], cpu["backend_selected"]) == ("cpu", "cpu")


def test_methods():
    base = [[10.0, 10.0], [3.0, 4.0], [5.0, 8.0]]
    assert values(THREE, base, "top_down") == close([[10, 10], [3.75, 10 / 3], [6.25, 20 / 3]])
    one = [[10.0], [3.0], [5.0]]
    assert values(THREE, one, "ols") == close([[28 / 3], [11 / 3], [17 / 3]])
    assert values(THREE, one, "wls", variances=[1.0, 1.0, 1.0]) == close([[28 / 3], [11 / 3], [17 / 3]])
    assert values(THREE, one) == [[8.0], [3.0], [5.0]]
    residuals = [[1.0, -1.0, 0.5], [0.5, -0.5, 0.2], [0.4, -0.6, 0.3]]
    mint = values(THREE, one, "mint", residuals=residuals)
    assert mint == values(THREE, one, "min_trace", residuals=residuals)
    assert mint[0][0] == pytest.approx(mint[1][0] + mint[2][0])
    middle = [[100.0], [60.0], [50.0], [10.0], [30.0], [5.0]]
    assert values(SIX, middle, "middle_out", level=1) == close([[110], [60], [50], [15], [45], [50]])
    assert values([("x", None), ("y", None)], [[1.0], [2.0]]) == [[1.0], [2.0]]


ERRORS = [
    ((THREE, [[1.0]] * 3, "wls"), {}, "wls reconciliation requires variances"),
    ((THREE, [[1.0]] * 3, "min_trace"), {}, "min_trace reconciliation requires residuals"),
    ((THREE, [[1.0]] * 3, "mint"), {}, "min_trace reconciliation requires residuals"),
    ((THREE, [[1.0]] * 3, "middle_out"), {}, "middle_out reconciliation requires level"),
    ((THREE, [[1.0]] * 3, "Bottom_Up"), {}, "unsupported reconciliation method Bottom_Up"),
    ((SIX, [[1.0]] * 6, "middle_out"), {"level": 3}, "invalid input: hierarchy has no nodes at middle-out level 3"),
    (([("x", None), ("y", None)], [[1.0], [2.0]], "top_down"), {},
     "invalid input: top-down reconciliation requires exactly one hierarchy root"),
    (([("a", "a")], [[1.0]], "Nope"), {}, "invalid input: hierarchy node 'a' cannot be its own parent"),
    (([("r", None), ("a", "b"), ("b", "a")], [[1.0]] * 3), {}, "invalid input: hierarchy must be acyclic"),
    (([("a", "b"), ("b", "a")], [[1.0]] * 2), {}, "invalid input: hierarchy must contain at least one root"),
    (([], []), {}, "invalid input: hierarchy must contain at least one node"),
    (([("a", None), ("a", None)], [[1.0]] * 2), {}, "invalid input: duplicate hierarchy node id 'a'"),
    (([("a", "zz")], [[1.0]]), {}, "invalid input: hierarchy parent 'zz' for node 'a' is missing"),
    ((THREE, [[1.0]] * 2), {}, "invalid input: expected 3 forecast rows, got 2"),
    ((THREE, [[1.0], [1.0], [float("nan")]]), {}, "invalid input: forecasts must contain only finite values"),
    ((THREE, [[1.0]] * 3, "wls"), {"variances": [1.0, 0.0, 1.0]},
     "invalid input: reconciliation variances must be finite and positive"),
    ((THREE, [[1.0]] * 3, "mint"), {"residuals": [[1.0]] * 3, "shrinkage": 2.0},
     "invalid input: MinT shrinkage must be finite and between 0 and 1"),
    ((THREE, [[1.0]] * 3, "mint"), {"residuals": [[1.0]] * 3},
     "invalid input: MinT residuals require at least two observations"),
    ((THREE, [[1.0]] * 3), {"backend": "quantum"}, "invalid input: unknown compute backend"),
]


@pytest.mark.parametrize("args, kwargs, message", ERRORS)
def test_errors(args, kwargs, message):
    with pytest.raises(ValueError) as raised:
        reconcile(*args, **kwargs)
    assert str(raised.value).startswith(message)


@pytest.mark.parametrize("args, message", [
    (("total", [[1.0]]), "argument 'hierarchy': Can't extract `str` to `Vec`"),
    (([["total", None]], [[1.0]]), "argument 'hierarchy': 'list' object cannot be converted to 'PyTuple'"),
    ((THREE, [[1.0]] * 3, "wls", "1.0"), "argument 'variances'"),
    ((THREE, [[1.0]] * 3, "ols", None, None, 0.5, 1.5), "argument 'level'"),
])
def test_argument_errors(args, message):
    with pytest.raises(TypeError) as raised:
        reconcile(*args)
    assert str(raised.value).startswith(message)
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 3$"):
        reconcile([("a", None, 1)], [[1.0]])
