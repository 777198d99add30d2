"""The deep-model functions from Python: text signatures, argument conversions and the order in which
texts are parsed, the models' refusals with their texts, planted effects recovered through JSON
text, worked values of decision selection and the graph neural operator, and artifact texts mutated
key by key, which the predict functions refuse with ValueError and never crash on."""
import copy
import json
import math

import numpy as np
import pytest

import vantrel

INVALID = "invalid argument: "
UNKNOWN_GPU = ('invalid argument: unknown compute backend "gpu"; expected auto, cpu, cuda, directml, rocm (or hip), '
               'metal, or webgpu')


# ---- planted data -----------------------------------------------------------------------------------

def response_rows(n, slope, seed, binary=False):
    rng = np.random.default_rng(seed)
    rows = []
    for i in range(n):
        features = rng.normal(size=2)
        candidate = 2.0 * rng.random()
        signal = slope * candidate + 0.5 * features[0] + 0.1 * rng.normal()
        response = float(rng.random() < 1.0 / (1.0 + math.exp(-signal))) if binary else signal
        row = {"features": features.tolist(), "candidate_value": candidate, "response": response}
        if i % 2 == 0:
            row["group_id"] = f"g{i % 3}"
        rows.append(row)
    return rows


def logistic_data(n, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, 4))
    logits = -0.3 + x @ np.array([1.2, -0.8, 0.5, 0.0])
    labels = (rng.random(n) < 1.0 / (1.0 + np.exp(-logits))).astype(np.float64)
    return x, labels, logits


def log_loss(probabilities, labels):
    p = np.clip(np.asarray(probabilities), 1e-12, 1 - 1e-12)
    return float(-np.mean(labels * np.log(p) + (1 - labels) * np.log(1 - p)))


def service_rows(n, seed, noise=0.0):
    """Observed = baseline + 2 + 0.5 x0."""
    rng = np.random.default_rng(seed)
    rows = []
    for _ in range(n):
        features = rng.normal(size=2)
        baseline = 10.0 + 3.0 * rng.normal()
        rows.append({"baseline_value": baseline, "features": features.tolist(),
                     "actual_value": baseline + 2.0 + 0.5 * features[0] + noise * rng.normal()})
    return rows


def seasonal_panel(steps, entities, seed):
    """Entities with their own levels, a shared trend and a season, observed with noise 0.05."""
    rng = np.random.default_rng(seed)
    t, e = np.arange(steps)[:, None], np.arange(entities)[None, :]
    clean = 5.0 + e + 0.02 * t + np.sin(0.5 * t + e)
    return clean + 0.05 * rng.normal(size=clean.shape), clean


PAIR_ROWS = [{"source_id": "a", "target_id": "b", "features": [], "target": 11.0},
             {"source_id": "a", "target_id": "b", "features": [], "target": 13.0},
             {"source_id": "c", "target_id": "d", "features": [], "target": 12.0},
             {"source_id": "e", "target_id": "f", "features": [], "target": 4.0}]


@pytest.fixture(scope="module")
def artifacts():
    """One fitted artifact text per model, with the rows its predict function takes."""
    x, labels, _ = logistic_data(200, 11)
    panel, _ = seasonal_panel(40, 3, 12)
    return {
        "response": (vantrel.deep_response_curve_fit_value(json.dumps(response_rows(40, 0.5, 13)), "score",
                                                           backend="cpu"),
                     json.dumps(response_rows(5, 0.5, 14))),
        "event": (vantrel.deep_event_outcome_fit_value(json.dumps(x.tolist()), labels.tolist(), "cpu"),
                  json.dumps(x[:5].tolist())),
        "pair_effects": (vantrel.deep_directional_pair_fit_value(json.dumps(PAIR_ROWS), backend="cpu"),
                         json.dumps(PAIR_ROWS)),
        "pair_mlp": (vantrel.deep_directional_pair_fit_value(
            json.dumps(PAIR_ROWS), '{"architecture":"pair_embedding_mlp","epochs":20}', "cpu"), json.dumps(PAIR_ROWS)),
        "pair_moe": (vantrel.deep_directional_pair_fit_value(
            json.dumps(PAIR_ROWS), '{"architecture":"pair_regime_moe","epochs":20}', "cpu"), json.dumps(PAIR_ROWS)),
        "service": (vantrel.deep_service_residual_fit_value(json.dumps(service_rows(60, 15, 0.1)), "cpu"),
                    json.dumps(service_rows(5, 16))),
        "temporal": (vantrel.deep_temporal_entity_fit_value(json.dumps(panel.tolist()), 4, 2, "cpu"), 3),
    }


