"""Checkpointed and sharded training of the graph transformer from Python: checkpoints resumed and refused, shard
rounds and their refusals (each leaving the model as it was), three rounds of two shards on a planted
lagged-neighbour panel, local files and shard pairs, tampering and a failed commit."""
import errno
import json
import math
import os
import subprocess
import sys

import pytest

from test_geo_st_graph_transformer import GT, N, NOT_FIT, PREFIX, SMALL, fitted, frame, panel, refusal

PLANTED = dict(SMALL, lookback=8, epochs=12)


def identity(registry="west", epoch=0):
    return json.dumps({"backbone_id": "b", "equipment_category": "pumps", "target_unit": "kW",
                       "node_registry_fingerprint": registry, "graph_cutoff": "2024", "shard_policy_fingerprint": "p",
                       "epoch": epoch}, sort_keys=True, separators=(",", ":"))


# ---- checkpoints ----------------------------------------------------------------------------------------

def test_a_complete_checkpoint_is_resumed_and_a_foreign_one_refused(tmp_path):
    path = tmp_path / "run.ckpt"
    first = GT("gated_graph_temporal", **SMALL)
    first.fit_checkpointed(frame(), path)
    second = GT("gated_graph_temporal", **SMALL)
    second.fit_checkpointed(frame(), str(path))
    assert second.to_json() == first.to_json() and second.predict(2) == first.predict(2)
    # Another panel is another run: its model stays as it was.
    other = GT("gated_graph_temporal", **SMALL)
    before = other.to_json()
    message = refusal(lambda: other.fit_checkpointed(frame(target=panel(seed=9)), path))
    assert message == (PREFIX + f"LSTTN checkpoint {path} has an incompatible architecture, backbone, shard data, "
                       "or epoch identity")
    assert other.to_json() == before
    assert refusal(lambda: other.fit_checkpointed(frame(), None), TypeError).startswith("argument 'checkpoint_path'")


# ---- shard rounds ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("change, expected", [
    (dict(normalization_mean=1.0), "normalization_mean and normalization_scale must be supplied together"),
    (dict(normalization_scale=1.0), "normalization_mean and normalization_scale must be supplied together"),
    (dict(objective_weight=0.0), PREFIX + "LSTTN shard round objective weight must be finite and positive"),
    (dict(objective_weight=-1.0), PREFIX + "LSTTN shard round objective weight must be finite and positive"),
    (dict(objective_weight=math.nan), PREFIX + "LSTTN shard round objective weight must be finite and positive"),
    (dict(objective_weight=math.inf), PREFIX + "LSTTN shard round objective weight must be finite and positive"),
    (dict(phase="Supervised"), PREFIX + "unknown LSTTN shard training phase "),
    (dict(identity_json="{}"), PREFIX + "invalid LSTTN shard identity: "),
    (dict(shared_state_path="folder"), "io error: "),
    (dict(shared_state_path="garbage.json"), "serialization error: "),
])
@pytest.mark.parametrize("state", ["unfitted", "fitted"])
def test_refused_rounds_leave_the_model_as_it_was(change, expected, state, tmp_path):
    (tmp_path / "folder").mkdir()
    (tmp_path / "garbage.json").write_text("not json")
    model = GT("gated_graph_temporal", **SMALL) if state == "unfitted" else GT.from_json(fitted().to_json())
    before = model.to_json()
    args = dict(frame=frame(), shared_state_path="shared.json", checkpoint_path=tmp_path / "c.ckpt",
                identity_json=identity(), objective_weight=1.0)
    args.update(change)
    args["shared_state_path"] = tmp_path / args["shared_state_path"]
    message = refusal(lambda: model.fit_shard_round(**args))
    assert message == expected if not expected.endswith(" ") else message.startswith(expected)
    assert model.to_json() == before


