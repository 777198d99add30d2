"""H3 and S2 identifiers, resolutions and levels, scaffold parents and sparse-set assembly."""
import pytest

import vantrel

H3 = 0x8928308280FFFFF
MAX = 2**64 - 1
TOP = 2**63


def scaffold(cell, resolution, parent):
    """The scaffold key written out: the flag bit, the parent field, the shifted cell below it."""
    return TOP | (parent << 56) | ((cell >> (3 * (resolution - parent))) & (2**56 - 1))


@pytest.mark.parametrize(
    "text, expected",
    [
        ("8928308280fffff", H3),
        ("0x8928308280fffff", H3),
        ("0X8928308280FFFFF", H3),
        ("  8928308280fffff\t\n", H3),
        ("\u20038928308280fffff\u00a0", H3),
        (str(H3), H3),
        ("123", 123),  # digits only: decimal
        ("+7f", 127),
        ("0", 0),
        ("ffffffffffffffff", MAX),
        ("18446744073709551615", MAX),
    ],
)
def test_h3_id_text(text, expected):
    assert vantrel.h3_normalize_id_text(text) == expected


@pytest.mark.parametrize(
    "text, expected",
    [("0x7f", 127), ("0X7F", 127), (" 42 ", 42), ("+5", 5), ("0", 0), ("18446744073709551615", MAX),
     ("0xffffffffffffffff", MAX)],
)
def test_s2_id_text(text, expected):
    assert vantrel.s2_normalize_id_text(text) == expected


H3_READ = "invalid input: H3 IDs must be decimal or hexadecimal integer strings"
S2_READ = "invalid input: S2 IDs must be decimal or 0x-prefixed integer strings"


@pytest.mark.parametrize(
    "function, text, message",
    [
        (vantrel.h3_normalize_id_text, "", "invalid input: H3 IDs must not be empty"),
        (vantrel.h3_normalize_id_text, " \t ", "invalid input: H3 IDs must not be empty"),
        (vantrel.h3_normalize_id_text, "-5", "invalid input: H3 IDs must be non-negative"),
        (vantrel.h3_normalize_id_text, " -ff", "invalid input: H3 IDs must be non-negative"),
        (vantrel.h3_normalize_id_text, "0x-1", H3_READ),
        (vantrel.h3_normalize_id_text, "0x", H3_READ),
        (vantrel.h3_normalize_id_text, "+", H3_READ),
        (vantrel.h3_normalize_id_text, "12 34", H3_READ),
        (vantrel.h3_normalize_id_text, "xyz", H3_READ),
        (vantrel.h3_normalize_id_text, "1_000", H3_READ),
        (vantrel.h3_normalize_id_text, "1" + "0" * 16, 10**16),
        (vantrel.h3_normalize_id_text, "1" + "f" * 16, H3_READ),  # 17 hexadecimal digits
        (vantrel.h3_normalize_id_text, "18446744073709551616", H3_READ),
        (vantrel.s2_normalize_id_text, "", "invalid input: S2 IDs must not be empty"),
        (vantrel.s2_normalize_id_text, "-1", "invalid input: S2 IDs must be non-negative"),
        (vantrel.s2_normalize_id_text, "7f", S2_READ),
        (vantrel.s2_normalize_id_text, "0x", S2_READ),
        (vantrel.s2_normalize_id_text, "18446744073709551616", S2_READ),
        (vantrel.s2_normalize_id_text, "0x10000000000000000", S2_READ),
    ],
)
def test_id_text_refusals(function, text, message):
    if isinstance(message, int):
        assert function(text) == message
        return
    with pytest.raises(ValueError) as info:
        function(text)
    assert str(info.value) == message


def test_id_text_arguments():
    for function in (vantrel.h3_normalize_id_text, vantrel.s2_normalize_id_text):
        for value in (None, 5, b"5"):
            with pytest.raises(TypeError, match="^argument 'value': "):
                function(value)


