"""GraphTemporalFrame.from_numpy: its fourteen parameters, the single copy it makes of them, the order of
its refusals; and the listing of the backends the graph models can select."""
import sys

import numpy as np
import pytest

import vantrel

G = vantrel.GraphTemporalFrame
NODES = ["a", "b", "c", "d"]
T = 12
RING = {"indptr": [0, 1, 2, 3, 4], "indices": [1, 2, 3, 0], "data": [1.0, 0.5, 2.0, 1.5]}


def target(times=T):
    return np.arange(times * 4, dtype=float).reshape(times, 4) % 7 + 1.0


def arguments(**overrides):
    args = dict(node_ids=NODES, timestamps=list(range(T)), target=target(), **RING, horizon=2, frequency="5min")
    args.update(overrides)
    return args


def frame(**overrides):
    return G.from_numpy(**arguments(**overrides))


def kept(f):
    """What a fitted model keeps of a frame (target, graph, node ids), as text."""
    model = vantrel.DCRNNForecaster(epochs=2, hidden_size=2)
    model.fit(f)
    return model.to_json()


def test_eight_positional_arguments_and_read_only_properties():
    f = G.from_numpy(NODES, range(T), target(), [0, 1, 2, 3, 4], [1, 2, 3, 0], [1, 0.5, 2, 1.5], 2,
                     "every 5 minutes ☃")
    assert type(f) is G
    assert f.node_ids == NODES and f.horizon == 2 and f.frequency == "every 5 minutes ☃"
    ids = f.node_ids
    ids.append("e")
    assert f.node_ids == NODES
    for name in ("node_ids", "horizon", "frequency"):
        with pytest.raises(AttributeError):
            setattr(f, name, None)
    with pytest.raises(TypeError):
        G()
    assert G.__doc__ is None
    assert G.from_numpy.__doc__ == "Buffer-oriented constructor used by every Python graph-frame surface."
    assert G.from_numpy.__text_signature__ == (
        "(node_ids, timestamps, target, indptr, indices, data, horizon, frequency, covariates=None, "
        "owner_mask=None, target_mask=None, imputed_mask=None, target_weights=None, covariate_roles=None)")


def test_optional_parts_none_or_omitted_are_the_same():
    assert kept(frame()) == kept(frame(covariates=None, owner_mask=None, target_mask=None, imputed_mask=None,
                                       target_weights=None, covariate_roles=None))


def test_c_and_fortran_ordered_arrays_give_the_same_frame():
    rng = np.random.default_rng(3)
    values = rng.normal(size=(T, 4))
    covariates = rng.normal(size=(T, 4, 2))
    mask = rng.uniform(size=(T, 4)) < 0.8
    weights = rng.uniform(size=(T, 4))
    c = dict(target=values, covariates=covariates, target_mask=mask, imputed_mask=~mask, target_weights=weights,
             covariate_roles=["time_of_day", "load"])
    # The transpose of a C-ordered [node, time] array is a Fortran-ordered [time, node] one.
    f = dict(target=np.ascontiguousarray(values.T).T, covariates=np.asfortranarray(covariates),
             target_mask=np.asfortranarray(mask), imputed_mask=np.asfortranarray(~mask),
             target_weights=np.asfortranarray(weights), covariate_roles=["time_of_day", "load"])
    assert f["target"].flags.f_contiguous and not f["target"].flags.c_contiguous
    values_kept = kept(frame(target=values))
    assert kept(frame(**c)) == kept(frame(**f)) == values_kept


@pytest.mark.parametrize("name, array", [
    ("target", target(2 * T)[::2]),
    ("covariates", np.zeros((2 * T, 4, 2))[::2]),
    ("target_mask", np.ones((T, 8), dtype=bool)[:, ::2]),
    ("imputed_mask", np.zeros((2 * T, 4), dtype=bool)[::2]),
    ("target_weights", np.ones((T, 8))[:, ::2]),
])
def test_strided_arrays_are_refused(name, array):
    with pytest.raises(TypeError) as info:
        frame(**{name: array})
    assert type(info.value) is TypeError and str(info.value) == "The given array is not contiguous"


