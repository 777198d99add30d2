"""Probabilistic scores and conformal intervals: a boosted point model on data whose noise grows across the
plane, 90% intervals from split conformal and from nearest-neighbour conformal calibration (both cover near
the nominal 0.90 overall; only the nearest-neighbour intervals do so in the calm and in the noisy half), and
two predictive distributions compared by pinball loss, interval score, CRPS and the PIT histogram."""

import json
from statistics import NormalDist

import numpy as np

import vantrel

ALPHA = 0.1                                 # 90% intervals
LEVELS = [k / 20 for k in range(1, 20)]     # quantile levels 0.05 .. 0.95 of the predictive distributions
Z = [NormalDist().inv_cdf(q) for q in LEVELS]
Z90 = NormalDist().inv_cdf(1 - ALPHA / 2)


def make_data(rng, n):
    """Two features that double as map coordinates; the noise standard deviation grows from 0.2 to 1.7 in x0."""
    x = rng.uniform(0.0, 10.0, size=(n, 2))
    sd = 0.2 + 0.15 * x[:, 0]
    y = 2.0 * np.sin(x[:, 0]) + 0.5 * x[:, 1] + rng.normal(size=n) * sd
    return x, y


def main():
    rng = np.random.default_rng(17)
    x, y = make_data(rng, 7000)
    train, calibration, test = slice(0, 4000), slice(4000, 5500), slice(5500, None)
    layout = (4000, 4000, 5500, 5500)   # train end, calibration start and end, test start

    model = vantrel.VantrelRegressor(n_estimators=200, learning_rate=0.05, max_depth=4)
    model.fit_arrays(x[train], y[train])
    cal_pred = np.asarray(model.predict_arrays(x[calibration]))
    test_pred = np.asarray(model.predict_arrays(x[test]))
    actual = y[test]
    calm, noisy = x[test, 0] < 5.0, x[test, 0] >= 5.0

    # Split conformal: one half-width for every row, the (1 - alpha) quantile of the calibration residuals.
    # Right on average, but too wide where the noise is small and too narrow where it is large: about 0.99
    # of the calm half is covered and 0.82 of the noisy half.
    q = vantrel.prob_split_conformal_residual_quantile_value(y[calibration], cal_pred, ALPHA, *layout)
    lower, upper = test_pred - q, test_pred + q
    coverage = vantrel.prob_interval_coverage_value(actual, lower, upper)
    by_half = [vantrel.prob_interval_coverage_value(actual[m], lower[m], upper[m]) for m in (calm, noisy)]
    print(f"split conformal 90%:   coverage {coverage:.3f}, mean width "
          f"{vantrel.prob_mean_interval_width_value(lower, upper):.2f}; calm half {by_half[0]:.3f}, "
          f"noisy half {by_half[1]:.3f}")

    # Nearest-neighbour conformal: each test row gets the quantile of its 150 nearest calibration rows, so the
    # width follows the noise and both halves are covered near 0.90 (0.93 and 0.90), with narrower intervals.
    local_q = np.array(vantrel.prob_nearest_conformal_residual_quantiles_value(
        y[calibration], cal_pred, x[calibration, 0], x[calibration, 1], x[test, 0], x[test, 1], 150, ALPHA, *layout))
    local_lower, local_upper = test_pred - local_q, test_pred + local_q
    local_coverage = vantrel.prob_interval_coverage_value(actual, local_lower, local_upper)
    local_by_half = [vantrel.prob_interval_coverage_value(actual[m], local_lower[m], local_upper[m])
                     for m in (calm, noisy)]
    print(f"nearest conformal 90%: coverage {local_coverage:.3f}, mean width "
          f"{vantrel.prob_mean_interval_width_value(local_lower, local_upper):.2f}; calm half "
          f"{local_by_half[0]:.3f}, noisy half {local_by_half[1]:.3f}")

    # Two Gaussian predictive distributions around the point forecast, scaled by the two conformal widths.
    for name, scale in (("constant spread", np.full(len(actual), q / Z90)), ("local spread", local_q / Z90)):
        quantiles = test_pred[:, None] + scale[:, None] * np.array(Z)[None, :]
        pinball = vantrel.prob_pinball_loss_value(actual, quantiles[:, -2], 0.9)
        wis = vantrel.prob_weighted_interval_score_value(
            actual, test_pred, [(2 * LEVELS[k], quantiles[:, k], quantiles[:, -1 - k]) for k in (0, 1, 4)])
        crps = vantrel.prob_crps_approximation_value(actual, LEVELS, quantiles)
        pit = json.loads(vantrel.prob_pit_bins_value(actual, LEVELS, quantiles, 5))["counts"]
        print(f"{name:16s} pinball(0.9) {pinball:.4f}, interval score {wis:.4f}, CRPS {crps:.4f}, "
              f"PIT counts in 5 bins {pit}")

    # A probability forecast of the event y > 3 from the local distribution, against the base rate.
    event = (actual > 3.0).astype(float)
    probability = np.array([1.0 - NormalDist(m, s).cdf(3.0) for m, s in zip(test_pred, local_q / Z90)])
    base_rate = np.full(len(actual), float(np.mean(y[calibration] > 3.0)))
    print(f"Brier score of P(y > 3): {vantrel.prob_brier_score_value(event, probability):.4f} "
          f"(base rate alone {vantrel.prob_brier_score_value(event, base_rate):.4f})")


if __name__ == "__main__":
    main()