def test_round_arguments_are_converted_first(tmp_path):
    model = GT("gated_graph_temporal", **SMALL)
    args = (frame(), tmp_path / "s.json", tmp_path / "c.ckpt", identity(), 1.0)
    assert refusal(lambda: model.fit_shard_round(*args, phase=None), TypeError).startswith("argument 'phase'")
    assert refusal(lambda: model.fit_shard_round(*args[:4], "x"), TypeError).startswith("argument 'objective_weight'")
    assert refusal(lambda: GT.reduce_shard_rounds("abc", 0), TypeError).endswith("Can't extract `str` to `Vec`")
    assert refusal(lambda: GT.reduce_shard_rounds([], -1), OverflowError).startswith("argument 'expected_base_hash'")


def one_step_errors(model, values):
    first, fits = model.historical_fits()
    ours = sum((fits[k][n] - values[first + k][n]) ** 2 for k in range(len(fits)) for n in range(N))
    naive = sum((values[first + k - 1][n] - values[first + k][n]) ** 2 for k in range(len(fits)) for n in range(N))
    return ours, naive


def train_two_shards(tmp_path, rounds=3):
    shared = tmp_path / "shared.json"
    seeds, registries = (5, 7), ("west", "east")
    frames = [frame(target=panel(seed=s)) for s in seeds]
    models = [GT("gated_graph_temporal", **PLANTED) for _ in seeds]
    for epoch in range(rounds):
        records = [models[s].fit_shard_round(frames[s], shared, tmp_path / f"c{s}_{epoch}.ckpt",
                                             identity(registries[s], epoch), 1.0 + s, normalization_mean=10.0,
                                             normalization_scale=1.5)
                   for s in range(2)]
        rounds_read = [json.loads(r) for r in records]
        assert [list(r) for r in rounds_read] == [["version", "shard_id", "objective_weight", "base_shared_hash",
                                                   "shared"]] * 2
        assert [r["shard_id"] for r in rounds_read] == list(registries)
        assert [r["objective_weight"] for r in rounds_read] == [1.0, 2.0]
        # Both shards started from the same shared file, none in the first round.
        base = rounds_read[0]["base_shared_hash"]
        assert rounds_read[1]["base_shared_hash"] == base and (base == 0) == (epoch == 0)
        if epoch:
            assert refusal(lambda: GT.reduce_shard_rounds(records, base ^ 1)) == (
                PREFIX + "LSTTN shared rounds do not share a valid frozen base")
        assert refusal(lambda: GT.reduce_shard_rounds([records[0], records[0]], base)) == (
            PREFIX + "LSTTN shared round contains duplicate shard identities")
        shared.write_text(GT.reduce_shard_rounds(records, base))
    return models, [panel(seed=s) for s in seeds], shared


def test_three_rounds_of_two_shards_beat_the_last_value(tmp_path):
    models, values, _ = train_two_shards(tmp_path)
    for model, panel_values in zip(models, values):
        ours, naive = one_step_errors(model, panel_values)
        assert ours < 0.8 * naive, (ours, naive)
        assert json.loads(model.to_json())["target_mean"] == 10.0


# ---- shard files ----------------------------------------------------------------------------------------

def test_local_files_and_shard_pairs_round_trip(tmp_path):
    models, _, shared = train_two_shards(tmp_path, rounds=1)
    model = models[0]
    model.save_local(tmp_path / "local.json")
    # A shard-local file alone has no shared segments: nothing forecasts it or saves it whole until they come
    # back; it only writes itself back in the form it was read from.
    alone = GT.load(tmp_path / "local.json")
    missing = PREFIX + "shard-local LSTTN state has no shared segments; load it with load_shard or load_shard_pair"
    for call in (lambda: alone.predict(1), lambda: alone.save(tmp_path / "x.json")):
        assert refusal(call) == missing
    assert not (tmp_path / "x.json").exists()
    alone.save_local(tmp_path / "again.json")
    assert (tmp_path / "again.json").read_bytes() == (tmp_path / "local.json").read_bytes()
    text = alone.to_json()
    assert GT.from_json(text).to_json() == text
    assert refusal(lambda: GT.from_json(text).predict(1)) == missing
    model.save_shard_pair(tmp_path / "p_local.json", tmp_path / "p_shared.json", tmp_path / "p_manifest.json")
    pair = GT.load_shard_pair(tmp_path / "p_local.json", tmp_path / "p_shared.json", tmp_path / "p_manifest.json")
    assert type(pair) is GT and pair.predict(2) == model.predict(2)
    assert pair.to_json() == model.to_json()
    manifest = json.loads((tmp_path / "p_manifest.json").read_text())
    assert list(manifest) == ["version", "local_hash", "shared_hash", "architecture_fingerprint",
                              "backbone_fingerprint", "shared_steps", "local_steps"]
    single = GT.load_shard(tmp_path / "p_local.json", tmp_path / "p_shared.json")
    assert single.predict(2) == model.predict(2)