@pytest.mark.parametrize("name, value, message", [
    ("node_ids", "abcd", "Can't extract `str` to `Vec`"),
    ("timestamps", "0123", "Can't extract `str` to `Vec`"),
    ("indptr", "01234", "Can't extract `str` to `Vec`"),
    ("indices", "1230", "Can't extract `str` to `Vec`"),
    ("data", "1111", "Can't extract `str` to `Vec`"),
    ("owner_mask", "tftf", "Can't extract `str` to `Vec`"),
    ("covariate_roles", "load", "Can't extract `str` to `Vec`"),
    ("node_ids", ["a", "b", 3, "d"], "'int' object cannot be converted to 'PyString'"),
    ("node_ids", 4, "'int' object cannot be converted to 'Sequence'"),
    ("timestamps", [0.5] * T, "'float' object cannot be interpreted as an integer"),
    ("data", [1.0, None, 1.0, 1.0], "must be real number, not NoneType"),
    ("frequency", 5, "'int' object cannot be converted to 'PyString'"),
    ("owner_mask", [1, 0, 1, 1], "'int' object cannot be converted to 'bool'"),
    ("target", target().astype(np.float32), "'ndarray' object cannot be converted to 'ndarray[float64, 2]'"),
    ("target", target().astype(np.int64), "'ndarray' object cannot be converted to 'ndarray[float64, 2]'"),
    ("target", target()[:, 0], "'ndarray' object cannot be converted to 'ndarray[float64, 2]'"),
    ("target", target().tolist(), "'list' object cannot be converted to 'ndarray[float64, 2]'"),
    ("covariates", np.zeros((T, 4)), "'ndarray' object cannot be converted to 'ndarray[float64, 3]'"),
    ("target_mask", np.ones((T, 4), dtype=np.uint8), "'ndarray' object cannot be converted to 'ndarray[bool, 2]'"),
    ("imputed_mask", np.ones((T, 4)), "'ndarray' object cannot be converted to 'ndarray[bool, 2]'"),
    ("target_weights", np.ones((T, 4, 1)), "'ndarray' object cannot be converted to 'ndarray[float64, 2]'"),
])
def test_wrong_arguments_name_the_parameter(name, value, message):
    with pytest.raises(TypeError) as info:
        frame(**{name: value})
    assert str(info.value) == f"argument '{name}': {message}"


@pytest.mark.parametrize("overrides", [
    {"horizon": -1}, {"horizon": 2**64}, {"indptr": [0, 1, 2, 3, -4]}, {"indices": [1, 2, 3, 2**64]},
    {"timestamps": list(range(T - 1)) + [2**63]},
])
def test_out_of_range_integers_are_overflow_errors(overrides):
    with pytest.raises(OverflowError) as info:
        frame(**overrides)
    assert type(info.value) is OverflowError


def test_numpy_scalars_and_sequences_are_accepted():
    f = frame(timestamps=np.arange(T), horizon=np.uint64(2), indptr=np.array(RING["indptr"]),
              owner_mask=[np.True_, np.False_, True, False], data=np.array(RING["data"]))
    assert f.horizon == 2 and kept(f) == kept(frame())


NAN = target()
NAN[3, 1] = np.nan
ALL_TRUE = np.ones((T, 4), dtype=bool)


