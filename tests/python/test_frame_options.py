"""Constructor option tables, getters bound to members and JSON records, jobs, array views, flags."""
import json

import numpy as np
import pytest


def test_signature_is_written_from_the_options(ft):
    assert ft.Settings.__doc__ == ""
    assert ft.Settings.__text_signature__ == (
        '(levels, depth=3, rate=0.50, mode="fast", columns=None, flag=False, workers=None)')
    assert ft.Settings.place.__text_signature__ == "($self, x, *, label=None)"
    assert ft.echo_flag.__doc__ == "Echo a flag." and ft.echo_flag.__text_signature__ == "(flag=True)"


def test_options_are_stored_and_read_back(ft):
    settings = ft.Settings([1.0, 2.0])
    assert (settings.levels, settings.depth, settings.rate, settings.mode, settings.mode_value) == (
        [1.0, 2.0], 3, 0.5, "fast", 0)
    # None, given or omitted, leaves the state's own default.
    assert settings.columns == [7] and ft.Settings([1.0], columns=None).columns == [7]
    assert settings.flag is False and settings.workers is None
    given = ft.Settings(levels=[0.5], depth=10, rate=2, mode="quick", columns=[1, 2], flag=np.bool_(True), workers=4)
    # A name is read back as given; the parsed value is kept beside it.
    assert (given.depth, given.rate, given.mode, given.mode_value) == (10, 2.0, "quick", 0)
    assert (given.columns, given.flag, given.workers) == ([1, 2], True, 4)
    assert ft.Settings([1.0], mode="slow").mode_value == 1


@pytest.mark.parametrize(
    "kwargs, message",
    [
        # Stage order: early, ranges (embedded groups first), ..., names.
        ({"levels": [], "depth": 11, "mode": "x", "workers": 0}, "workers must be positive"),
        ({"levels": [], "depth": 11, "mode": "x"}, "depth must be at most 10"),
        ({"levels": [], "mode": "x"}, "levels must not be empty"),
        ({"levels": [1.0], "mode": "Fast"}, "unknown mode \"Fast\"; expected 'fast' or 'slow'"),
    ],
)
def test_checks_run_stage_by_stage(ft, kwargs, message):
    with pytest.raises(ValueError) as info:
        ft.Settings(**kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "kwargs, fragment",
    [
        ({}, "missing 1 required positional argument: 'levels'"),
        ({"levels": [1.0], "flag": 1}, "argument 'flag'"),
        ({"levels": [1.0], "mode": None}, "argument 'mode'"),
        ({"levels": "ab"}, "argument 'levels'"),
        ({"levels": [1.0], "colour": 1}, "unexpected keyword argument 'colour'"),
    ],
)
def test_conversion_errors_come_first_and_name_the_parameter(ft, kwargs, fragment):
    with pytest.raises(TypeError) as info:
        ft.Settings(**kwargs)
    assert fragment in str(info.value)


def test_member_paths_through_an_absent_optional_read_as_defaults(ft):
    settings = ft.Settings([1.0])
    assert (settings.point_x, settings.point_label, settings.point_tags) == (0.0, None, [])
    assert settings.point_json is None and settings.point_tags_json == "[]"
    settings.place(1.5, label="a")
    assert (settings.point_x, settings.point_label, settings.point_tags) == (1.5, "a", [1, 2])
    assert json.loads(settings.point_json) == {"x": 1.5, "label": "a", "tags": [1, 2]}
    assert settings.point_json == '{"x":1.5,"label":"a","tags":[1,2]}'
    settings.place(-2.0)
    assert settings.point_label is None and settings.point_json == '{"x":-2.0,"tags":[1,2]}'


def test_pool_and_file_jobs(ft):
    assert ft.pool_sum([1.0, 2.0, 3.5]) == ft.pool_sum([1.0, 2.0, 3.5], 2) == 6.5
    with pytest.raises(ValueError, match="^invalid input: negative value$"):
        ft.pool_sum([1.0, -1.0], 3)
    with pytest.raises(OSError, match="^model IO error: disk gone$"):
        ft.file_failure("io")
    with pytest.raises(ValueError, match="^serialization error: bad text$"):
        ft.file_failure("serialization")
    with pytest.raises(ValueError, match="^invalid input: bad version$"):
        ft.file_failure("input")


def test_vector_views_and_flags(ft):
    assert ft.vector_copy(np.array([1.0, -0.0, np.inf])) == [1.0, -0.0, np.inf]
    assert ft.vector_copy(np.zeros(0)) == []
    with pytest.raises(TypeError) as info:
        ft.vector_copy(np.zeros(8)[::2])
    assert str(info.value) == "The given array is not contiguous"
    for wrong in (np.zeros((2, 2)), np.zeros(3, dtype=np.float32), [1.0]):
        with pytest.raises(TypeError, match=r"^argument 'vector': .* cannot be converted to 'ndarray\[float64, 1\]'$"):
            ft.vector_copy(wrong)
    assert ft.echo_flag() is True and ft.echo_flag(np.bool_(False)) is False
    with pytest.raises(TypeError, match="argument 'flag'"):
        ft.echo_flag(0)