def test_tampered_pairs_and_failed_commits(tmp_path):
    models, _, _ = train_two_shards(tmp_path, rounds=1)
    paths = [tmp_path / "l.json", tmp_path / "s.json", tmp_path / "m.json"]
    models[0].save_shard_pair(*paths)
    good = [p.read_bytes() for p in paths]
    mismatch = PREFIX + "LSTTN shard pair is incomplete or does not match its commit manifest"
    for k in range(2):
        paths[k].write_bytes(good[k].replace(b"1", b"2", 1))
        assert refusal(lambda: GT.load_shard_pair(*paths)) == mismatch
        paths[k].write_bytes(good[k])
    # The other shard's pair is refused before anything is renamed when its manifest cannot be placed.
    os.rename(paths[2], tmp_path / "kept.json")
    paths[2].mkdir()
    assert refusal(lambda: models[1].save_shard_pair(*paths)).startswith("io error: ")
    paths[2].rmdir()
    os.rename(tmp_path / "kept.json", paths[2])
    assert [p.read_bytes() for p in paths] == good
    assert GT.load_shard_pair(*paths).predict(1) == models[0].predict(1)


# A child interpreter with a rename() in front of the C library's that fails the chosen call of the commit.
FAILING_COMMIT = """
import ctypes, sys, vantrel
model = vantrel.PaperGraphTransformerForecaster.from_json(open(sys.argv[1]).read())
ctypes.CDLL(sys.argv[2]).vantrel_fail_rename(int(sys.argv[3]), int(sys.argv[4]))
try:
    model.save_shard_pair(*sys.argv[5:])
except ValueError as error:
    print(error)
"""


