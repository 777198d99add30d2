#pragma once

// Everything a caller of the probabilistic engine needs.
#include "vantrel/prob/conformal/nearest_conformal.hpp"
#include "vantrel/prob/conformal/split_conformal.hpp"
#include "vantrel/prob/diffusion/scenarios.hpp"
#include "vantrel/prob/error.hpp"
#include "vantrel/prob/flow/fit.hpp"
#include "vantrel/prob/flow/head.hpp"
#include "vantrel/prob/flow/prediction.hpp"
#include "vantrel/prob/rows.hpp"
#include "vantrel/prob/scores/calibration_report.hpp"
#include "vantrel/prob/scores/distribution_scores.hpp"
#include "vantrel/prob/scores/pit.hpp"
#include "vantrel/prob/scores/point_scores.hpp"
#include "vantrel/prob/validation.hpp"
