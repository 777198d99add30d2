"""Texts and files of the four baseline graph forecasters: round trips of unfitted and fitted models, the two
layouts, the reading rules (absent, unknown, repeated keys, the array form, the backend default and its
re-resolution), refused texts and files, and saves that fail without touching the old file."""
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vantrel

G = vantrel.GraphTemporalFrame
DCRNN = vantrel.DCRNNForecaster
STAE = vantrel.STAEformerForecaster
WAVENET = vantrel.GraphWaveNetForecaster
DELAY = vantrel.PropagationDelayGraphForecaster
CLASSES = [DCRNN, STAE, WAVENET, DELAY]
KEYS = {
    DCRNN: ["config", "node_ids", "frequency", "horizon", "adjacency", "reverse_adjacency", "weights", "intercepts",
            "encoder_weights", "recurrent_weights", "history", "target_mean", "target_scale"],
    STAE: ["config", "node_ids", "frequency", "horizon", "adjacency", "weights", "intercepts", "temporal_queries",
           "temporal_keys", "spatial_weights", "history", "target_mean", "target_scale"],
    WAVENET: ["config", "node_ids", "frequency", "horizon", "adjacency", "weights", "intercepts", "history",
              "target_mean", "target_scale"],
    DELAY: ["config", "node_ids", "frequency", "edges", "edge_weights", "coefficients", "history", "target_mean",
            "target_scale"],
}
CONFIG_KEYS = {
    DCRNN: ["diffusion_steps", "hidden_size", "epochs", "learning_rate", "teacher_forcing_start",
            "teacher_forcing_end", "ridge", "backend"],
    STAE: ["lookback", "attention_heads", "hidden_size", "epochs", "learning_rate", "ridge", "backend"],
    WAVENET: ["lookback", "dilation_depth", "hidden_size", "epochs", "learning_rate", "ridge", "backend"],
    DELAY: ["horizon", "edge_delay_prior", "ridge", "backend"],
}
N, T = 5, 60


def frame():
    rng = np.random.default_rng(4)
    values = np.cumsum(rng.normal(size=(T, N)), axis=0) + 50.0
    return G.from_numpy([f"n{i}" for i in range(N)], list(range(T)), values, [0, 2, 3, 4, 5, 6],
                        [1, 4, 2, 3, 4, 0], [0.5, 0.25, 1.0, 1.0, 1.0, 1.0], 2, "15min")


def fitted(cls):
    model = cls(edge_delay_prior=[1, 2, 1, 2, 1, 3]) if cls is DELAY else cls()
    model.fit(frame())
    return model


def models(cls):
    return {"unfitted": cls(), "fitted": fitted(cls)}


def refusal(call):
    with pytest.raises(ValueError) as info:
        call()
    return str(info.value)


def forecast_or_refusal(model):
    try:
        return model.predict(2)
    except ValueError as error:
        return str(error)


# ---- round trips ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("state", ["unfitted", "fitted"])
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_text_and_file_round_trips_are_byte_identical(cls, state, tmp_path):
    model = models(cls)[state]
    text = model.to_json()
    record = json.loads(text)
    assert list(record) == KEYS[cls] and list(record["config"]) == CONFIG_KEYS[cls]
    assert list(record["config"]["backend"]) == ["requested", "selected", "available"]
    again = cls.from_json(text)
    assert type(again) is cls and again.to_json() == text
    model.save(tmp_path / "a.json")
    loaded = cls.load(str(tmp_path / "a.json"))
    loaded.save(tmp_path / "b.json")
    assert (tmp_path / "a.json").read_bytes() == (tmp_path / "b.json").read_bytes()
    assert loaded.to_json() == text and loaded.backend() == model.backend()
    assert forecast_or_refusal(loaded) == forecast_or_refusal(again) == forecast_or_refusal(model)
    if state == "fitted":
        assert isinstance(forecast_or_refusal(loaded), list)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_saved_files_are_the_text_indented(cls, tmp_path):
    model = fitted(cls)
    model.save(tmp_path / "m.json")
    pretty = (tmp_path / "m.json").read_text(encoding="utf-8")
    assert pretty.startswith('{\n  "config": {\n    ') and pretty.endswith("\n}")
    assert '": ' in pretty and '"available": [\n' in pretty
    # Node ids and the frequency hold no white space, so dropping it leaves the compact text.
    assert re.sub(r"\s+", "", pretty) == model.to_json()
    empty = cls()
    empty.save(tmp_path / "e.json")
    assert '"history": []' in (tmp_path / "e.json").read_text(encoding="utf-8")


def test_save_replaces_a_file_and_refuses_missing_folders(tmp_path):
    target = tmp_path / "m.json"
    target.write_text("old content that is longer than nothing" * 100)
    DCRNN().save(target)
    assert target.read_text().startswith("{\n") and DCRNN.load(target).to_json() == DCRNN().to_json()
    message = refusal(lambda: DCRNN().save(tmp_path / "missing" / "m.json"))
    assert message.startswith("io error: ") and message.endswith("(os error 2)")
    assert not (tmp_path / "missing").exists()
    assert refusal(lambda: DCRNN.load(tmp_path / "absent.json")).startswith("io error: No such file or directory")
    assert refusal(lambda: DCRNN().save(str(tmp_path / "a\0b"))) == "io error: file name contained an unexpected NUL byte"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.json"]


