"""Saves onto links, devices and FIFOs: links are followed, special files are never replaced."""
import os
import stat

import pytest

import vantrel


@pytest.fixture(scope="module")
def model():
    x = [[float(i % 7), float(i % 3)] for i in range(60)]
    y = [row[0] * 2.0 - row[1] for row in x]
    m = vantrel.VantrelRegressor(n_estimators=3, min_samples_leaf=2)
    m.fit(x, y)
    return m


@pytest.mark.parametrize("save", ["save", "save_weights"])
def test_dangling_link_creates_its_target_and_stays_a_link(tmp_path, model, save):
    link = tmp_path / "model.json"
    link.symlink_to("stored/real.json")
    (tmp_path / "stored").mkdir()
    getattr(model, save)(str(link))
    assert link.is_symlink()
    assert (tmp_path / "stored" / "real.json").is_file()
    load = vantrel.VantrelRegressor.load if save == "save" else vantrel.VantrelRegressor.load_weights
    assert load(str(link)).predict([[1.0, 2.0]]) == model.predict([[1.0, 2.0]])


def test_refused_targets_raise_oserror_and_stay_as_they_were(tmp_path, model):
    loop = tmp_path / "loop"
    loop.symlink_to("loop")
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)  # nobody reads it: the save must fail, not block
    for target in (loop, fifo, tmp_path):
        with pytest.raises(OSError):
            model.save(str(target))
    assert loop.is_symlink()
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)


def test_character_device_is_written_in_place(tmp_path, model):
    link = tmp_path / "null"
    link.symlink_to(os.devnull)
    model.save(str(link))
    assert link.is_symlink()
    assert stat.S_ISCHR(os.stat(os.devnull).st_mode)
