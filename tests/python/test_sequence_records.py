"""The JSON records the sequence functions read: object and array forms, optional numbers, unknown
and repeated keys, kinds, and the reader's messages with their positions, seen through the
functions that take them."""
import json

import pytest

from vantrel import (
    sequence_blend_value,
    sequence_generate_group_oof_candidate_rows_value,
    sequence_group_error_summary_value,
    sequence_reference_path_posterior_mean_value,
    sequence_reference_path_viterbi_value,
    sequence_state_space_value,
    sequence_validate_oof_meta_training_value,
    sequence_validate_value,
)

REFERENCE = json.dumps({"axis": [0.0, 1.0, 2.0, 3.0], "signal": [1.0, 2.0, 3.0, 4.0]})
ROWS = [
    {"row_id": "r0", "position": 0.0, "target": 1.1},
    {"row_id": "r1", "position": 1.0, "target": 2.2},
    {"row_id": "r2", "position": 2.0},
    {"row_id": "r3", "position": 3.0},
]
SERIES = json.dumps({"series_id": "s", "rows": ROWS})


def row_array(row):
    return [row["row_id"], row["position"], row.get("target"), row.get("reference_axis"),
            row.get("reference_signal"), row.get("auxiliary_rate")]


def series_reading(text):
    """What the state-space function makes of a series text."""
    return sequence_state_space_value(text, REFERENCE)


def message(call, *args, **kwargs):
    with pytest.raises(ValueError) as raised:
        call(*args, **kwargs)
    return str(raised.value)


def test_array_and_object_forms_read_alike():
    as_arrays = json.dumps(["s", [row_array(row) for row in ROWS]])
    assert series_reading(as_arrays) == series_reading(SERIES)
    # The frame's one field, and the reference signal, in array form too.
    frame = sequence_validate_value(json.dumps({"series": [json.loads(SERIES)]}))
    assert sequence_validate_value(json.dumps([[json.loads(as_arrays)]])) == frame
    assert series_reading(SERIES) == sequence_state_space_value(SERIES, json.dumps([[0, 1, 2, 3], [1, 2, 3, 4]]))
    # An empty series reads in both forms; the engine then refuses it alike.
    empty = message(series_reading, '{"series_id":"s","rows":[]}')
    assert empty == message(series_reading, ' [ "s" , [ ] ] ')
    assert empty == "invalid input: sequence series requires at least two rows"


def test_optional_numbers_absent_null_and_extra_keys():
    nulls = [dict(row, target=row.get("target"), reference_axis=None, auxiliary_rate=None) for row in ROWS]
    extra = [dict(row, covariates={"x": [1, {"deep": [None, True, "t"]}]}, note="ignored") for row in ROWS]
    expected = series_reading(SERIES)
    for rows in (nulls, extra):
        assert series_reading(json.dumps({"series_id": "s", "rows": rows, "unused": {}})) == expected
    # Integers read as doubles.
    integral = [dict(row, position=int(row["position"])) for row in ROWS]
    assert series_reading(json.dumps({"series_id": "s", "rows": integral})) == expected


def test_configuration_records():
    default_space = json.dumps({"initial_axis_variance": 1.0, "initial_rate_variance": 1.0,
                                "axis_process_variance": 0.001, "rate_process_variance": 0.001,
                                "signal_observation_variance": 0.01, "sigma_point_alpha": 0.001,
                                "sigma_point_beta": 2.0, "sigma_point_kappa": 0.0})
    assert sequence_state_space_value(SERIES, REFERENCE, default_space) == series_reading(SERIES)
    array_space = json.dumps([1.0, 1.0, 0.001, 0.001, 0.01, None, 0.001, 2.0, 0.0])
    assert sequence_state_space_value(SERIES, REFERENCE, array_space) == series_reading(SERIES)

    default_path = sequence_reference_path_viterbi_value(SERIES, REFERENCE)
    without_start = json.dumps({"emission_scale": 1.0, "student_t_df": 4.0, "transition_penalty": 0.01,
                                "smoothness_penalty": 0.0, "start_penalty": 0.0})
    assert sequence_reference_path_viterbi_value(SERIES, REFERENCE, without_start) == default_path
    # Array form: start_axis is the fifth element, start_penalty the sixth.
    started = {"emission_scale": 1.0, "student_t_df": 4.0, "transition_penalty": 0.01, "smoothness_penalty": 0.0,
               "start_axis": 3.0, "start_penalty": 50.0}
    by_object = sequence_reference_path_viterbi_value(SERIES, REFERENCE, json.dumps(started))
    by_array = sequence_reference_path_viterbi_value(SERIES, REFERENCE, json.dumps(list(started.values())))
    assert by_array == by_object != default_path
    assert json.loads(by_object)["points"][0]["axis"] == 3.0


def test_name_maps_keep_the_last_value_in_name_order():
    candidates = json.dumps([{"name": name, "predictions": [{"series_id": "s", "row_id": "r", "value": 1.0}]}
                             for name in ("a", "b")])
    out = json.loads(sequence_blend_value(candidates, '{"b": 1, "a": 2, "b": 3}'))
    assert list(out["weights"].items()) == [("a", 2.0), ("b", 3.0)]
    rows = '[{"group_id":"g","row_id":"r","actual":1,"candidate_predictions":{"b":1,"a":2,"b":3},' \
           '"train_group_ids":["h"]}]'
    assert sequence_validate_oof_meta_training_value(rows) is None