PREDICT = {
    "response": vantrel.deep_response_curve_predict_value,
    "event": vantrel.deep_event_outcome_predict_value,
    "pair_effects": vantrel.deep_directional_pair_predict_artifact_value,
    "pair_mlp": vantrel.deep_directional_pair_predict_artifact_value,
    "pair_moe": vantrel.deep_directional_pair_predict_artifact_value,
    "service": vantrel.deep_service_residual_predict_value,
    "temporal": vantrel.deep_temporal_entity_predict_value,
}


# ---- signatures -------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, signature", [
    ("deep_response_curve_fit_value", "(rows_json, response_type, monotone=None, backend=None)"),
    ("deep_response_curve_predict_value", "(artifact_json, rows_json)"),
    ("deep_event_outcome_fit_value", "(features_json, labels, backend=None)"),
    ("deep_event_outcome_predict_value", "(artifact_json, features_json)"),
    ("deep_directional_pair_fit_value", "(rows_json, options_json=None, backend=None)"),
    ("deep_directional_pair_predict_value", "(rows_json)"),
    ("deep_directional_pair_predict_artifact_value", "(artifact_json, rows_json)"),
    ("deep_service_residual_fit_value", "(rows_json, backend=None)"),
    ("deep_service_residual_predict_value", "(artifact_json, rows_json)"),
    ("deep_temporal_entity_fit_value", "(y_json, lookback, horizon, backend=None)"),
    ("deep_temporal_entity_predict_value", "(artifact_json, horizon)"),
    ("deep_constrained_decision_select_value",
     "(candidates_json, objective, constraints_json, fallback, risk_aversion=None)"),
    ("deep_choice_set_transformer_report_value",
     "(candidates_json, temperature=1.0, monotone_candidate_value=None, backend=None)"),
    ("deep_graph_neural_operator_predict_value",
     "(field_values_json, coordinates_json, edges, exogenous_fields_json, smoothing, coordinate_scale, "
     "backend=None)"),
    ("deep_neural_operator_synthetic_benchmark_value", "()"),
])
def test_signatures(name, signature):
    assert getattr(vantrel, name).__text_signature__ == signature


# ---- conversions and parse order --------------------------------------------------------------------

