"""The module prints nothing of its own: a first fit on a headless machine leaves stderr empty."""
import os
import subprocess
import sys

import pytest

SCRIPT = """
import vantrel
x = [[float(i % 5), float(i % 3)] for i in range(40)]
y = [a - b for a, b in x]
for backend in ("cpu", "auto"):
    model = vantrel.VantrelRegressor(n_estimators=2, min_samples_leaf=2, backend=backend)
    model.fit(x, y)
    model.predict(x)
print("done")
"""


@pytest.mark.parametrize("runtime_dir", [None, "/nonexistent-runtime-dir"])
def test_fit_on_headless_machine_writes_nothing_to_stderr(runtime_dir):
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_RUNTIME_DIR", "NODEVICE_SELECT", "WAYLAND_DISPLAY", "DISPLAY")}
    if runtime_dir is not None:
        env["XDG_RUNTIME_DIR"] = runtime_dir
    result = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "done"
    assert result.stderr == ""
