"""NumPy matrix input and NumPy results."""
import numpy as np
import pytest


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
