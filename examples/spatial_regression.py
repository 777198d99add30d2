"""Spatial regression on a lattice: outcomes that spill over between neighbouring cells are simulated with a
planted spatial lag rho, then fitted with the spatial lag and spatial error models; the diagnostics show
rho, the direct and indirect effects, the residual Moran's I and the information criteria."""

import json

import numpy as np

import vantrel

SIDE = 20                        # a SIDE x SIDE lattice of cells
RHO = 0.6                        # planted spatial lag
INTERCEPT, BETA = 1.0, np.array([2.0, -1.0])
NOISE = 0.5


def rook_neighbours(side):
    """Triplets (row, column, 1.0) linking each cell with the cells above, below, left and right of it."""
    rows, cols = [], []
    for r in range(side):
        for c in range(side):
            for rr, cc in ((r - 1, c), (r + 1, c), (r, c - 1), (r, c + 1)):
                if 0 <= rr < side and 0 <= cc < side:
                    rows.append(r * side + c)
                    cols.append(rr * side + cc)
    return rows, cols, [1.0] * len(rows)


def main():
    n = SIDE * SIDE
    rows, cols, values = rook_neighbours(SIDE)
    weights = vantrel.SpatialWeights(n, n, rows, cols, values)   # row-standardised by default

    # y = rho W y + intercept + X beta + noise, solved for y with a dense copy of W.
    w = np.zeros((n, n))
    w[rows, cols] = 1.0
    w /= w.sum(axis=1, keepdims=True)
    rng = np.random.default_rng(21)
    x = rng.normal(size=(n, 2))
    spread = np.linalg.inv(np.eye(n) - RHO * w)
    y = spread @ (INTERCEPT + x @ BETA + rng.normal(scale=NOISE, size=n))

    # Ordinary least squares ignores the spill-over: its coefficients soak some of it up and its residuals
    # stay spatially correlated (Moran's I of row-standardised weights: e'We / e'e).
    design = np.column_stack([np.ones(n), x])
    ols, *_ = np.linalg.lstsq(design, y, rcond=None)
    residual = y - design @ ols
    print(f"OLS:            coefficients {ols[1]:.3f}, {ols[2]:.3f} (planted {BETA[0]}, {BETA[1]}), "
          f"residual Moran's I {residual @ w @ residual / (residual @ residual):.3f}")

    lag = vantrel.SpatialLagRegressor()
    lag.fit(x.tolist(), y.tolist(), weights)
    d = json.loads(lag.diagnostics_json())
    coefficients = lag.coefficients()
    print(f"spatial lag:    rho {d['rho']:.3f} (planted {RHO}), coefficients {coefficients[0]:.3f}, "
          f"{coefficients[1]:.3f}, intercept {lag.intercept():.3f} (planted {INTERCEPT})")
    print(f"                residual Moran's I {d['residual_morans_i']:.3f}, AIC {d['aic']:.1f}, "
          f"sigma^2 {d['sigma2']:.3f} (planted {NOISE ** 2})")
    planted_total = BETA / (1.0 - RHO)
    print(f"                effects of x1: direct {d['direct_effects'][0]:.3f}, indirect "
          f"{d['indirect_effects'][0]:.3f}, total {d['total_effects'][0]:.3f} (planted total {planted_total[0]:.3f})")

    error = vantrel.SpatialErrorRegressor()
    error.fit(x.tolist(), y.tolist(), weights)
    e = json.loads(error.diagnostics_json())
    better = "spatial lag" if d["aic"] < e["aic"] else "spatial error"
    print(f"spatial error:  lambda {e['lambda']:.3f}, AIC {e['aic']:.1f}; the lower AIC picks the {better} model")

    # New covariates on the same lattice: the lag model carries the spill-over into its predictions.
    x_new = rng.normal(size=(n, 2))
    expected = spread @ (INTERCEPT + x_new @ BETA)
    predicted = np.array(lag.predict(x_new.tolist(), weights))
    print(f"prediction for new covariates: RMSE {np.sqrt(np.mean((predicted - expected) ** 2)):.3f} against the "
          f"noise-free outcome (spread of the outcome {np.std(expected):.3f})")


if __name__ == "__main__":
    main()