# Each row: what is given, and the refusal (after "invalid graph temporal frame: "); the graph is checked
# before the frame, so the first rows win over anything that follows them.
@pytest.mark.parametrize("overrides, message", [
    ({"node_ids": [], "indptr": [0, 1]}, "CSR indptr length must equal node_count + 1"),
    ({"indptr": [0, 1, 2, 3]}, "CSR indptr length must equal node_count + 1"),
    ({"indices": [1, 2, 3], "node_ids": []}, "CSR indptr length must equal node_count + 1"),
    ({"indices": [1, 2, 3]}, "CSR indices and weights must have the same length"),
    ({"indptr": [1, 1, 2, 3, 4]}, "CSR indptr must start at 0 and end at the edge count"),
    ({"indptr": [0, 1, 2, 3, 3]}, "CSR indptr must start at 0 and end at the edge count"),
    ({"indptr": [0, 2, 1, 3, 4]}, "CSR indptr must be nondecreasing"),
    ({"indices": [1, 2, 4, 0]}, "CSR edge index exceeds node count"),
    ({"data": [1.0, np.inf, 1.0, 1.0]}, "CSR weights must be finite"),
    ({"node_ids": [], "indptr": [0], "indices": [], "data": []}, "node ids cannot be empty"),
    ({"owner_mask": [False] * 4}, "owner mask must match node ids and select at least one owner"),
    ({"owner_mask": [True] * 3}, "owner mask must match node ids and select at least one owner"),
    ({"timestamps": list(range(T - 1))}, "timestamps and target must have the same length"),
    ({"horizon": 0}, "target length must exceed a positive horizon"),
    ({"horizon": T}, "target length must exceed a positive horizon"),
    ({"target_mask": np.ones((T, 3), dtype=bool)}, "target mask must have shape [time, node]"),
    ({"imputed_mask": np.ones((T - 1, 4), dtype=bool)}, "imputed mask must have shape [time, node]"),
    ({"target_weights": -np.ones((T, 4))}, "target weights must be finite, non-negative, and have shape [time, node]"),
    ({"target_weights": np.ones((T, 5))}, "target weights must be finite, non-negative, and have shape [time, node]"),
    ({"target": NAN}, "active target values must be finite with shape [time, node]"),
    ({"target": NAN, "target_mask": ALL_TRUE}, "active target values must be finite with shape [time, node]"),
    ({"covariate_roles": ["load"]}, "covariate roles require covariates"),
    ({"covariates": np.zeros((T, 3, 1))}, "covariates must have shape [time, node, feature]"),
    ({"covariates": np.zeros((T, 0, 1))}, "covariates must have shape [time, node, feature]"),
    ({"covariates": np.zeros((T, 4, 0))}, "covariates must have a non-empty, finite, consistent feature axis"),
    ({"covariates": np.full((T, 4, 1), np.nan)}, "covariates must have a non-empty, finite, consistent feature axis"),
    ({"covariates": np.zeros((T, 4, 2)), "covariate_roles": ["load"]}, "covariate roles must name every covariate channel"),
    ({"covariates": np.zeros((T, 4, 1)), "covariate_roles": [" \t"]}, "covariate roles must name every covariate channel"),
])
def test_refusals_in_order(overrides, message):
    with pytest.raises(ValueError) as info:
        frame(**overrides)
    assert str(info.value) == f"invalid graph temporal frame: {message}"


def test_masked_cells_may_hold_nan_and_negative_weights_pass():
    mask = ALL_TRUE.copy()
    mask[3, 1] = False
    f = frame(target=NAN, target_mask=mask, data=[-1.0, 0.5, 0.0, 1.5], target_weights=np.full((T, 4), -0.0))
    assert f.horizon == 2


def test_the_frame_owns_copies_of_its_inputs():
    values, ids, indptr = target(), list(NODES), list(RING["indptr"])
    f = frame(target=values, node_ids=ids, indptr=indptr)
    before = kept(f)
    values[:] = 0.0
    ids[0] = "z"
    indptr[1] = 0
    del values, ids, indptr
    assert f.node_ids == NODES and kept(f) == before


def test_from_numpy_through_a_subclass_builds_the_class_itself():
    class Panel(G):
        pass

    f = Panel.from_numpy(**arguments())
    assert type(f) is G
    with pytest.raises(TypeError):
        Panel()


def test_backend_listing():
    names = vantrel.graph_st_available_backends_value()
    assert type(names) is list and names[0] == "cpu" and names == vantrel.graph_st_available_backends_value()
    assert set(names) <= {"cpu", "metal", "webgpu"} and len(set(names)) == len(names)
    assert names == sorted(names, key=["cpu", "metal", "webgpu"].index)
    if sys.platform != "darwin":
        assert "metal" not in names
    with pytest.raises(TypeError):
        vantrel.graph_st_available_backends_value(1)