@pytest.mark.parametrize(
    "function, value, ok, limit",
    [
        (vantrel.h3_normalize_resolution_value, 0, True, 15),
        (vantrel.h3_normalize_resolution_value, 15, True, 15),
        (vantrel.h3_normalize_resolution_value, 16, False, 15),
        (vantrel.h3_normalize_resolution_value, -1, False, 15),
        (vantrel.h3_normalize_resolution_value, -(2**63), False, 15),
        (vantrel.s2_normalize_level_value, 30, True, 30),
        (vantrel.s2_normalize_level_value, 31, False, 30),
        (vantrel.s2_normalize_level_value, -1, False, 30),
    ],
)
def test_resolution_and_level_ranges(function, value, ok, limit):
    if ok:
        assert function(value, "res") == value
    else:
        with pytest.raises(ValueError) as info:
            function(value, "res")
        assert str(info.value) == f"invalid input: res must be between 0 and {limit}"


def test_resolution_arguments():
    with pytest.raises(OverflowError):
        vantrel.h3_normalize_resolution_value(2**63, "res")
    with pytest.raises(TypeError, match="^argument 'value': "):
        vantrel.h3_normalize_resolution_value(3.0, "res")
    with pytest.raises(TypeError, match="^argument 'field_name': "):
        vantrel.s2_normalize_level_value(3, None)


def test_parent_checks():
    assert vantrel.h3_validate_parent_resolutions_value(9, []) is None
    assert vantrel.h3_validate_parent_resolutions_value(9, [8, 0, 5]) is None
    with pytest.raises(ValueError, match="^invalid input: parent_resolutions must be less than resolution$"):
        vantrel.h3_validate_parent_resolutions_value(9, [5, 9])
    # The child itself is not range-checked here.
    assert vantrel.s2_validate_parent_levels_value(40, [35]) is None
    with pytest.raises(ValueError, match="^invalid input: parent_levels must be less than level$"):
        vantrel.s2_validate_parent_levels_value(3, [3])
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        vantrel.h3_validate_parent_resolutions_value(9, "5")
    with pytest.raises(OverflowError):
        vantrel.h3_validate_parent_resolutions_value(256, [])
    with pytest.raises(OverflowError):
        vantrel.s2_validate_parent_levels_value(9, [-1])


@pytest.mark.parametrize("cell", [H3, 0x0123456789ABCDEF, MAX, 0])
@pytest.mark.parametrize("resolution, parent", [(9, 5), (9, 8), (15, 0), (10, 9), (1, 0)])
def test_scaffold_parent_keys(cell, resolution, parent):
    key = vantrel.h3_scaffold_parent_id_value(cell, resolution, parent)
    assert key == scaffold(cell, resolution, parent)
    # The key always carries its own parent resolution.
    assert key >> 63 == 1 and (key >> 56) & 0x7F == parent


def test_scaffold_keys_of_different_parents_never_collide():
    # Shifting a real H3 cell by 3 bits reaches the parent field: without keeping the cell below it,
    # the parent 8 of a resolution-9 cell and the parent 9 of a resolution-10 cell would coincide.
    assert vantrel.h3_scaffold_parent_id_value(H3, 9, 8) != vantrel.h3_scaffold_parent_id_value(H3, 10, 9)
    keys = {vantrel.h3_scaffold_parent_id_value(H3, 15, p) for p in range(15)}
    assert len(keys) == 15


@pytest.mark.parametrize(
    "args, message",
    [
        ((H3, 9, 9), "invalid input: parent_resolutions must be less than resolution"),
        ((H3, 9, 12), "invalid input: parent_resolutions must be less than resolution"),
        ((H3, 16, 2), "invalid input: resolution must be between 0 and 15"),
        ((H3, 255, 254), "invalid input: resolution must be between 0 and 15"),
    ],
)
def test_scaffold_refusals(args, message):
    with pytest.raises(ValueError) as info:
        vantrel.h3_scaffold_parent_id_value(*args)
    assert str(info.value) == message


