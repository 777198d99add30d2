"""Every script in examples/ runs to the end with the package's interpreter, and the figures it prints for
the reader to check (an error measure, a fitted parameter against the planted one) are where they should be.
The README's quick-start blocks run as they stand too, and those whose comments claim figures print them."""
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
    # On this panel the local forecasters do best, and the comments say so: the automatic model trails them
    # in the backtest.
    "forecast_panel.py": [(r"held-out[^\n]*\n\s+AutoForecastModel\s+MAE [\d.]+, RMSE ([\d.]+)", 1.5, 3.5),
                          (r"\n\s+ETSForecaster\s+MAE [\d.]+, RMSE ([\d.]+)", 1.5, 3.5),
                          (r"\n\s+AutoForecastModel\s+MAE per fold .*; mean MAE ([\d.]+)", 1.95, 2.4),
                          (r"\n\s+ETSForecaster\s+MAE per fold .*; mean MAE ([\d.]+)", 1.5, 1.95),
                          (r"\n\s+ThetaForecaster\s+MAE per fold .*; mean MAE ([\d.]+)", 1.5, 1.95)],
    "forecast_boosted_lag.py": [(r"RMSE ([\d.]+) with the promotion plan", 1.0, 3.0),
                                (r"promotion lift learned at horizon 1: ([\d.]+)", 9.0, 15.0)],
    "spatial_regression.py": [(r"rho ([\d.]+) \(planted", 0.5, 0.7),
                              (r"total ([\d.]+) \(planted total", 4.0, 6.0),
                              (r"spatial lag:.*\n\s+residual Moran's I (-?[\d.]+)", -0.1, 0.1)],
    # Split conformal covers well overall but not in each half; the nearest-neighbour intervals do both.
    "probabilistic_conformal.py": [(r"split conformal 90%: +coverage ([\d.]+)", 0.87, 0.93),
                                   (r"split conformal 90%: .* calm half ([\d.]+)", 0.95, 1.0),
                                   (r"split conformal 90%: .* noisy half ([\d.]+)", 0.75, 0.87),
                                   (r"nearest conformal 90%: coverage ([\d.]+)", 0.87, 0.94),
                                   (r"nearest conformal 90%: .* calm half ([\d.]+)", 0.85, 0.97),
                                   (r"nearest conformal 90%: .* noisy half ([\d.]+)", 0.85, 0.95)],
    "graph_embeddings.py": [(r"Node2Vec: +held-out edge AUC ([\d.]+)", 0.9, 1.0),
                            (r"community purity ([\d.]+)", 0.9, 1.0),
                            (r"GraphSAGE: held-out edge AUC ([\d.]+)", 0.8, 1.0)],
    "neural_models.py": [(r"embedding regressor: held-out RMSE ([\d.]+)", 0.15, 0.35),
                         (r"Node2Vec link predictor: held-out edge AUC ([\d.]+)", 0.85, 1.0),
                         (r"response curve: candidate slope ([\d.]+) \(planted", 0.9, 1.5)],
    "kriging_variogram.py": [(r"range ([\d.]+) \(planted", 0.7, 1.4),
                             (r"sill ([\d.]+) \(planted", 1.1, 1.9),
                             (r"share inside the 95% band ([\d.]+)", 0.88, 1.0)],
}


# For README quick-start blocks whose comments claim figures, by block title: the same kind of table.
README_FIGURES = {
    # Training separates the triangles: pairs inside one far more alike than pairs across.
    "Graph embeddings and the accelerator": [(r"(?m)^Node2Vec \(([\d.]+),", 0.7, 1.0),
                                             (r"(?m)^Node2Vec \([\d.]+, (-?[\d.]+)\)", -0.2, 0.5),
                                             (r"(?m)^trained GraphSAGE \(([\d.]+),", 0.6, 1.0),
                                             (r"(?m)^trained GraphSAGE \([\d.]+, (-?[\d.]+)\)", -0.2, 0.2)],
    # The edges score above the pairs across the triangles.
    "Neural models: id embeddings, link predictors and deep decision models": [
        (r"edges \[([\d.]+),", 0.65, 1.0), (r"edges \[[\d.]+, ([\d.]+)\]", 0.65, 1.0),
        (r"pairs across \[([\d.]+),", 0.0, 0.62), (r"pairs across \[[\d.]+, ([\d.]+)\]", 0.0, 0.62)],
}


def check_figures(name, output, figures):
    for pattern, low, high in figures:
        found = re.search(pattern, output)
        assert found, f"{name} printed no line matching {pattern!r}:\n{output}"
        assert low <= float(found.group(1)) <= high, f"{name}: {found.group(0)!r} outside [{low}, {high}]"


def test_every_example_is_listed():
    assert sorted(FIGURES) == sorted(path.name for path in SCRIPTS)


@pytest.mark.parametrize("script", SCRIPTS, ids=lambda path: path.name)
def test_example_runs(script, tmp_path):
    # Run from an empty directory, so the script imports the installed package and leaves no files behind.
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, f"{script.name} failed:\n{done.stdout}\n{done.stderr}"
    assert list(tmp_path.iterdir()) == []
    check_figures(script.name, done.stdout, FIGURES.get(script.name, []))


def quick_starts():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("\n## Quick start\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^### (.+?)\n.*?^```python\n(.*?)^```", section, flags=re.M | re.S)


def test_readme_has_quick_starts():
    assert len(quick_starts()) >= 4
    assert set(README_FIGURES) <= {title for title, _ in quick_starts()}


@pytest.mark.parametrize("title, code", quick_starts(), ids=[title for title, _ in quick_starts()])
def test_readme_quick_start_runs(title, code, tmp_path):
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, f"quick start {title!r} failed:\n{done.stdout}\n{done.stderr}"
    check_figures(f"quick start {title!r}", done.stdout, README_FIGURES.get(title, []))