@pytest.mark.parametrize("failing", [1, 2, 3])
def test_a_commit_failing_at_any_rename_keeps_the_previous_pair(failing, tmp_path):
    modules = os.environ.get("VANTREL_TEST_MODULES")
    if not modules:
        pytest.skip("VANTREL_TEST_MODULES is not set (run scripts/test.sh)")
    library = os.path.join(modules, "libvantrel_rename_fault.so")
    models, _, _ = train_two_shards(tmp_path, rounds=1)
    pair_dir = tmp_path / "pair"
    paths = [pair_dir / "l.json", pair_dir / "s.json", pair_dir / "m.json"]
    models[0].save_shard_pair(*paths)
    good = [p.read_bytes() for p in paths]
    (tmp_path / "other.json").write_text(models[1].to_json())
    done = subprocess.run([sys.executable, "-c", FAILING_COMMIT, tmp_path / "other.json", library, str(failing),
                           str(errno.EIO), *paths], env=dict(os.environ, LD_PRELOAD=library), capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"io error: {os.strerror(errno.EIO)} (os error {errno.EIO})\n"
    # Every file is the previous pair's again, and neither temporary files nor links to old ones stay.
    assert [p.read_bytes() for p in paths] == good
    assert sorted(os.listdir(pair_dir)) == ["l.json", "m.json", "s.json"]
    assert GT.load_shard_pair(*paths).predict(1) == models[0].predict(1)


# The same, killed (SIGKILL) at the chosen rename of a save, as a crash or kill -9 would.
KILLED_SAVE = """
import ctypes, sys, vantrel
model = vantrel.PaperGraphTransformerForecaster.from_json(open(sys.argv[1]).read())
ctypes.CDLL(sys.argv[2]).vantrel_kill_at_rename(int(sys.argv[3]))
model.save(sys.argv[4]) if len(sys.argv) == 5 else model.save_shard_pair(*sys.argv[4:])
"""


def test_leftovers_of_killed_saves_go_with_the_next_save_of_their_files(tmp_path):
    modules = os.environ.get("VANTREL_TEST_MODULES")
    if not modules:
        pytest.skip("VANTREL_TEST_MODULES is not set (run scripts/test.sh)")
    library = os.path.join(modules, "libvantrel_rename_fault.so")
    model = fitted()
    (tmp_path / "model.json").write_text(model.to_json())
    folder = tmp_path / "saves"
    folder.mkdir()
    single, pair = folder / "single.json", [folder / "l.json", folder / "s.json", folder / "m.json"]
    model.save(single)
    model.save_shard_pair(*pair)
    # Five killed saves of the model, and a killed commit of the pair at each of its renames.
    for targets, renames in [([single], [1] * 5), (pair, [1, 2, 3])]:
        for rename in renames:
            done = subprocess.run([sys.executable, "-c", KILLED_SAVE, tmp_path / "model.json", library, str(rename),
                                   *targets], env=dict(os.environ, LD_PRELOAD=library), capture_output=True,
                                  timeout=300)
            assert done.returncode == -9, done.stderr
    names = set(os.listdir(folder))
    assert sum(name.startswith(".single.json.tmp-") for name in names) == 5
    assert any(name.startswith(".l.json.old-") for name in names) and len(names) > 4 + 5
    # A save of one file leaves the others' leftovers; the pair's own save takes the rest.
    model.save(single)
    assert not any(name.startswith(".single.json.") for name in os.listdir(folder))
    assert any(name.startswith(".l.json.") for name in os.listdir(folder))
    model.save_shard_pair(*pair)
    assert sorted(os.listdir(folder)) == ["l.json", "m.json", "s.json", "single.json"]
    assert GT.load_shard_pair(*pair).predict(1) == model.predict(1)


@pytest.mark.parametrize("call", [
    lambda m, d: m.save_local(d / "a.json"),
    lambda m, d: m.save_shard_pair(d / "a.json", d / "b.json", d / "c.json"),
    lambda m, d: m.prepare_shard_warm_start(identity()),
])
def test_shard_methods_need_a_fitted_model(call, tmp_path):
    assert refusal(lambda: call(GT("gated_graph_temporal", **SMALL), tmp_path)) == NOT_FIT
    assert os.listdir(tmp_path) == []


def test_a_warm_start_takes_a_new_shard_data_set(tmp_path):
    models, values, shared = train_two_shards(tmp_path, rounds=1)
    model = models[0]
    model.prepare_shard_warm_start(identity("west", 1))
    state = json.loads(model.to_json())["trainable_state"]
    assert state["shard_data_fingerprint"] == 0 and not any(state["first_moment"])
    record = model.fit_shard_round(frame(target=panel(seed=11)), shared, tmp_path / "w.ckpt", identity("west", 1),
                                   1.0, normalization_mean=10.0, normalization_scale=1.5)
    assert json.loads(record)["shard_id"] == "west"
    assert refusal(lambda: model.prepare_shard_warm_start("{")).startswith(PREFIX + "invalid LSTTN shard identity: ")


def test_reduction_refusals():
    assert refusal(lambda: GT.reduce_shard_rounds([], 0)) == (
        PREFIX + "LSTTN shared round reduction requires at least one round")
    assert refusal(lambda: GT.reduce_shard_rounds(["not json"], 0)).startswith("serialization error: ")


def test_a_shared_states_normalisation_beats_an_override(tmp_path):
    models, _, shared = train_two_shards(tmp_path, rounds=1)
    record = models[0].fit_shard_round(frame(), shared, tmp_path / "n.ckpt", identity("west", 1), 1.0,
                                       normalization_mean=0.0, normalization_scale=1.0)
    assert json.loads(record)["shared"]["target_mean"] == 10.0
    assert json.loads(models[0].to_json())["target_mean"] == 10.0
