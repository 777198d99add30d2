"""Kriging and a variogram fit: a Gaussian random field with a planted exponential variogram is sampled at
scattered points, the variogram is fitted back from the samples, and held-out points are predicted by
ordinary kriging and by the nearest-neighbour Gaussian process."""

import json

import numpy as np

import vantrel

RANGE, SILL, NUGGET = 1.0, 1.5, 0.1   # planted: semivariance nugget + sill * (1 - exp(-h / range))
SIDE = 30.0                           # the field covers a SIDE x SIDE square


def sample_field(rng, n):
    """Values of one realisation of the field at n uniform points (exact, by a Cholesky factor)."""
    xy = rng.uniform(0.0, SIDE, size=(n, 2))
    h = np.hypot(xy[:, None, 0] - xy[None, :, 0], xy[:, None, 1] - xy[None, :, 1])
    covariance = SILL * np.exp(-h / RANGE) + NUGGET * np.eye(n)
    values = 5.0 + np.linalg.cholesky(covariance) @ rng.standard_normal(n)
    return xy, values


def main():
    rng = np.random.default_rng(3)
    xy, values = sample_field(rng, 1200)
    train, test = slice(0, 1000), slice(1000, None)
    observations = [(x, y, v) for (x, y), v in zip(xy[train].tolist(), values[train].tolist())]
    targets = [tuple(p) for p in xy[test].tolist()]

    # Empirical variogram out to five planted ranges, and a weighted least-squares fit over a grid of candidates.
    bins = json.loads(vantrel.geostats_empirical_semivariogram_value(xy[train], values[train], bin_count=24,
                                                                     max_distance=5.0))
    fit = json.loads(vantrel.geostats_fit_variogram_wls_value(
        bins, ["exponential", "squared_exponential"],
        range_candidates=np.linspace(0.2, 5.0, 49).tolist(), sill_candidates=np.linspace(0.5, 3.0, 51).tolist(),
        nugget_candidates=np.linspace(0.0, 0.5, 11).tolist()))
    print(f"variogram fit: {fit['kernel']}, range {fit['range']:.2f} (planted {RANGE:.2f}), "
          f"sill {fit['sill']:.2f} (planted {SILL:.2f}), nugget {fit['nugget']:.2f} (planted {NUGGET:.2f})")

    # Ordinary kriging of the held-out points with the fitted variogram and its 32 nearest observations.
    model = {"exponential": "exponential", "squared_exponential": "gaussian"}[fit["kernel"]]
    kriged = vantrel.utility_ordinary_kriging_predict_detailed(
        observations, targets, range=fit["range"], sill=fit["sill"], nugget=fit["nugget"], variogram_model=model,
        max_neighbors=32)
    mean = np.array([row[2] for row in kriged])
    sd = np.sqrt(np.maximum([row[3] for row in kriged], 0.0))
    truth = values[test]
    rmse = float(np.sqrt(np.mean((mean - truth) ** 2)))
    coverage = float(np.mean(np.abs(mean - truth) <= 1.96 * sd))
    print(f"ordinary kriging of {len(targets)} held-out points: RMSE {rmse:.3f} (spread of the values "
          f"{np.std(truth):.3f}), share inside the 95% band {coverage:.2f}")

    # The same with the nearest-neighbour Gaussian process, which scales to many more points.
    gp = vantrel.NearestNeighborGPRegressor(kernel=fit["kernel"], range=fit["range"], sill=fit["sill"],
                                            nugget=fit["nugget"], n_neighbors=32)
    gp.fit(xy[train], values[train])
    gp_mean, _, _ = gp.predict(xy[test])
    gp_rmse = float(np.sqrt(np.mean((np.array(gp_mean) - truth) ** 2)))
    print(f"nearest-neighbour Gaussian process: RMSE {gp_rmse:.3f}")


if __name__ == "__main__":
    main()
