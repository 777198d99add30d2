"""NumPy matrix input and NumPy results."""
import warnings

import numpy as np
import pytest


def _matrix_subclass(rows):
    """An np.matrix, built without its deprecation warning (the class is what the case is about)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        return np.matrix(rows)


def test_c_and_fortran_matrices_give_rows_in_order(ft):
    matrix = np.array([[1.0, 2.0], [3.0, np.nan], [-np.inf, -0.0]])
    rows = ft.f64_rows(matrix)
    assert rows[0] == [1.0, 2.0] and rows[1][0] == 3.0 and np.isnan(rows[1][1])
    assert rows[2][0] == -np.inf and np.signbit(rows[2][1])
    wide = np.arange(6.0).reshape(2, 3)
    assert ft.f64_rows(wide.T) == ft.f64_rows(np.ascontiguousarray(wide.T)) == [
        [0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]
    assert ft.bool_rows(np.array([[True, False], [False, True]], order="F")) == [
        [True, False], [False, True]]


@pytest.mark.parametrize(
    "shape, expected",
    [((0, 3), []), ((2, 0), [[], []]), ((1, 1), [[0.0]])],
)
def test_empty_and_small_shapes(ft, shape, expected):
    assert ft.f64_rows(np.zeros(shape)) == expected


@pytest.mark.parametrize(
    "function, value, type_name, expected",
    [
        ("f64_rows", np.zeros((2, 2), dtype=np.float32), "ndarray", "ndarray[float64, 2]"),
        ("f64_rows", np.zeros((2, 2), dtype=np.int64), "ndarray", "ndarray[float64, 2]"),
        ("f64_rows", np.zeros(3), "ndarray", "ndarray[float64, 2]"),
        ("f64_rows", np.zeros((1, 2, 2)), "ndarray", "ndarray[float64, 2]"),
        ("f64_rows", [[1.0, 2.0]], "list", "ndarray[float64, 2]"),
        ("f64_rows", np.zeros((2, 2)).astype(">f8"), "ndarray", "ndarray[float64, 2]"),
        ("bool_rows", np.zeros((2, 2)), "ndarray", "ndarray[bool, 2]"),
    ],
)
def test_wrong_arrays_fail_at_argument_extraction(ft, function, value, type_name, expected):
    with pytest.raises(TypeError) as info:
        getattr(ft, function)(value)
    assert str(info.value) == (
        f"argument 'matrix': '{type_name}' object cannot be converted to '{expected}'"
    )


def test_non_contiguous_arrays_are_refused_unwrapped(ft):
    for function, array in (("f64_rows", np.zeros((4, 6))[:, ::2]), ("f64_slices", np.zeros((4, 3, 2))[::2]),
                            ("f64_slices", np.zeros((4, 3, 2)).transpose(1, 0, 2))):
        with pytest.raises(TypeError) as info:
            getattr(ft, function)(array)
        assert str(info.value) == "The given array is not contiguous"


def test_three_dimensional_arrays_are_read_by_index_in_either_order(ft):
    cube = np.arange(24.0).reshape(2, 3, 4)
    expected = cube.tolist()
    assert ft.f64_slices(cube) == expected
    assert ft.f64_slices(np.asfortranarray(cube)) == expected
    # A transpose of a C-ordered [k, j, i] array is a Fortran-ordered [i, j, k] one.
    assert ft.f64_slices(np.ascontiguousarray(cube.transpose(2, 1, 0)).transpose(2, 1, 0)) == expected
    assert ft.f64_slices(np.zeros((2, 0, 3))) == [[], []]
    assert ft.f64_slices(np.zeros((1, 2, 0))) == [[[], []]]
    # A buffer at an odd offset is not aligned for doubles.
    raw = np.frombuffer(bytes(1) + np.arange(8.0).tobytes(), dtype=np.float64, offset=1).reshape(2, 2, 2)
    assert not raw.flags.aligned and ft.f64_slices(raw) == np.arange(8.0).reshape(2, 2, 2).tolist()


def test_rows_no_machine_can_hold_are_memory_errors(ft):
    # Empty arrays of any length exist; the rows they would give do not.
    with pytest.raises(MemoryError):
        ft.f64_rows(np.zeros((2**55, 0)))
    with pytest.raises(MemoryError):
        ft.f64_slices(np.zeros((2**50, 0, 0)))


@pytest.mark.parametrize("value", [np.zeros((2, 2)), np.zeros((1, 2, 2), dtype=np.float32), [[[1.0]]],
                                   np.zeros((1, 1, 1, 1))])
def test_three_dimensional_parameter_refuses_other_arrays(ft, value):
    with pytest.raises(TypeError) as info:
        ft.f64_slices(value)
    assert str(info.value) == (f"argument 'array': '{type(value).__name__}' object cannot be converted to "
                               "'ndarray[float64, 3]'")


def test_result_arrays_own_their_buffers(ft):
    vector = ft.f64_vector(4)
    assert vector.dtype == np.float64 and vector.shape == (4,)
    assert vector.tolist() == [0.5, 1.5, 2.5, 3.5]
    matrix = ft.f64_matrix(2, 3)
    assert matrix.shape == (2, 3) and matrix.flags.c_contiguous
    assert matrix.tolist() == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]
    view = matrix[1]
    del matrix
    assert view.tolist() == [3.0, 4.0, 5.0]
    assert ft.f64_vector(0).shape == (0,)
    assert ft.f64_matrix(0, 3).shape == (0, 3)


def outcome(function, value):
    """The result of a call, or the type and text of its refusal."""
    try:
        return function(value)
    except Exception as error:  # noqa: BLE001 - the refusal itself is compared
        return type(error), str(error)


_rng = np.random.default_rng(5)
_big_ids = _rng.integers(0, 2**63, 300_001, dtype=np.uint64) | (np.arange(300_001, dtype=np.uint64) % 2) << 63
_big_values = _rng.normal(size=300_001)


@pytest.mark.parametrize(
    "function, value",
    [
        ("echo_u64s", _big_ids),
        ("echo_u64s", _big_ids[::-3]),
        ("echo_u64s", np.array([0, 2**63, 2**64 - 1], dtype=np.uint64)),
        ("echo_u64s", np.array([0, 2**63, 2**64 - 1], dtype=">u8")),
        ("echo_u64s", np.arange(5, dtype=np.int64)),
        ("echo_u64s", np.array([3, -1, 2], dtype=np.int64)),
        ("echo_u64s", np.array([3, 2**62], dtype=np.int64)[::-1]),
        ("echo_u64s", np.array([1.0, 2.0])),
        ("echo_u64s", np.array([True, False])),
        ("echo_u64s", np.zeros((2, 2), dtype=np.uint64)),
        ("echo_u64s", np.zeros(0, dtype=np.uint64)),
        ("echo_floats", _big_values),
        ("echo_floats", _big_values[1::7]),
        ("echo_floats", np.array([np.nan, -0.0, np.inf, 5e-324])),
        ("echo_floats", np.array([1.5, 2.5], dtype=">f8")),
        ("echo_floats", np.array([1.5, 2.5], dtype=np.float32)),
        ("echo_floats", np.ma.array([1.0, 2.0, 3.0], mask=[False, True, False])),
        ("echo_floats", np.zeros((2, 2))),
        ("echo_f32s", np.array([0.1, 1e300, -1e-300, 3.0])),
        ("echo_f32s", np.array([0.1, 3.0])[::-1]),
        ("echo_table", _big_values[:300_000].reshape(-1, 3)),
        ("echo_table", _big_values[:300_000].reshape(3, -1).T),
        ("echo_table", np.arange(24.0).reshape(4, 6)[::2, ::-3]),
        ("echo_table", np.zeros((0, 4))),
        ("echo_table", np.zeros((3, 0))),
        ("echo_table", np.zeros(3)),
        ("echo_table", np.zeros((2, 2), dtype=np.float32)),
        ("echo_table", np.zeros((2, 2, 2))),
        ("echo_table", _matrix_subclass([[1.0, 2.0], [3.0, 4.0]])),
        ("echo_f32_table", np.array([[0.1, 1e300], [2.0, -0.0]])),
    ],
)
@pytest.mark.filterwarnings("ignore")  # the matrix subclass and the masked element warn, as they should
def test_arrays_for_lists_convert_as_their_items_do(ft, function, value):
    # Arrays given where a list is taken: the values, or the refusal, equal what the items give one
    # by one (the items of an array taken as a plain list of NumPy scalars or of rows).
    fn = getattr(ft, function)
    expected, got = outcome(fn, list(value)), outcome(fn, value)
    assert repr(got) == repr(expected)  # floats' reprs are exact: signed zeros and NaNs compare too