@pytest.mark.parametrize("call, name", [
    (lambda p: DCRNN().save(os.fsencode(p)), "path"),
    (lambda p: STAE.load(os.fsencode(p)), "path"),
    (lambda p: DELAY.from_json(b"{}"), "value"),
])
def test_paths_and_texts_must_be_str(call, name, tmp_path):
    with pytest.raises(TypeError) as info:
        call(str(tmp_path / "m.json"))
    assert str(info.value) == f"argument '{name}': 'bytes' object cannot be converted to 'PyString'"


# ---- reading rules --------------------------------------------------------------------------------------

def edited(cls, change, state="fitted"):
    record = json.loads(models(cls)[state].to_json())
    change(record)
    return json.dumps(record)


def test_absent_adjacencies_read_as_null_and_unknown_keys_are_skipped():
    record = json.loads(DCRNN().to_json())
    del record["adjacency"], record["reverse_adjacency"]
    record["comment"] = {"nested": [1, {"deep": None}]}
    record["config"]["note"] = "ignored"
    assert DCRNN.from_json(json.dumps(record)).to_json() == DCRNN().to_json()


@pytest.mark.parametrize("cls", [DCRNN, STAE, WAVENET], ids=lambda c: c.__name__)
def test_a_configuration_without_backend_takes_this_machines_auto_selection(cls):
    text = edited(cls, lambda r: r["config"].pop("backend"))
    loaded = cls.from_json(text)
    backend = json.loads(loaded.to_json())["config"]["backend"]
    available = vantrel.graph_st_available_backends_value()
    assert backend["requested"] == "auto" and backend["available"] == available
    assert loaded.backend() == backend["selected"] in available
    assert isinstance(loaded.predict(1), list)


def test_the_delay_configuration_requires_its_backend():
    text = edited(DELAY, lambda r: r["config"].pop("backend"))
    assert re.fullmatch(r"serialization error: missing field `backend` at line 1 column \d+",
                        refusal(lambda: DELAY.from_json(text)))


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_stored_backend_this_machine_lacks_runs_on_the_cpu(cls):
    foreign = {"requested": "metal", "selected": "metal", "available": ["cpu", "metal"]}
    loaded = cls.from_json(edited(cls, lambda r: r["config"].update(backend=foreign)))
    assert loaded.backend() == "cpu"
    assert json.loads(loaded.to_json())["config"]["backend"]["requested"] == "metal"
    assert loaded.predict(2) == fitted(cls).predict(2)
    # A selection this machine can serve is kept as stored, whatever its list says.
    kept = {"requested": "cpu", "selected": "cpu", "available": ["cpu", "cuda"]}
    loaded = cls.from_json(edited(cls, lambda r: r["config"].update(backend=kept)))
    assert json.loads(loaded.to_json())["config"]["backend"] == kept
    assert cls.from_json(loaded.to_json()).to_json() == loaded.to_json()


def test_configurations_are_read_without_the_constructors_checks():
    zero = WAVENET.from_json(edited(WAVENET, lambda r: r["config"].update(lookback=0, epochs=0), "unfitted"))
    assert json.loads(zero.to_json())["config"]["lookback"] == 0
    negative = DELAY.from_json(edited(DELAY, lambda r: r["config"].update(ridge=-1.0), "unfitted"))
    assert json.loads(negative.to_json())["config"]["ridge"] == -1.0


def test_array_forms():
    config = json.loads(WAVENET().to_json())["config"]
    values = list(config.values())
    record = json.loads(WAVENET().to_json())
    record["config"] = values[:6]
    loaded = WAVENET.from_json(json.dumps(record))
    assert json.loads(loaded.to_json())["config"]["backend"]["requested"] == "auto"
    record["config"] = values[:5]
    assert re.fullmatch(r"serialization error: invalid length 5, expected struct GraphWaveNetConfig with 7 "
                        r"elements at line 1 column \d+", refusal(lambda: WAVENET.from_json(json.dumps(record))))
    record["config"] = values + [1]
    assert re.fullmatch(r"serialization error: trailing characters at line 1 column \d+",
                        refusal(lambda: WAVENET.from_json(json.dumps(record))))
    # A whole fitted record as the array of its values, configuration included.
    model = fitted(DCRNN)
    record = json.loads(model.to_json())
    record["config"] = list(record["config"].values())
    assert DCRNN.from_json(json.dumps(list(record.values()))).to_json() == model.to_json()
    assert re.fullmatch(r"serialization error: invalid length 12, expected struct DcrnnForecaster with 13 elements "
                        r"at line 1 column \d+", refusal(lambda: DCRNN.from_json(json.dumps(list(record.values())[:12]))))


FITTED_DCRNN = fitted(DCRNN).to_json()