S = '"series_id":"s","rows":[]'
READ_ERRORS = [
    # (function, arguments, message)
    (series_reading, ('["s"]',), "invalid sequence series: invalid length 1, expected struct SequenceSeries with "
                                 "2 elements at line 1 column 5"),
    (series_reading, ('["s",[],1]',), "invalid sequence series: trailing characters at line 1 column 9"),
    (series_reading, ('{' + S + '}  x',), "invalid sequence series: trailing characters at line 1 column 30"),
    (series_reading, ('{"series_id":"s","rows":[{"row_id":"a","position":1,"row_id":"b"}]}',),
     "invalid sequence series: duplicate field `row_id` at line 1 column 60"),
    (series_reading, ('{"series_id":"s","rows":[{"row_id":"a","position":1,"target":null,"target":2}]}',),
     "invalid sequence series: duplicate field `target`"),
    (series_reading, ('{"series_id":"s","rows":[{"Row_Id":"a","position":1}]}',),
     "invalid sequence series: missing field `row_id`"),
    (series_reading, ('{"series_id":"s","rows":[{"row_id":"a"}]}',),
     "invalid sequence series: missing field `position` at line 1 column 39"),
    (series_reading, ('{"series_id":"s","rows":[{"row_id":"a","position":"3"}]}',),
     'invalid sequence series: invalid type: string "3", expected f64'),
    (series_reading, ('{"series_id":"s","rows":[{"row_id":"a","position":null}]}',),
     "invalid sequence series: invalid type: null, expected f64"),
    (series_reading, ('{"series_id":7,"rows":[]}',), "invalid sequence series: invalid type: integer `7`, "
                                                     "expected a string"),
    (series_reading, ('{"series_id":"s","rows":{}}',), "invalid sequence series: invalid type: map, "
                                                       "expected a sequence"),
    (series_reading, ('{"series_id":"s","rows":[{"row_id":"a","position":1e400}]}',),
     "invalid sequence series: number out of range"),
    (series_reading, ('',), "invalid sequence series: EOF while parsing a value at line 1 column 0"),
    (series_reading, ('  \n ',), "invalid sequence series: EOF while parsing a value at line 2"),
    (series_reading, ('{"series_id":"s",\n"rows":[}',), "invalid sequence series: expected value at line 2 column 9"),
    (series_reading, ('{"series_id":"s","rows":[nul]}',), "invalid sequence series: expected ident"),
    (series_reading, ('true',), "invalid sequence series: invalid type: boolean `true`, expected struct "
                                "SequenceSeries"),
    (sequence_validate_value, ('{"series":[1]}',),
     "invalid sequence frame: invalid type: integer `1`, expected struct SequenceSeries"),
    (sequence_validate_value, ('[]',),
     "invalid sequence frame: invalid length 0, expected struct SequenceFrame with 1 element at line 1"),
    (sequence_state_space_value, (SERIES, '{}'), "invalid reference signal: missing field `axis` at line 1 column 2"),
    (sequence_state_space_value, (SERIES, REFERENCE, '{}'),
     "invalid state-space config: missing field `initial_axis_variance`"),
    (sequence_state_space_value, (SERIES, REFERENCE, '[1.0,1.0,0.001,0.001,0.01,null,0.001,2.0]'),
     "invalid state-space config: invalid length 8, expected struct SequenceStateSpaceConfig with 9 elements"),
    (sequence_reference_path_viterbi_value, (SERIES, REFERENCE, '{"emission_scale":1,"student_t_df":4,'
                                             '"transition_penalty":0,"smoothness_penalty":0,"start_axis":1}'),
     "invalid reference path config: missing field `start_penalty`"),
    (sequence_reference_path_posterior_mean_value, (SERIES, REFERENCE, 'null'),
     "invalid reference path config: invalid type: null, expected struct ReferencePathConfig"),
    (sequence_blend_value, ('{"name":"a","predictions":[]}', '{"a":1}'),
     "invalid sequence candidates: invalid type: map, expected a sequence"),
    (sequence_blend_value, ('[]', '{"a":true}'), "invalid blend weights: invalid type: boolean `true`, expected f64"),
    (sequence_blend_value, ('[]', '[]'), "invalid blend weights: invalid type: sequence, expected a map"),
    (sequence_blend_value, ('[]', None, '[{"series_id":"s","row_id":"r"}]', "validation"),
     "invalid sequence actuals: missing field `value`"),
    (sequence_validate_oof_meta_training_value, ('{}',), "invalid OOF rows: invalid type: map, expected a sequence"),
    (sequence_generate_group_oof_candidate_rows_value, ('{"validation_group_id":"g","train_group_ids":["h"],'
                                                        '"actuals":[]}',),
     "invalid OOF fold: missing field `candidates`"),
    (sequence_group_error_summary_value, ('[{"group_id":"g","row_id":"r","actual":1,"prediction":"x"}]',),
     'invalid group prediction rows: invalid type: string "x", expected f64'),
]


@pytest.mark.parametrize("call, args, expected", READ_ERRORS)
def test_reader_failures(call, args, expected):
    assert message(call, *args).startswith(expected)


def test_empty_candidate_list_reads():
    # The list is read (empty); the engine then finds the weight naming no candidate.
    assert message(sequence_blend_value, "[]", '{"a": 1}') == \
        "invalid input: blend weight references unknown candidate 'a'"