def test_argument_conversions():
    rows = json.dumps(response_rows(20, 1.0, 1))
    cases = [
        (lambda: vantrel.deep_response_curve_fit_value(rows.encode(), "score"), TypeError, "^argument 'rows_json': "),
        (lambda: vantrel.deep_response_curve_fit_value(rows, None), TypeError, "^argument 'response_type': "),
        (lambda: vantrel.deep_response_curve_fit_value(rows, "score", 1), TypeError, "^argument 'monotone': "),
        (lambda: vantrel.deep_event_outcome_fit_value("[[1.0]]", "1"), TypeError,
         "^argument 'labels': Can't extract `str` to `Vec`$"),
        (lambda: vantrel.deep_event_outcome_fit_value("[[1.0]]", [None]), TypeError, "^argument 'labels': "),
        (lambda: vantrel.deep_temporal_entity_fit_value("[[1.0]]", -1, 1), OverflowError, "negative"),
        (lambda: vantrel.deep_temporal_entity_fit_value("[[1.0]]", "2", 1), TypeError, "^argument 'lookback': "),
        (lambda: vantrel.deep_temporal_entity_fit_value("[[1.0]]", 2.0, 1), TypeError, "^argument 'lookback': "),
        (lambda: vantrel.deep_temporal_entity_predict_value("{}", -1), OverflowError, "negative"),
        (lambda: vantrel.deep_choice_set_transformer_report_value("[]", None), TypeError,
         "^argument 'temperature': "),
        (lambda: vantrel.deep_constrained_decision_select_value("[]", "x", "{}", "raise", "0"), TypeError,
         "^argument 'risk_aversion': "),
        (lambda: vantrel.deep_graph_neural_operator_predict_value("[[1.0]]", "[[0,0]]", [[0, 0, 1.0]], "[]", 0.5, 0.1),
         TypeError, "^argument 'edges': 'list' object cannot be converted to 'PyTuple'$"),
        (lambda: vantrel.deep_graph_neural_operator_predict_value("[[1.0]]", "[[0,0]]", "x", "[]", 0.5, 0.1),
         TypeError, "^argument 'edges': Can't extract `str` to `Vec`$"),
        (lambda: vantrel.deep_graph_neural_operator_predict_value("[[1.0]]", "[[0,0]]", [(0, -1, 1.0)], "[]", 0.5,
                                                                  0.1), OverflowError, "negative"),
        (lambda: vantrel.deep_graph_neural_operator_predict_value("[[1.0]]", "[[0,0]]", [(0, 0)], "[]", 0.5, 0.1),
         ValueError, "^expected tuple of length 3, but got tuple of length 2$"),
        (lambda: vantrel.deep_graph_neural_operator_predict_value("[[1.0]]", "[[0,0]]", [], "[]", None, 0.1),
         TypeError, "^argument 'smoothing': "),
        (lambda: vantrel.deep_response_curve_fit_value(rows), TypeError, "response_type"),
        (lambda: vantrel.deep_directional_pair_predict_value(rows_json="[]", extra=1), TypeError, "extra"),
        (lambda: vantrel.deep_neural_operator_synthetic_benchmark_value(1), TypeError, "takes no arguments"),
    ]
    for call, exception, pattern in cases:
        with pytest.raises(exception, match=pattern):
            call()
    # Conversions come before any parsing: the bad text is never read.
    with pytest.raises(TypeError, match="^argument 'backend': "):
        vantrel.deep_service_residual_fit_value("not json", backend=3)


def test_sequences_and_none_stand_for_omitted():
    x, labels, _ = logistic_data(60, 2)
    features = json.dumps(x.tolist())
    reference = vantrel.deep_event_outcome_fit_value(features, labels.tolist(), "cpu")
    assert vantrel.deep_event_outcome_fit_value(features, tuple(labels), "cpu") == reference
    assert vantrel.deep_event_outcome_fit_value(features, labels, backend="cpu") == reference
    rows = json.dumps(response_rows(30, 0.8, 3))
    assert (vantrel.deep_response_curve_fit_value(rows, "score", None, "cpu")
            == vantrel.deep_response_curve_fit_value(rows, "score", backend="cpu"))
    pair_rows = json.dumps(PAIR_ROWS)
    omitted = vantrel.deep_directional_pair_fit_value(pair_rows)
    assert vantrel.deep_directional_pair_fit_value(pair_rows, None, None) == omitted
    assert vantrel.deep_directional_pair_fit_value(pair_rows, "{}") == omitted
    assert vantrel.deep_directional_pair_fit_value(pair_rows, '{"unknown_key":1}') == omitted
    candidates = json.dumps([{"decision_id": "d", "candidate_id": "c", "utility": 1.0, "risk_score": 0.5}])
    assert (vantrel.deep_constrained_decision_select_value(candidates, "risk_adjusted_utility", "{}", "raise")
            == vantrel.deep_constrained_decision_select_value(candidates, "risk_adjusted_utility", "{}", "raise", 0.0)
            == vantrel.deep_constrained_decision_select_value(candidates, "risk_adjusted_utility", "{}", "raise", None))
    choice = json.dumps([{"decision_id": "d", "candidate_id": "c", "candidate_value": 1.0},
                         {"decision_id": "d", "candidate_id": "e", "candidate_value": 2.0}])
    assert (vantrel.deep_choice_set_transformer_report_value(choice, 2, backend="cpu")
            == vantrel.deep_choice_set_transformer_report_value(choice, 2.0, None, "cpu"))


