"""The graph transformer's JSON reports and conformal intervals: architecture texts, the parameter inventory and
memory telemetry against the stored record, edge diagnostics on a small ring, conformal k at alpha 0.1 and 0.5,
and the refusals in their order."""
import json
import math

import pytest

import vantrel
from test_geo_st_graph_transformer import GT, H, N, NOT_FIT, PREFIX, RING, SMALL, fitted, frame, refusal

CALIBRATION = PREFIX + ("conformal calibration requires matching non-empty held-out actual and median arrays with "
                        "alpha in (0, 1)")
SHAPE = PREFIX + "calibration arrays must have shape [origins, forecast_horizon, nodes]"
FINITE = PREFIX + "calibration actual and median values must be finite"


# ---- architecture ---------------------------------------------------------------------------------------

def test_architecture_texts():
    assert GT("heterogeneous_moe", backend="cpu").architecture_json() == (
        '{"profile":"heterogeneous_mo_e","components":["time2vec_temporal_encoding",'
        '"learned_in_out_degree_embeddings","three_stage_causal_temporal_spatial_attention",'
        '"shortest_path_distance_attention_bias_embeddings","independent_spatial_temporal_routed_moe",'
        '"moe_load_balancing_loss"],"graphon_expert_count":0,"direct_multi_horizon":true,'
        '"trainable_forecast_head":false}')
    graphon = json.loads(GT("spatial_shift_graphon_moe", experts=4).architecture_json())
    assert graphon["profile"] == "spatial_shift_graphon_mo_e" and graphon["graphon_expert_count"] == 4
    assert len(graphon["components"]) == 7
    fusion = json.loads(GT("long_short_fusion").architecture_json())
    assert len(fusion["components"]) == 13 and fusion["components"][-1] == "all_origin_thirty_two_window_supervision"
    assert json.loads(GT("gated_graph_temporal").architecture_json())["components"] == [
        "normalized_graph_convolution", "causal_temporal_attention", "gru_reset_update_gates"]
    assert json.loads(fitted().architecture_json())["trainable_forecast_head"] is True
    assert len(json.loads(GT("efficient_high_order").architecture_json())["components"]) == 4


def test_an_accelerated_fusion_model_names_its_backend():
    if "webgpu" not in vantrel.graph_st_available_backends_value():
        pytest.skip("no webgpu backend here")
    components = json.loads(GT("long_short_fusion", backend="webgpu").architecture_json())["components"]
    assert len(components) == 14 and components[-1] == "webgpu_accelerated_graph_training_and_inference"


# ---- inventory, telemetry, edges ------------------------------------------------------------------------

@pytest.mark.parametrize("call", ["parameter_inventory_json", "memory_telemetry_json", "edge_diagnostics_json"])
def test_descriptive_reports_need_a_fitted_model(call):
    assert refusal(getattr(GT("gated_graph_temporal", **SMALL), call)) == NOT_FIT


@pytest.mark.parametrize("profile", ["gated_graph_temporal", "long_short_fusion"])
def test_inventory_and_telemetry_against_the_record(profile):
    model = fitted(profile)
    record = json.loads(model.to_json())
    state = record["trainable_state"]
    rows = json.loads(model.parameter_inventory_json())
    shared = [row for row in rows if row["ownership"] == "shared"]
    local = [row for row in rows if row["ownership"] == "local"]
    assert rows == shared + local and shared and local
    assert [row["name"] for row in local] == [f"local_{i}" for i in range(len(local))]
    for row in rows:
        assert list(row) == ["name", "shape", "byte_size", "ownership", "optimizer_ownership", "hash",
                             "node_count_dependent"]
        assert row["byte_size"] == 8 * row["shape"][0] and len(row["shape"]) == 1
        assert row["optimizer_ownership"] == row["ownership"]
        assert row["node_count_dependent"] == (row["ownership"] == "local")
        assert len(row["hash"]) == 16 and int(row["hash"], 16) >= 0 and row["hash"] == row["hash"].lower()
    telemetry = json.loads(model.memory_telemetry_json())
    assert list(telemetry) == ["frame_storage_bytes", "parameter_bytes", "optimizer_moment_bytes",
                               "activation_tape_bytes", "frozen_patch_cache_bytes", "graph_diffusion_workspace_bytes",
                               "prediction_buffer_bytes", "total_accounted_bytes"]
    assert telemetry["total_accounted_bytes"] == sum(list(telemetry.values())[:7])
    edges = len(RING["indices"])
    values = sum(len(row) for row in record["history"])
    values += sum(len(row) for row in record["history_time_features"] or [])
    assert telemetry["frame_storage_bytes"] == 8 * values + 8 * (N + 1 + 2 * edges)
    assert telemetry["graph_diffusion_workspace_bytes"] == 8 * edges
    assert telemetry["prediction_buffer_bytes"] == 8 * H * N
    assert telemetry["activation_tape_bytes"] == record["fit_activation_tape_bytes"]
    assert telemetry["frozen_patch_cache_bytes"] == record["fit_frozen_patch_cache_bytes"]
    assert telemetry["parameter_bytes"] == 8 * len(state["parameters"])
    assert telemetry["optimizer_moment_bytes"] == 8 * (len(state["first_moment"]) + len(state["second_moment"]))
    assert sum(row["byte_size"] for row in rows) <= telemetry["parameter_bytes"]