def test_scaffold_arguments():
    with pytest.raises(OverflowError):
        vantrel.h3_scaffold_parent_id_value(-1, 9, 5)
    with pytest.raises(OverflowError):
        vantrel.h3_scaffold_parent_id_value(H3, 256, 5)
    with pytest.raises(TypeError, match="^argument 'cell': "):
        vantrel.h3_scaffold_parent_id_value(float(H3), 9, 5)


def test_expand_sparse_set():
    assert vantrel.h3_expand_sparse_set_value([], 9, []) == []
    assert vantrel.h3_expand_sparse_set_value([7, 7], 9, []) == [7]
    # Two cells agreeing above their 12 lowest bits share one parent at resolution 5.
    a, b = H3, H3 ^ 0xABC
    expanded = vantrel.h3_expand_sparse_set_value([a, b], 9, [5, 5])
    assert expanded == sorted([a, b, scaffold(a, 9, 5)])
    assert scaffold(a, 9, 5) == scaffold(b, 9, 5)
    cells = [(k * 7919) % 5000 + H3 for k in range(3000)]
    many = vantrel.h3_expand_sparse_set_value(cells, 9, [8, 3])
    assert many == sorted({*cells, *(scaffold(c, 9, 8) for c in cells), *(scaffold(c, 9, 3) for c in cells)})
    with pytest.raises(ValueError, match="^invalid input: parent_resolutions must be less than resolution$"):
        vantrel.h3_expand_sparse_set_value([], 9, [9])
    with pytest.raises(ValueError, match="^invalid input: resolution must be between 0 and 15$"):
        vantrel.h3_expand_sparse_set_value([1], 16, [])
    with pytest.raises(TypeError):
        vantrel.h3_expand_sparse_set_value("1", 9, [])
    with pytest.raises(OverflowError):
        vantrel.h3_expand_sparse_set_value([2**64], 9, [])


def test_sparse_rows_and_columns():
    assert vantrel.geo_assemble_sparse_row_value(5, [7, 5, 3]) == [3, 5, 7]
    assert vantrel.geo_assemble_sparse_row_value(5, []) == [5]
    assert vantrel.geo_assemble_sparse_row_value(1, [TOP]) == [1, TOP]
    assert vantrel.geo_assemble_sparse_column_value([1, 2], [[2, 9], [1, 1]]) == [[1, 2], [1, 2, 9]]
    assert vantrel.geo_assemble_sparse_column_value([1], []) == [[1]]
    assert vantrel.geo_assemble_sparse_column_value([], []) == []
    assert vantrel.geo_assemble_sparse_column_value([MAX, 0], [(TOP, TOP)]) == [[TOP, MAX], [0, TOP]]
    assert vantrel.geo_assemble_route_sparse_rows_value([[3, 1, 3], [2]]) == [[1, 3], [2]]
    assert vantrel.geo_assemble_route_sparse_rows_value([]) == []
    assert vantrel.geo_validate_equal_row_count_value("lat", 4, 4) is None


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vantrel.geo_assemble_sparse_column_value([1, 2, 3], [[1, 2]]),
         "invalid input: parent cell column has 2 rows, expected 3"),
        (lambda: vantrel.geo_assemble_sparse_column_value([1, 2], [[1, 2], [1, 2, 3], [4]]),
         "invalid input: parent cell column has 3 rows, expected 2"),
        (lambda: vantrel.geo_assemble_route_sparse_rows_value([[1], []]),
         "invalid input: route cell row 1 must contain at least one cell"),
        (lambda: vantrel.geo_validate_equal_row_count_value("lat", 3, 4),
         "invalid input: coordinate feature 'lat' has 3 rows, expected 4"),
    ],
)
def test_sparse_refusals(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


def test_sparse_arguments():
    with pytest.raises(OverflowError):
        vantrel.geo_validate_equal_row_count_value("lat", -1, 4)
    with pytest.raises(TypeError, match="^argument 'parent_columns': "):
        vantrel.geo_assemble_sparse_column_value([1], ["12"])
    with pytest.raises(TypeError, match="^argument 'route_cells': "):
        vantrel.geo_assemble_route_sparse_rows_value([[1.5]])
