"""GeoSpatialWeights: CSR construction, edges, symmetry, isolated nodes, row normalisation, JSON."""
import json
import math

import numpy as np
import pytest

import vantrel

W = vantrel.GeoSpatialWeights


def doc(weights):
    return json.loads(weights.to_json())


def test_one_isolated_node():
    weights = W(1, [0, 0], [], [])
    assert weights.isolated_nodes() == [0]
    assert weights.is_symmetric(0.0) is True
    assert list(json.loads(weights.to_json())) == ["n_nodes", "indptr", "indices", "data", "node_ids",
                                                   "row_normalized"]
    assert doc(weights) == {"n_nodes": 1, "indptr": [0, 0], "indices": [], "data": [], "node_ids": None,
                            "row_normalized": False}


def test_from_edges_symmetric_and_directed():
    symmetric = W.from_edges(3, [(0, 1, 2.0)], True)
    assert doc(symmetric)["indptr"] == [0, 1, 2, 2]
    assert doc(symmetric)["indices"] == [1, 0] and doc(symmetric)["data"] == [2.0, 2.0]
    assert symmetric.isolated_nodes() == [2]
    assert symmetric.is_symmetric(0.0)
    directed = W.from_edges(3, [(0, 1, 2.0)])
    assert doc(directed)["indptr"] == [0, 1, 1, 1]
    assert not directed.is_symmetric(1.0) and directed.is_symmetric(2.0)
    # Repeated edges add up; a self-loop counts once; columns come out ascending; -0.0 and 0 weights
    # still make entries.
    summed = W.from_edges(2, [(0, 1, 1.0), (1, 1, 3.0), (0, 1, 0.5), (0, 0, -0.0)], symmetric=True)
    assert doc(summed)["indptr"] == [0, 2, 4]
    assert doc(summed)["indices"] == [0, 1, 0, 1]
    assert doc(summed)["data"] == [0.0, 1.5, 1.5, 3.0]
    assert summed.isolated_nodes() == []


@pytest.mark.parametrize(
    "n_nodes, edges, message",
    [
        (0, [], "n_nodes must be positive"),
        (2, [(0, 2, 1.0)], "edges must reference valid nodes with non-negative finite weights"),
        (2, [(0, 1, -1.0)], "edges must reference valid nodes with non-negative finite weights"),
        (2, [(0, 1, float("nan"))], "edges must reference valid nodes with non-negative finite weights"),
        (2, [(0, 1, float("inf"))], "edges must reference valid nodes with non-negative finite weights"),
    ],
)
def test_from_edges_refusals(n_nodes, edges, message):
    with pytest.raises(ValueError) as info:
        W.from_edges(n_nodes, edges)
    assert str(info.value) == message


@pytest.mark.parametrize("n_nodes", [2**61, 2**64 - 1])
def test_from_edges_node_count_beyond_memory(n_nodes):
    # No row pointers can be held for these counts: MemoryError, not an internal fault.
    with pytest.raises(MemoryError):
        W.from_edges(n_nodes, [(0, 1, 1.0)])


@pytest.mark.parametrize(
    "args, message",
    [
        ((0, [0], [], []), "invalid CSR indptr for n_nodes/nnz"),
        ((2, [0, 1], [1], [1.0]), "invalid CSR indptr for n_nodes/nnz"),
        ((2, [1, 1, 1], [1], [1.0]), "invalid CSR indptr for n_nodes/nnz"),
        ((2, [0, 1, 2], [1], [1.0]), "invalid CSR indptr for n_nodes/nnz"),
        ((2, [0, 1, 2], [1, 0], [1.0]), "invalid CSR shape"),
        ((2, [0, 2, 1], [1], [1.0]), "invalid CSR shape"),
        ((3, [0, 2, 1, 2], [1, 0], [1.0, 1.0]), "invalid CSR shape"),
        ((2, [0, 1, 1], [2], [1.0]), "CSR indices and data must be valid"),
        ((2, [0, 1, 1], [1], [float("nan")]), "CSR indices and data must be valid"),
        # The geo core keeps weights non-negative, as its weights built from edges are.
        ((2, [0, 1, 1], [1], [-1.0]), "CSR indices and data must be valid"),
        ((2, [0, 1, 1], [1], [1.0], ["a"]), "node_ids length must match n_nodes"),
    ],
)
def test_constructor_refusals(args, message):
    with pytest.raises(ValueError) as info:
        W(*args)
    assert str(info.value) == message


