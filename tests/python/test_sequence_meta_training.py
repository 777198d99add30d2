"""The out-of-fold meta-training functions: rows generated from a fold and accepted by the check,
leakage refused by both, per-group errors computed here, and the refusals."""
import json

import numpy as np
import pytest

from vantrel import sequence_generate_group_oof_candidate_rows_value as generate
from vantrel import sequence_group_error_summary_value as summary
from vantrel import sequence_validate_oof_meta_training_value as check_rows


def predictions(group, values):
    return [{"series_id": group, "row_id": row, "value": value} for row, value in values.items()]


def fold(**changes):
    f = {"validation_group_id": "g2", "train_group_ids": ["g1", "g3"],
         "actuals": predictions("g2", {"b": 2.0, "a": 1.0}),
         "candidates": [{"name": "zeta", "predictions": predictions("g2", {"a": 1.5, "b": 2.5})},
                        {"name": "alpha", "predictions": predictions("g2", {"b": 1.0, "a": 0.0})}]}
    f.update(changes)
    return f


def test_generated_rows_round_trip_through_the_check():
    text = generate(json.dumps(fold()))
    assert text == ('[{"group_id":"g2","row_id":"a","actual":1.0,"candidate_predictions":{"alpha":0.0,"zeta":1.5},'
                    '"train_group_ids":["g1","g3"]},'
                    '{"group_id":"g2","row_id":"b","actual":2.0,"candidate_predictions":{"alpha":1.0,"zeta":2.5},'
                    '"train_group_ids":["g1","g3"]}]')
    assert check_rows(text) is None
    # The rows read back in array form too.
    rows = json.loads(text)
    as_arrays = [[r["group_id"], r["row_id"], r["actual"], r["candidate_predictions"], r["train_group_ids"]]
                 for r in rows]
    assert check_rows(json.dumps(as_arrays)) is None


def test_group_error_summary():
    rng = np.random.default_rng(7)
    data = []
    for group, n in (("b", 5), ("a", 3), ("c", 1)):
        for i in range(n):
            data.append({"group_id": group, "row_id": f"{group}{i}", "actual": float(rng.normal()),
                         "prediction": float(rng.normal())})
    text = summary(json.dumps(data))
    out = json.loads(text)
    assert list(out) == ["a", "b", "c"]
    assert text.startswith('{"a":{"count":3,"rmse":')
    for group, value in out.items():
        errors = np.array([d["actual"] - d["prediction"] for d in data if d["group_id"] == group])
        assert list(value) == ["count", "rmse", "mae"]
        assert value["count"] == len(errors)
        assert value["rmse"] == pytest.approx(float(np.sqrt(np.mean(errors ** 2))), rel=1e-12)
        assert value["mae"] == pytest.approx(float(np.mean(np.abs(errors))), rel=1e-12)


LEAK = "invalid input: leakage check failed: validation group 'g2' appears in its training groups"


def oof_row(**changes):
    r = {"group_id": "g", "row_id": "r", "actual": 1.0, "candidate_predictions": {"m": 1.0},
         "train_group_ids": ["h"]}
    r.update(changes)
    return r


CHECK_ERRORS = [
    ([], "invalid input: OOF meta-training rows must be nonempty"),
    ([oof_row(group_id="")], "invalid input: OOF group_id and row_id must be non-empty"),
    ([oof_row(), oof_row(row_id="")], "invalid input: OOF group_id and row_id must be non-empty"),
    ([oof_row(group_id="g2", train_group_ids=["g1", "g2"])], LEAK),
]


@pytest.mark.parametrize("rows, expected", CHECK_ERRORS)
def test_check_errors(rows, expected):
    with pytest.raises(ValueError) as raised:
        check_rows(json.dumps(rows))
    assert str(raised.value) == expected


GENERATE_ERRORS = [
    (fold(validation_group_id=""), "OOF validation_group_id must be non-empty"),
    (fold(train_group_ids=[]), "OOF train_group_ids must be nonempty"),
    (fold(train_group_ids=["g1", ""]), "OOF train_group_ids must be non-empty"),
    (fold(train_group_ids=["g2"]), LEAK[len("invalid input: "):]),
    (fold(candidates=[]), "OOF candidate generation requires at least one candidate"),
    (fold(candidates=[{"name": "", "predictions": predictions("g2", {"a": 1, "b": 2})}]),
     "OOF candidate names must be non-empty"),
    (fold(candidates=[{"name": "m", "predictions": predictions("g2", {"a": 1, "b": 2})}] * 2),
     "duplicate OOF candidate name 'm'"),
    (fold(actuals=predictions("g9", {"a": 1.0})), "OOF actual series_id 'g9' does not match validation group 'g2'"),
    (fold(actuals=[]), "candidate predictions must be nonempty"),
    (fold(candidates=[{"name": "m", "predictions": predictions("g2", {"a": 1})}]),
     "OOF candidate 'm' is not aligned to validation actual rows"),
]


@pytest.mark.parametrize("f, expected", GENERATE_ERRORS)
def test_generate_errors(f, expected):
    with pytest.raises(ValueError) as raised:
        generate(json.dumps(f))
    assert str(raised.value) == "invalid input: " + expected


SUMMARY_ERRORS = [
    ([], "group predictions must be nonempty"),
    ([{"group_id": "g", "row_id": "", "actual": 1, "prediction": 1}], "group prediction ids must be non-empty"),
]


@pytest.mark.parametrize("rows, expected", SUMMARY_ERRORS)
def test_summary_errors(rows, expected):
    with pytest.raises(ValueError) as raised:
        summary(json.dumps(rows))
    assert str(raised.value) == "invalid input: " + expected


@pytest.mark.parametrize("call, parameter, reader_text", [
    (generate, "fold_json", "invalid OOF fold: "),
    (check_rows, "rows_json", "invalid OOF rows: "),
    (summary, "rows_json", "invalid group prediction rows: "),
])
def test_arguments_and_reader_text(call, parameter, reader_text):
    assert call.__text_signature__ == f"({parameter})"
    with pytest.raises(TypeError, match=f"argument '{parameter}'"):
        call(None)
    with pytest.raises(ValueError) as raised:
        call("[1" if call is not generate else "{}")
    assert str(raised.value).startswith(reader_text)
    # An object where an array is expected, or the reverse.
    with pytest.raises(ValueError) as raised:
        call("[]" if call is generate else "{}")
    assert str(raised.value).startswith(reader_text + "invalid ")
