"""The vector-call parser's call-shape messages and the argument converters."""
import math
import os
import pathlib

import pytest


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda ft: ft.shape(1), "shape() missing 2 required positional arguments: 'b' and 'c'"),
        (lambda ft: ft.shape(1, 2), "shape() missing 1 required positional argument: 'c'"),
        (lambda ft: ft.shape(1, 2, 3), "shape() missing 1 required keyword argument: 'e'"),
        (lambda ft: ft.shape(1, 2, 3, 4, 5, e=1),
         "shape() takes from 3 to 4 positional arguments but 5 were given"),
        (lambda ft: ft.shape(1, 2, 3, c=3, e=1),
         "shape() got multiple values for argument 'c'"),
        (lambda ft: ft.shape(1, 2, 3, e=1, g=1),
         "shape() got an unexpected keyword argument 'g'"),
        (lambda ft: ft.shape(1, 2, 3, e=1, a=1, b=2),
         "shape() got some positional-only arguments passed as keyword arguments: 'a' and 'b'"),
        (lambda ft: ft.simple(), "simple() missing 1 required positional argument: 'x'"),
        (lambda ft: ft.simple(1, 2, 3),
         "simple() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda ft: ft.echo_int(1, 2), "echo_int() takes 1 positional arguments but 2 were given"),
        (lambda ft: ft.Counter(1).freeze(1),
         "Counter.freeze() takes 0 positional arguments but 1 was given"),
        (lambda ft: ft.Counter(1).add(), "Counter.add() missing 1 required positional argument: "
                                         "'amount'"),
        (lambda ft: ft.Counter(1, 2),
         "Counter.__new__() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda ft: ft.Counter(begin=1), "Counter.__new__() got an unexpected keyword argument "
                                         "'begin'"),
        (lambda ft: ft.Counter.from_value(), "Counter.from_value() missing 1 required positional "
                                             "argument: 'value'"),
    ],
)
def test_call_shape_messages(ft, call, message):
    with pytest.raises(TypeError) as info:
        call(ft)
    assert str(info.value) == message
    assert info.value.args == (message,)


def test_arguments_by_position_keyword_and_default(ft):
    assert ft.shape(1, 2, 3, e=5) == (1, 2, 3, 4, 5, 6)
    assert ft.shape(1, 2, c=3, d=7, e=5, f=8) == (1, 2, 3, 7, 5, 8)
    assert ft.simple(x=1) == (1, 2)
    assert ft.Counter().value == 0
    assert ft.Counter(start=9).value == 9
    assert ft.echo_optional() is None
    assert ft.echo_optional(None) is None
    assert ft.echo_optional(4) == 4


class Indexable:
    def __index__(self):
        return 11


@pytest.mark.parametrize(
    "function, value, expected",
    [
        ("echo_int", 2**63 - 1, 2**63 - 1),
        ("echo_int", True, 1),
        ("echo_int", Indexable(), 11),
        ("echo_u64", 2**64 - 1, 2**64 - 1),
        ("echo_u64", 2**63 - 1, 2**63 - 1),
        ("echo_u64", 2**63, 2**63),
        ("echo_u64", True, 1),
        ("echo_u64s", [0, 2**30, 2**62 + 1, 2**63, 2**64 - 1], [0, 2**30, 2**62 + 1, 2**63, 2**64 - 1]),
        ("echo_u8", 255, 255),
        ("echo_float", 3, 3.0),
        ("echo_float", -0.0, -0.0),
        ("echo_bool", False, False),
        ("echo_str", "naïve ☃", "naïve ☃"),
        ("echo_path", pathlib.Path("a") / "b.json", os.path.join("a", "b.json")),
        ("echo_path", b"raw/bytes", "raw/bytes"),
        ("echo_text_path", pathlib.Path("a") / "b.json", os.path.join("a", "b.json")),
        ("echo_text_path", "c.json", "c.json"),
        ("echo_floats", (1, 2.5), [1.0, 2.5]),
        ("echo_floats", [], []),
        ("echo_rows", [[1.0], (2, 3)], [[1.0], [2.0, 3.0]]),
    ],
)
def test_converters_accept(ft, function, value, expected):
    result = getattr(ft, function)(value)
    assert result == expected and type(result) is type(expected)


def test_float_nan_passes_through(ft):
    assert math.isnan(ft.echo_float(float("nan")))


@pytest.mark.parametrize(
    "function, value, error, message",
    [
        ("echo_int", 1.5, TypeError,
         "argument 'x': 'float' object cannot be interpreted as an integer"),
        ("echo_int", "3", TypeError,
         "argument 'x': 'str' object cannot be interpreted as an integer"),
        ("echo_int", 2**63, OverflowError, None),
        ("echo_u64", -1, OverflowError, "argument 'x': can't convert negative int to unsigned"),
        ("echo_u64", -(2**70), OverflowError, "argument 'x': can't convert negative int to unsigned"),
        ("echo_u64", 2**64, OverflowError, "argument 'x': int too big to convert"),
        ("echo_u64s", [1, -1], OverflowError, "argument 'x': can't convert negative int to unsigned"),
        ("echo_u8", 2**40, OverflowError, "argument 'x': out of range integral type conversion attempted"),
        ("echo_u8", 256, OverflowError, None),
        ("echo_float", "1.0", TypeError, "argument 'x': must be real number, not str"),
        ("echo_bool", 1, TypeError, "argument 'x': 'int' object cannot be converted to 'bool'"),
        ("echo_str", b"x", TypeError, "argument 'x': 'bytes' object cannot be converted to 'PyString'"),
        ("echo_path", 3, TypeError,
         "argument 'x': expected str, bytes or os.PathLike object, not int"),
        ("echo_text_path", b"raw/bytes", TypeError,
         "argument 'x': 'bytes' object cannot be converted to 'PyString'"),
        ("echo_text_path", 3, TypeError,
         "argument 'x': expected str, bytes or os.PathLike object, not int"),
        ("echo_floats", "12", TypeError,
         "argument 'x': Can't extract `str` to `Vec`"),
        ("echo_floats", 5, TypeError,
         "argument 'x': 'int' object cannot be converted to 'Sequence'"),
        ("echo_floats", [1.0, None], TypeError,
         "argument 'x': must be real number, not NoneType"),
        ("echo_optional", 1.5, TypeError,
         "argument 'x': 'float' object cannot be interpreted as an integer"),
    ],
)
def test_converters_refuse(ft, function, value, error, message):
    with pytest.raises(error) as info:
        getattr(ft, function)(value)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message


class FailingIndex:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


def test_argument_wrapping_keeps_the_inner_cause_and_other_classes(ft):
    cause = KeyError("inner cause")
    inner = TypeError("bad index")
    inner.__cause__ = cause
    with pytest.raises(TypeError) as info:
        ft.echo_int(FailingIndex(inner))
    assert str(info.value) == "argument 'x': bad index"
    assert info.value.__cause__ is cause
    # Only exactly TypeError is wrapped: a subclass or another class passes unchanged.
    class OwnTypeError(TypeError):
        pass
    for error in (ValueError("plain"), OwnTypeError("own")):
        with pytest.raises(type(error)) as info:
            ft.echo_int(FailingIndex(error))
        assert info.value is error