# Texts and files that are refused, with the message (a pattern after "serialization error: " unless given
# whole).
@pytest.mark.parametrize("content, expected", [
    (b"", "serialization error: EOF while parsing a value at line 1 column 0"),
    ("\ufeff{}".encode(), "serialization error: expected value at line 1 column 1"),
    (b'{"config": \xff}', "io error: stream did not contain valid UTF-8"),
    (FITTED_DCRNN[:200].encode(), r"serialization error: EOF while parsing a (value|string|list|object).*"),
    (b"{}", "serialization error: missing field `config` at line 1 column 2"),
    (b"3", "serialization error: invalid type: integer `3`, expected struct DcrnnForecaster at line 1 column 1"),
    (b"null", r"serialization error: invalid type: null, expected struct DcrnnForecaster at line 1 column \d"),
    ((FITTED_DCRNN + " x").encode(), r"serialization error: trailing characters at line 1 column \d+"),
    (FITTED_DCRNN.replace('"frequency"', '"node_ids":[],"frequency"').encode(),
     r"serialization error: duplicate field `node_ids` at line 1 column \d+"),
    (FITTED_DCRNN.replace('"horizon":2', '"horizon":-2').encode(), r"serialization error: invalid value: .*"),
    (FITTED_DCRNN.replace('"target_mean":', '"target_mean":null,"x":').encode(),
     r"serialization error: invalid type: null, expected .*"),
    (FITTED_DCRNN.replace('"diffusion_steps":2,"hidden_size":8,', "").encode(),
     r"serialization error: missing field `diffusion_steps` at line 1 column \d+"),
    (b'{"config": {"diffusion_steps": 1, "hidden_size": [}}',
     r"serialization error: invalid type: sequence, expected usize at line 1 column \d+"),
    (b'{"config": {"diffusion_steps": 1, "hidden_size": }}', r"serialization error: expected value at line 1 column \d+"),
    (b"[" * 100000, r"serialization error: .*"),
])
def test_refused_texts_and_files(content, expected, tmp_path):
    path = tmp_path / "m.json"
    path.write_bytes(content)
    assert re.fullmatch(expected, refusal(lambda: DCRNN.load(path)))
    try:
        text = content.decode("utf-8")
    except UnicodeDecodeError:
        return
    assert re.fullmatch(expected, refusal(lambda: DCRNN.from_json(text)))


def inconsistent(cls, change):
    return cls.from_json(edited(cls, change))


# Records that read as JSON but do not hold together: a forecast or a score refuses them.
@pytest.mark.parametrize("cls, change", [
    (DCRNN, lambda r: r.update(history=[row[:2] for row in r["history"]])),
    (DCRNN, lambda r: r.update(weights=r["weights"][:1])),
    (DCRNN, lambda r: r.update(encoder_weights=[])),
    (DCRNN, lambda r: r["adjacency"].update(indices=[9] * len(r["adjacency"]["indices"]))),
    (DCRNN, lambda r: r["config"].update(hidden_size=10**12)),
    (STAE, lambda r: r.update(temporal_queries=r["temporal_queries"][:1])),
    (STAE, lambda r: r["config"].update(lookback=10**9)),
    (STAE, lambda r: r.update(adjacency=None)),
    (WAVENET, lambda r: r.update(weights=[row[:3] for row in r["weights"]])),
    (WAVENET, lambda r: r["config"].update(dilation_depth=2**40)),
    (DELAY, lambda r: r.update(edges=[[0, 99]] + r["edges"][1:])),
    (DELAY, lambda r: r.update(coefficients=[1.0])),
    (DELAY, lambda r: r["config"].update(edge_delay_prior=[2])),
], ids=lambda v: getattr(v, "__name__", ""))
def test_inconsistent_records_are_refused_before_use(cls, change):
    model = inconsistent(cls, change)
    with pytest.raises((ValueError, MemoryError)):
        model.predict(2)
    if hasattr(model, "score"):
        with pytest.raises((ValueError, MemoryError)):
            model.score([[1.0] * N])


# ---- failed saves ---------------------------------------------------------------------------------------

def test_a_record_that_could_not_be_read_back_is_not_written(tmp_path):
    path = tmp_path / "m.json"
    STAE().save(path)
    before = path.read_bytes()
    model = STAE(ridge=float("nan"))
    expected = "serialization error: cannot write config.ridge: it holds a non-finite number"
    assert refusal(model.to_json) == expected
    assert refusal(lambda: model.save(path)) == expected
    assert path.read_bytes() == before and os.listdir(tmp_path) == ["m.json"]


def test_a_save_failing_while_it_writes_keeps_the_old_file(tmp_path):
    # The file-size limit stops the write part-way (the first bytes are written): the old file stays.
    script = textwrap.dedent(f"""
        import resource, signal, sys
        import numpy as np
        import vantrel
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        from test_geo_st_files import fitted
        model = fitted(vantrel.DCRNNForecaster)
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        try:
            model.save(sys.argv[1])
        except ValueError as error:
            print(error)
    """)
    path = tmp_path / "m.json"
    DCRNN().save(path)
    before = path.read_bytes()
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("io error: File too large")
    assert path.read_bytes() == before and os.listdir(tmp_path) == ["m.json"]