def test_constructor_keeps_what_it_is_given():
    # Unsorted and repeated columns and a negative zero are stored as given; the flag is not checked.
    weights = W(2, [0, 3, 3], [1, 1, 0], [1.0, 2.0, -0.0], ["a", "b"], row_normalized=np.bool_(True))
    assert doc(weights) == {"n_nodes": 2, "indptr": [0, 3, 3], "indices": [1, 1, 0], "data": [1.0, 2.0, -0.0],
                            "node_ids": ["a", "b"], "row_normalized": True}
    assert weights.isolated_nodes() == [1]
    # The last entry stored for (0, 1) counts: 2.0 against nothing stored at (1, 0).
    assert not weights.is_symmetric(1.9) and weights.is_symmetric(2.0)


@pytest.mark.parametrize("tolerance, expected", [(0.0, True), (-0.0, True), (-1.0, False),
                                                 (float("nan"), False), (float("inf"), False)])
def test_is_symmetric_tolerance(tolerance, expected):
    weights = W.from_edges(3, [(0, 1, 1.0), (1, 2, 4.0)], True)
    assert weights.is_symmetric(tolerance) is expected


def test_row_normalize_returns_a_new_object():
    weights = W(3, [0, 2, 3, 3], [1, 2, 0], [1.0, 3.0, 0.0], ["a", "b", "c"])
    normalized = weights.row_normalize()
    assert doc(normalized)["data"] == [0.25, 0.75, 0.0]
    assert doc(normalized)["row_normalized"] is True and doc(normalized)["node_ids"] == ["a", "b", "c"]
    assert doc(weights)["data"] == [1.0, 3.0, 0.0] and doc(weights)["row_normalized"] is False
    # A zero weight is an entry: row 1 is not isolated, row 2 is.
    assert normalized.isolated_nodes() == [2]
    third = W(1, [0, 3], [0, 0, 0], [1.0, 1.0, 1.0]).row_normalize()
    assert doc(third)["data"] == [1 / 3] * 3


def test_json_round_trip_and_refusals():
    weights = W.from_edges(4, [(0, 3, 0.1), (2, 1, 1e-7)], True)
    again = W.from_json(weights.to_json())
    assert again.to_json() == weights.to_json()
    text = json.dumps({"row_normalized": False, "data": [1.0], "indices": [0], "indptr": [0, 1], "n_nodes": 1,
                       "extra": {}})
    assert doc(W.from_json(text))["node_ids"] is None
    with pytest.raises(ValueError, match="^invalid CSR shape$"):
        W.from_json('{"n_nodes": 1, "indptr": [0, 1], "indices": [0], "data": [], "row_normalized": false}')
    for bad in ("[", '{"n_nodes": 1}', '{"n_nodes": -1, "indptr": [], "indices": [], "data": [], '
                                         '"row_normalized": false}'):
        with pytest.raises(ValueError, match="^serialization failed: "):
            W.from_json(bad)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: W(1, "01", [], []), TypeError),
        (lambda: W(1, [0, 0], [], [], row_normalized=1), TypeError),
        (lambda: W(-1, [0, 0], [], []), OverflowError),
        (lambda: W(1, [0, 0], [], [], "ab"), TypeError),
        (lambda: W.from_edges(2, [[0, 1, 1.0]]), TypeError),
        (lambda: W.from_edges(2, [(0, 1)]), ValueError),
        (lambda: W.from_edges(2, [(0, 1, 1.0)], symmetric=0), TypeError),
        (lambda: W.from_edges(2, [(0, -1, 1.0)]), OverflowError),
        (lambda: W.from_edges(1, [(0, 0, 1.0)]).is_symmetric(), TypeError),
    ],
)
def test_argument_errors(call, error):
    with pytest.raises(error) as info:
        call()
    if error is ValueError:
        assert str(info.value) == "expected tuple of length 3, but got tuple of length 2"