def test_texts_are_parsed_in_parameter_order(artifacts):
    artifact, _ = artifacts["response"]
    # A bad artifact is reported before bad rows; bad rows only once the artifact parsed.
    with pytest.raises(ValueError, match="^EOF while parsing an object at line 1 column 1$"):
        vantrel.deep_response_curve_predict_value("{", "[")
    with pytest.raises(ValueError, match="^EOF while parsing a list at line 1 column 1$"):
        vantrel.deep_response_curve_predict_value(artifact, "[")
    with pytest.raises(ValueError, match="^missing field `features`"):
        vantrel.deep_response_curve_predict_value(artifact, '[{"candidate_value":1}]')
    field, coordinates = "[[1.0, 2.0]]", "[[0, 0], [1, 0]]"
    operator = vantrel.deep_graph_neural_operator_predict_value
    with pytest.raises(ValueError, match="at line 1 column 1$") as first:
        operator("[", "{", [], "x", 0.5, 0.1)
    assert str(first.value).startswith("EOF while parsing a list")
    with pytest.raises(ValueError, match="^invalid type: map, expected a sequence"):
        operator(field, "{}", [], "x", 0.5, 0.1)
    with pytest.raises(ValueError, match="^expected value at line 1 column 1$"):
        operator(field, coordinates, [], "x", 0.5, 0.1)
    # Candidates are objects, constraints one object of numbers.
    select = vantrel.deep_constrained_decision_select_value
    with pytest.raises(ValueError, match=r"^invalid type: integer `3`, expected a map at line 1 column 3$"):
        select("[3]", "x", "[", "raise")
    with pytest.raises(ValueError, match="^invalid type: sequence, expected a map"):
        select("[]", "x", "[]", "raise")
    with pytest.raises(ValueError, match='^invalid type: string "1", expected f64'):
        select("[]", "x", '{"max_risk_score":"1"}', "raise")
    with pytest.raises(ValueError, match="^invalid type: integer `3`, expected a map"):
        vantrel.deep_choice_set_transformer_report_value("[3]")


# ---- the models' refusals ---------------------------------------------------------------------------

