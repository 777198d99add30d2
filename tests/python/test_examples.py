"""Every script in examples/ runs to the end with the package's interpreter, and the figures it prints for
the reader to check (an error measure, a fitted parameter against the planted one) are where they should be.
The README's quick-start blocks run as they stand too."""
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
SCRIPTS = sorted(EXAMPLES.glob("*.py"))

# For each script, figures read from its output: a pattern with one number, and the range it must lie in.
FIGURES = {
    "demo.py": [(r"VantrelRegressor: .* test RMSE ([\d.]+)", 0.0, 1.0)],
    "forecast_panel.py": [(r"held-out[^\n]*\n\s+AutoForecastModel\s+MAE [\d.]+, RMSE ([\d.]+)", 1.5, 3.5),
                          (r"\n\s+ETSForecaster\s+MAE [\d.]+, RMSE ([\d.]+)", 1.5, 3.5)],
    "forecast_boosted_lag.py": [(r"RMSE ([\d.]+) with the promotion plan", 1.0, 3.0),
                                (r"promotion lift learned at horizon 1: ([\d.]+)", 9.0, 15.0)],
    "spatial_regression.py": [(r"rho ([\d.]+) \(planted", 0.5, 0.7),
                              (r"total ([\d.]+) \(planted total", 4.0, 6.0),
                              (r"spatial lag:.*\n\s+residual Moran's I (-?[\d.]+)", -0.1, 0.1)],
    "probabilistic_conformal.py": [(r"split conformal 90%: +coverage ([\d.]+)", 0.87, 0.93),
                                   (r"nearest conformal 90%: coverage ([\d.]+)", 0.87, 0.94),
                                   (r"nearest conformal 90%: .* noisy half ([\d.]+)", 0.85, 0.95)],
    "graph_embeddings.py": [(r"Node2Vec: +held-out edge AUC ([\d.]+)", 0.9, 1.0),
                            (r"community purity ([\d.]+)", 0.9, 1.0),
                            (r"GraphSAGE: held-out edge AUC ([\d.]+)", 0.8, 1.0)],
    "kriging_variogram.py": [(r"range ([\d.]+) \(planted", 0.7, 1.4),
                             (r"sill ([\d.]+) \(planted", 1.1, 1.9),
                             (r"share inside the 95% band ([\d.]+)", 0.88, 1.0)],
}


def test_every_example_is_listed():
    assert sorted(FIGURES) == sorted(path.name for path in SCRIPTS)


@pytest.mark.parametrize("script", SCRIPTS, ids=lambda path: path.name)
def test_example_runs(script, tmp_path):
    # Run from an empty directory, so the script imports the installed package and leaves no files behind.
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, f"{script.name} failed:\n{done.stdout}\n{done.stderr}"
    assert list(tmp_path.iterdir()) == []
    for pattern, low, high in FIGURES.get(script.name, []):
        found = re.search(pattern, done.stdout)
        assert found, f"{script.name} printed no line matching {pattern!r}:\n{done.stdout}"
        assert low <= float(found.group(1)) <= high, f"{script.name}: {found.group(0)!r} outside [{low}, {high}]"


def quick_starts():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("\n## Quick start\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^### (.+?)\n.*?^```python\n(.*?)^```", section, flags=re.M | re.S)


def test_readme_has_quick_starts():
    assert len(quick_starts()) >= 4


@pytest.mark.parametrize("title, code", quick_starts(), ids=[title for title, _ in quick_starts()])
def test_readme_quick_start_runs(title, code, tmp_path):
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, f"quick start {title!r} failed:\n{done.stdout}\n{done.stderr}"