def test_edge_diagnostics_on_a_ring():
    weights = [1.0, 3.0, 1.0, 1.0, 0.0, 1.0, 1.0, 1.0]
    model = GT("gated_graph_temporal", **SMALL)
    model.fit(frame(data=weights))
    rows = json.loads(model.edge_diagnostics_json())
    assert [(r["target"], r["source"]) for r in rows] == [
        (i, j) for i in range(N) for j in RING["indices"][RING["indptr"][i]:RING["indptr"][i + 1]]]
    # The fit stores its own weights of the graph; the diffusion shares are taken of those.
    stored = json.loads(model.to_json())["adjacency"]
    assert [r["structural_prior"] for r in rows] == stored["data"]
    columns = [sum(abs(w) for w, j in zip(stored["data"], stored["indices"]) if j == c) for c in range(N)]
    for k, r in enumerate(rows):
        row = stored["data"][2 * r["target"]:2 * r["target"] + 2]
        assert r["forward_diffusion"] == stored["data"][k] / max(sum(map(abs, row)), 1e-12)
        assert r["backward_diffusion"] == stored["data"][k] / max(columns[r["source"]], 1e-12)
    zero = rows[4]
    assert zero["source"] == 1 and zero["structural_prior"] == 0.0
    assert zero["forward_diffusion"] == 0.0 and zero["backward_diffusion"] == 0.0
    for node in range(N):
        assert sum(r["normalized_attention"] for r in rows if r["target"] == node) == pytest.approx(1.0, abs=1e-12)
    assert all(r["horizon_sensitivity"] == rows[0]["horizon_sensitivity"] for r in rows)
    assert len(rows[0]["horizon_sensitivity"]) == H
    record = json.loads(model.to_json())
    record["owner_mask"] = [False] * N
    assert GT.from_json(json.dumps(record)).edge_diagnostics_json() == "[]"


# ---- conformal intervals --------------------------------------------------------------------------------

def calibration(origins=3, steps=H, nodes=N, scale=1.0):
    actual = [[[float(o + s + n) for n in range(nodes)] for s in range(steps)] for o in range(origins)]
    median = [[[float(o + s + n) + scale * (1 + o * nodes + n) * (1 + s) for n in range(nodes)]
               for s in range(steps)] for o in range(origins)]
    return actual, median


def test_conformal_k_at_alpha_one_tenth_and_one_half():
    model = fitted()
    actual, median = calibration()
    # Step s's residuals are (1 + s) times 1 .. 12, all distinct.
    wide = json.loads(model.predict_conformal_json(H, actual, median))
    assert list(wide) == ["lower", "median", "upper", "radius_by_horizon", "calibration_coverage_by_horizon",
                          "calibration_count_by_horizon"]
    assert wide["calibration_count_by_horizon"] == [12, 12]
    assert wide["radius_by_horizon"] == [12.0, 24.0] and wide["calibration_coverage_by_horizon"] == [1.0, 1.0]
    assert wide["median"] == model.predict(H)
    for s in range(H):
        for n in range(N):
            r = wide["radius_by_horizon"][s]
            assert wide["lower"][s][n] == wide["median"][s][n] - r and wide["upper"][s][n] == wide["median"][s][n] + r
    half = json.loads(model.predict_conformal_json(H, actual, median, alpha=0.5))
    assert half["radius_by_horizon"] == [7.0, 14.0] and half["calibration_coverage_by_horizon"] == [7 / 12, 7 / 12]
    single = json.loads(model.predict_conformal_json(1, [[[1.0] * N]], [[[1.5] + [1.0] * (N - 1)]], 0.9))
    assert single["radius_by_horizon"] == [0.0] and single["calibration_count_by_horizon"] == [N]


def test_conformal_refusals_in_order():
    model = fitted()
    actual, median = calibration()
    longer_actual, longer_median = calibration(steps=H + 1)
    nan_median = json.loads(json.dumps(median))
    nan_median[2][1][0] = math.nan
    cases = [
        (lambda m: m.predict_conformal_json(0, [], []), PREFIX + "prediction horizon must be positive"),
        (lambda m: m.predict_conformal_json(H, actual, median, 0.0), CALIBRATION),
        (lambda m: m.predict_conformal_json(H, actual, median, 1.0), CALIBRATION),
        (lambda m: m.predict_conformal_json(H, actual, median, math.nan), CALIBRATION),
        (lambda m: m.predict_conformal_json(H, actual, median[:2]), CALIBRATION),
        (lambda m: m.predict_conformal_json(H, [], []), CALIBRATION),
        (lambda m: m.predict_conformal_json(H, longer_actual, longer_median), SHAPE),
        (lambda m: m.predict_conformal_json(H, actual, nan_median), FINITE),
    ]
    for call, expected in cases:
        assert refusal(lambda: call(model)) == expected
    assert refusal(lambda: GT("gated_graph_temporal").predict_conformal_json(H, [], [])) == NOT_FIT
    assert "Can't extract `str` to `Vec`" in refusal(lambda: model.predict_conformal_json(H, "x", median), TypeError)
    assert refusal(lambda: model.predict_conformal_json(-1, actual, median), OverflowError).startswith(
        "argument 'horizon'")