def test_model_refusals():
    two = "[[1.0], [2.0]]"
    cases = [
        (lambda: vantrel.deep_response_curve_fit_value("[]", "score", backend="cpu"),
         "response rows cannot be empty"),
        (lambda: vantrel.deep_response_curve_fit_value(json.dumps(response_rows(5, 1, 1)), "score", "Up", "cpu"),
         "unknown monotone mode Up"),
        (lambda: vantrel.deep_response_curve_fit_value(json.dumps(response_rows(5, 1, 1)), "score", backend="gpu"),
         UNKNOWN_GPU[len(INVALID):]),
        (lambda: vantrel.deep_event_outcome_fit_value("[[1.0], [2.0], [3.0]]", [1.0, 0.0], "cpu"),
         "labels must have the same nonzero row count as features"),
        (lambda: vantrel.deep_event_outcome_fit_value(two, [0.0, 1.5], "cpu"),
         "event labels must be finite values in [0, 1]"),
        (lambda: vantrel.deep_directional_pair_fit_value("[]", backend="cpu"), "directional pair rows cannot be empty"),
        (lambda: vantrel.deep_directional_pair_fit_value(json.dumps(PAIR_ROWS), '{"architecture":"lstm"}', "cpu"),
         "unknown directional pair architecture lstm"),
        (lambda: vantrel.deep_directional_pair_predict_value('[{"source_id":"a","target_id":"b","features":[]}]'),
         "directional pair fit rows must include target values"),
        (lambda: vantrel.deep_service_residual_fit_value("[]", "cpu"), "service residual rows cannot be empty"),
        (lambda: vantrel.deep_temporal_entity_fit_value("[]", 2, 1, "cpu"), "panel matrix must be non-empty"),
        (lambda: vantrel.deep_temporal_entity_fit_value("[[1.0], [2.0]]", 0, 1, "cpu"),
         "lookback and horizon must be positive"),
        (lambda: vantrel.deep_temporal_entity_fit_value("[[1.0], [2.0], [3.0]]", 2, 1, "cpu"),
         "panel history must exceed lookback plus horizon"),
        (lambda: vantrel.deep_choice_set_transformer_report_value("[]"), "choice-set candidates cannot be empty"),
        (lambda: vantrel.deep_choice_set_transformer_report_value(
            '[{"decision_id":"d","candidate_id":"c","candidate_value":1}]', 1.0, "up"),
         "unsupported monotone mode up"),
        (lambda: vantrel.deep_choice_set_transformer_report_value('[{}]', 0.0), "temperature must be finite and positive"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == INVALID + message


# ---- planted effects through JSON -------------------------------------------------------------------

def test_response_curve_recovers_the_candidate_slope():
    artifact = vantrel.deep_response_curve_fit_value(json.dumps(response_rows(200, 1.2, 4)), "score", "increasing",
                                                     "cpu")
    document = json.loads(artifact)
    assert document["model_class"] == "ResponseCurveModel" and document["monotone"] == "increasing"
    assert abs(document["candidate_slope"] - 1.2) < 0.15
    query = [{"features": [0.3, -0.1], "candidate_value": 0.5, "candidate_id": "low"},
             {"features": [0.3, -0.1], "candidate_value": 1.5, "group_id": "g", "candidate_id": "high"}]
    text = vantrel.deep_response_curve_predict_value(artifact, json.dumps(query))
    predictions = json.loads(text)
    assert [list(p) for p in predictions] == [["group_id", "candidate_id", "candidate_value", "response_score",
                                               "response_probability", "calibrated_probability"]] * 2
    assert (predictions[0]["group_id"], predictions[1]["candidate_id"]) == (None, "high")
    assert predictions[0]["response_probability"] is None
    assert predictions[1]["response_score"] - predictions[0]["response_score"] == pytest.approx(
        document["candidate_slope"], abs=1e-12)
    # A binary response: the positive rate joins the calibration, predictions carry probabilities.
    rows = response_rows(120, 1.0, 5, binary=True)
    binary = json.loads(vantrel.deep_response_curve_fit_value(json.dumps(rows), "binary", backend="cpu"))
    assert binary["calibration"]["positive_rate"] == pytest.approx(np.mean([r["response"] for r in rows]))
    row = json.loads(vantrel.deep_response_curve_predict_value(json.dumps(binary), json.dumps(rows[:1])))[0]
    assert row["response_probability"] == pytest.approx(1 / (1 + math.exp(-row["response_score"])))


def test_event_outcome_is_near_the_generating_model():
    x, labels, _ = logistic_data(1500, 1)
    test_x, test_labels, test_logits = logistic_data(3000, 2)
    artifact = vantrel.deep_event_outcome_fit_value(json.dumps(x.tolist()), labels, "cpu")
    assert json.loads(artifact)["model_class"] == "EventOutcomeModel"
    rows = json.loads(vantrel.deep_event_outcome_predict_value(artifact, json.dumps(test_x.tolist())))
    assert list(rows[0]) == ["logit", "probability", "calibrated_probability"]
    ours = [row["probability"] for row in rows]
    truth = 1 / (1 + np.exp(-test_logits))
    assert log_loss(ours, test_labels) < 1.05 * log_loss(truth, test_labels)


def test_directional_pair_effects_worked_values():
    artifact = vantrel.deep_directional_pair_fit_value(json.dumps(PAIR_ROWS), backend="cpu")
    document = json.loads(artifact)
    assert document["model_class"] == "DirectionalPairForecaster"
    assert document["architecture"] == "shrinkage_effects"
    assert (document["intercept"], document["pair_weights"]["a->b"], document["source_weights"]["c"]) == (10.0, 1.0, 0.4)
    assert document["source_weights"]["a"] == 4.0 / 6.0
    query = json.dumps([{"source_id": "a", "target_id": "b", "features": []},
                        {"source_id": "b", "target_id": "a", "features": []}])
    predictions = vantrel.deep_directional_pair_predict_artifact_value(artifact, query)
    assert predictions == [((10.0 + 1.0) + 4.0 / 6.0) + document["target_weights"]["b"], 10.0]
    # The one-call form fits the default (effects) model and predicts the same rows.
    assert vantrel.deep_directional_pair_predict_value(json.dumps(PAIR_ROWS)) == \
        vantrel.deep_directional_pair_predict_artifact_value(artifact, json.dumps(PAIR_ROWS))


def test_directional_pair_network_learns_the_source_and_target_effects():
    rng = np.random.default_rng(7)
    alpha, beta = rng.normal(size=8), rng.normal(size=8)
    rows = [{"source_id": f"s{i}", "target_id": f"t{j}", "features": [], "target": 10 + alpha[i] + beta[j]}
            for _ in range(2) for i in range(8) for j in range(8)]
    artifact = vantrel.deep_directional_pair_fit_value(
        json.dumps(rows), '{"architecture":"pair_embedding_mlp","epochs":300,"seed":3}', "cpu")
    assert json.loads(artifact)["architecture"] == "pair_embedding_mlp"
    predictions = np.array(vantrel.deep_directional_pair_predict_artifact_value(artifact, json.dumps(rows)))
    targets = np.array([row["target"] for row in rows])
    assert np.sqrt(np.mean((predictions - targets) ** 2)) < 0.5 * np.std(targets)


def test_service_residual_removes_the_planted_bias():
    artifact = vantrel.deep_service_residual_fit_value(json.dumps(service_rows(800, 1)), "cpu")
    assert json.loads(artifact)["model_class"] == "ServiceTimeResidualModel"
    test = service_rows(300, 2)
    rows = json.loads(vantrel.deep_service_residual_predict_value(artifact, json.dumps(test)))
    assert list(rows[0]) == ["prediction", "residual_mean", "lower_quantile", "upper_quantile"]
    errors = [row["prediction"] - case["actual_value"] for row, case in zip(rows, test)]
    assert math.sqrt(np.mean(np.square(errors))) < 0.1  # the bias alone is 2
    assert all(row["lower_quantile"] <= row["prediction"] <= row["upper_quantile"] for row in rows)


def test_temporal_entity_follows_the_season():
    y, clean = seasonal_panel(200, 4, 3)
    artifact = vantrel.deep_temporal_entity_fit_value(json.dumps(y[:199].tolist()), 4, 1, "cpu")
    assert json.loads(artifact)["model_class"] == "TemporalEntityTransformer"
    forecast = np.array(json.loads(vantrel.deep_temporal_entity_predict_value(artifact, 0)))
    assert forecast.shape == (1, 4)
    # The last value misses the season's next step by about 0.3; the model by about the noise.
    assert np.sqrt(np.mean((forecast[0] - clean[199]) ** 2)) < 0.1
    assert np.sqrt(np.mean((y[198] - clean[199]) ** 2)) > 0.2
    # Horizon 0 is the artifact's own; longer horizons forecast recursively.
    two = vantrel.deep_temporal_entity_fit_value(json.dumps(y.tolist()), 4, 2, "cpu")
    assert len(json.loads(vantrel.deep_temporal_entity_predict_value(two, 0))) == 2
    assert len(json.loads(vantrel.deep_temporal_entity_predict_value(two, 5))) == 5


def test_temporal_entity_writes_non_finite_forecasts_as_null(artifacts):
    document = json.loads(artifacts["temporal"][0])
    document["decoder_weights"] = [[[1e308] * len(row) for row in step] for step in document["decoder_weights"]]
    text = vantrel.deep_temporal_entity_predict_value(json.dumps(document), 1)
    assert "null" in text and all(value is None for value in json.loads(text)[0])


# ---- decisions, choice sets and the operator: worked values ------------------------------------------

CANDIDATES = [
    {"decision_id": "b", "candidate_id": "b1", "candidate_value": 1, "utility": 5, "risk_score": 0.9},
    {"decision_id": "b", "candidate_id": "b2", "candidate_value": 2, "utility": 3, "risk_score": 0.1},
    {"decision_id": "a", "candidate_id": "a1", "expected_value": 8, "utility": 1},
    {"decision_id": "a", "utility": 0.5},
]


def test_constrained_decisions():
    select = vantrel.deep_constrained_decision_select_value
    text = select(json.dumps(CANDIDATES), "risk_adjusted_utility", '{"max_risk_score":0.5}', "best")
    assert text == ('[{"decision_id":"a","candidate_id":"a1","candidate_value":0.0,"score":1.0,'
                    '"reason_code":"fallback:best"},{"decision_id":"b","candidate_id":"b2","candidate_value":2.0,'
                    '"score":2.9,"reason_code":"constraints_satisfied"}]')
    # Decisions come in ascending id order whatever the order of the candidates.
    assert select(json.dumps(CANDIDATES[::-1]), "risk_adjusted_utility", '{"max_risk_score":0.5}', "best") == text
    with pytest.raises(ValueError) as raised:
        select(json.dumps(CANDIDATES), "risk_adjusted_utility", '{"max_risk_score":0.5}', "raise")
    assert str(raised.value) == INVALID + "no feasible candidates for decision a"
    for rho in (-1.0, math.inf, math.nan):
        with pytest.raises(ValueError) as raised:
            select('[{}]', "x", "{}", "raise", rho)
        assert str(raised.value) == INVALID + "risk_aversion must be a nonnegative finite value"
    with pytest.raises(ValueError) as raised:
        select('[{"decision_id":1}]', "x", "{}", "raise")
    assert str(raised.value) == INVALID + "decision_id must be a string"
    # Risk aversion takes the risk off every objective score.
    averse = json.loads(select(json.dumps(CANDIDATES), "risk_adjusted_utility", "{}", "raise", 10.0))
    assert averse[1]["candidate_id"] == "b2" and averse[1]["score"] == pytest.approx((3 - 0.1) - 0.1 * 10)


def test_choice_set_report_keys():
    choice = json.dumps([{"decision_id": "d", "candidate_id": "c", "candidate_value": 1.0, "utility": 1.0},
                         {"decision_id": "d", "candidate_id": "e", "candidate_value": 2.0, "utility": 0.0}])
    text = vantrel.deep_choice_set_transformer_report_value(choice, backend="cpu")
    report = json.loads(text)
    assert list(report) == ["predictions", "counterfactual_best", "calibration", "benchmark", "metadata"]
    assert report["metadata"]["model_class"] == "ChoiceSetTransformer"
    assert " " not in text


def test_graph_neural_operator_worked_edge():
    coordinates = json.dumps([[0.0, 0.0], [0.25, 0.5], [0.1, 0.9]])
    s, k = 0.4, 0.3
    text = vantrel.deep_graph_neural_operator_predict_value("[[1.0, 2.0, 4.0]]", coordinates, [(2, 0, 1.5)],
                                                            "[[2.0, 0.0, 0.0]]", s, k)
    result = json.loads(text)
    assert list(result) == ["future_field", "residual_field", "uncertainty_field", "metadata"]
    # The edge (2, 0, 1.5) diffuses node 0 to (x0 + 1.5 x2) / 2.5; one row extrapolates to x itself.
    d0 = (1.0 + 1.5 * 4.0) / 2.5
    g0 = math.sin(0.0) + 0.25 * math.cos(0.0)
    assert result["residual_field"][0][0] == pytest.approx(0.05 * 2.0 + (d0 - 1.0) * s + g0 * k, abs=1e-15)
    assert result["uncertainty_field"][0][0] == pytest.approx(abs(result["future_field"][0][0] - d0) + 1e-9,
                                                              abs=1e-15)
    assert result["metadata"] == {"architecture": "spatiotemporal_operator", "backend_requested": "cpu",
                                  "backend_selected": "cpu", "capability_tier": "advanced_experimental",
                                  "model_class": "GraphNeuralOperator",
                                  "outputs": "future_field,residual_field,uncertainty_field"}
    # Omitting the backend runs on the CPU, not on "auto".
    assert vantrel.deep_graph_neural_operator_predict_value("[[1.0, 2.0, 4.0]]", coordinates, [(2, 0, 1.5)],
                                                            "[[2.0, 0.0, 0.0]]", s, k, "cpu") == text
    # Edges as tuples of NumPy integers are read like ints; smoothing at both ends is accepted.
    for smoothing in (0.0, 1.0):
        vantrel.deep_graph_neural_operator_predict_value("[[1.0, 2.0, 4.0]]", coordinates,
                                                         [(np.uint64(2), np.int64(0), 1.5)], "[]", smoothing, k)


def test_graph_neural_operator_refusals():
    operator = vantrel.deep_graph_neural_operator_predict_value
    coordinates = "[[0, 0], [1, 0]]"
    cases = [
        # The configuration comes before the data, even bad data.
        (lambda: operator("[[]]", coordinates, [], "[]", 1.5, 0.1), "smoothing must be finite and between 0 and 1"),
        (lambda: operator("[[]]", coordinates, [], "[]", math.nan, 0.1),
         "smoothing must be finite and between 0 and 1"),
        (lambda: operator("[[]]", coordinates, [], "[]", 0.5, math.inf), "coordinate_scale must be finite"),
        (lambda: operator("[[]]", coordinates, [], "[]", 0.5, 0.1, "gpu"), UNKNOWN_GPU[len(INVALID):]),
        (lambda: operator("[]", coordinates, [], "[]", 0.5, 0.1), "field_values must contain at least one row"),
        (lambda: operator("[[1.0, 2.0]]", "[[0, 0]]", [], "[]", 0.5, 0.1),
         "coordinates row count must match field node width"),
        (lambda: operator("[[1.0, 2.0]]", coordinates, [(0, 2, 1.0)], "[]", 0.5, 0.1),
         "edge source and target must reference field nodes"),
        (lambda: operator("[[1.0, 2.0]]", coordinates, [(0, 1, math.nan)], "[]", 0.5, 0.1),
         "edge weights must be finite"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == INVALID + message


def test_synthetic_benchmark():
    text = vantrel.deep_neural_operator_synthetic_benchmark_value()
    assert text == vantrel.deep_neural_operator_synthetic_benchmark_value()
    result = json.loads(text)
    assert list(result) == ["operator_rmse", "pointwise_mlp_rmse", "improvement", "metadata"]
    assert result["pointwise_mlp_rmse"] == pytest.approx(0.12375926078283012, abs=1e-15)
    assert result["operator_rmse"] < 1e-12
    assert result["improvement"] == result["pointwise_mlp_rmse"] - result["operator_rmse"]
    assert result["metadata"] == {"baseline": "pointwise_mlp_proxy", "benchmark": "smooth_field_transfer",
                                  "capability_tier": "advanced_experimental"}


# ---- artifacts: round trips and mutations -----------------------------------------------------------

@pytest.mark.parametrize("model", sorted(PREDICT))
def test_artifact_text_round_trips(artifacts, model):
    """The fit's text is what its predict takes; re-serialising the parsed text changes nothing."""
    artifact, query = artifacts[model]
    first = PREDICT[model](artifact, query)
    assert PREDICT[model](json.dumps(json.loads(artifact)), query) == first
    assert " " not in artifact


def _mutations(document):
    """Documents with one key removed, retyped or emptied, and with lists cut or their first item retyped."""
    replacements = [None, "x", -1, 0, 1e308, -1e308, [], {}, [[]], [[1e308]], True, 2 ** 64]
    for key, value in document.items():
        removed = dict(document)
        del removed[key]
        yield removed
        for replacement in replacements:
            yield {**document, key: replacement}
        if isinstance(value, list) and value:
            yield {**document, key: value[:-1]}
            yield {**document, key: value + value[-1:]}
            if isinstance(value[0], list):
                inner = copy.deepcopy(value)
                inner[0] = inner[0][:-1] if inner[0] else [1.0]
                yield {**document, key: inner}
                inner = copy.deepcopy(value)
                inner[-1] = inner[-1] + [0.5]
                yield {**document, key: inner}
        if isinstance(value, dict) and value:
            first = next(iter(value))
            yield {**document, key: {**value, first: "x"}}
            yield {**document, key: {**value, "extra->key": 1.0}}
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            for number in (0, 1, 2 ** 40, -value if value else 3):
                yield {**document, key: number}


@pytest.mark.parametrize("model", sorted(PREDICT))
def test_mutated_artifacts_are_refused_never_crash(artifacts, model):
    artifact, query = artifacts[model]
    predict = PREDICT[model]
    document = json.loads(artifact)
    texts = [artifact[:n] for n in range(0, len(artifact), max(1, len(artifact) // 25))]
    texts += [json.dumps(mutated) for mutated in _mutations(document)]
    refused = 0
    for text in texts:
        try:
            result = predict(text, query)
        except ValueError:
            refused += 1
            continue
        assert isinstance(result, (str, list))
    assert refused > len(texts) // 4
