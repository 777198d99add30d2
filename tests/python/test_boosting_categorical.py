"""categorical_fit_transform, categorical_transform and validate_feature_schema_json."""
import json

import pytest

import vantrel

SCHEMA = json.dumps({"names": ["city", "size"], "kinds": ["Categorical", "Numeric"]})
ROWS = [["paris", "1.5"], ["rome", "2"], ["paris", "3"], ["oslo", "4"]]
TARGETS = [1.0, 2.0, 3.0, 4.0]


def test_fit_transform_and_transform_round_trip():
    encoded, encoder_json = vantrel.categorical_fit_transform(ROWS, TARGETS, SCHEMA)
    encoder = json.loads(encoder_json)
    assert encoder["artifact_type"] == "vantrel.categorical_encoder"
    assert encoder["original_feature_count"] == 2
    assert encoder_json == json.dumps(encoder, separators=(",", ":"), ensure_ascii=False)  # compact text
    assert len(encoded) == 4 and all(len(row) == len(encoder["encoded_feature_names"]) for row in encoded)
    assert [row[-1] for row in encoded] == [1.5, 2.0, 3.0, 4.0]
    again = vantrel.categorical_transform(ROWS, encoder_json)
    assert again == encoded
    assert vantrel.categorical_fit_transform([["1"], ["2"]], [0.0, 1.0]) [0] == [[1.0], [2.0]]


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (([], []), {}, "invalid input: categorical rows must not be empty"),
        (([["a"], ["b", "c"]], [1.0, 2.0]), {}, "invalid input: categorical rows must be rectangular"),
        ((ROWS, TARGETS), {"low_cardinality_threshold": 0}, "invalid input: low_cardinality_threshold must be positive"),
        ((ROWS, TARGETS[:3], SCHEMA), {}, "invalid input: target length must match categorical rows"),
        ((ROWS, TARGETS, "{"), {}, None),
    ],
)
def test_fit_transform_errors(args, kwargs, message):
    with pytest.raises(ValueError) as info:
        vantrel.categorical_fit_transform(*args, **kwargs)
    if message is None:
        assert str(info.value).startswith("invalid feature_schema: ")
    else:
        assert str(info.value) == message


def test_argument_conversions():
    with pytest.raises(TypeError):
        vantrel.categorical_fit_transform([[1.5]], [1.0])
    with pytest.raises(OverflowError):
        vantrel.categorical_fit_transform(ROWS, TARGETS, low_cardinality_threshold=-1)
    with pytest.raises(TypeError):
        vantrel.categorical_fit_transform("ab", TARGETS)
    with pytest.raises(TypeError):
        vantrel.validate_feature_schema_json(None)


def test_transform_errors():
    with pytest.raises(ValueError, match="^invalid categorical encoder: "):
        vantrel.categorical_transform(ROWS, "not json")
    _, encoder_json = vantrel.categorical_fit_transform(ROWS, TARGETS, SCHEMA)
    with pytest.raises(ValueError, match="^invalid input: categorical encoder expected 2 features but received 1$"):
        vantrel.categorical_transform([["paris"]], encoder_json)


@pytest.mark.parametrize(
    "payload, message",
    [
        ({"names": [], "kinds": []}, None),
        ({"names": ["a", "a "], "kinds": ["Numeric", "Numeric"]}, None),
        ({"names": ["a", "a"], "kinds": ["Numeric", "Numeric"]},
         "invalid input: feature schema contains duplicate feature name 'a'"),
        ({"names": ["a", " "], "kinds": ["Numeric", "Numeric"]},
         "invalid input: feature schema name at index 1 must not be empty"),
        ({"names": ["a"], "kinds": []}, "invalid input: feature schema names length 1 does not match kinds length 0"),
        ({"names": ["a", "t"], "kinds": ["Numeric", {"Periodic": {"period": 0}}]},
         "invalid input: periodic feature 't' at index 1 must have a positive period"),
    ],
)
def test_validate_feature_schema_json(payload, message):
    if message is None:
        assert vantrel.validate_feature_schema_json(json.dumps(payload)) is None
        return
    with pytest.raises(ValueError) as info:
        vantrel.validate_feature_schema_json(json.dumps(payload))
    assert str(info.value) == message


def test_validate_feature_schema_json_reader_errors():
    with pytest.raises(ValueError, match="^invalid feature_schema JSON: "):
        vantrel.validate_feature_schema_json('{"names": [], "kinds": []} {}')
    doc = vantrel.validate_feature_schema_json.__doc__
    assert doc.startswith("Validate a serialized feature schema")
    assert vantrel.validate_feature_schema_json.__text_signature__ == "(payload)"
