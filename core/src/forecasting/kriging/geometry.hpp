#pragma once
// Hot-loop forms of the anisotropic distance and the variogram: the angle's sine and cosine are taken
// once per configuration instead of once per distance (the same values, so the same results).

#include <cmath>

#include "vantrel/forecasting/kriging/config.hpp"

namespace vantrel::forecasting::detail {

inline constexpr double kDegreesToRadians = 0.017453292519943295;

class AnisotropyFrame {
 public:
  static bool is_isotropic(const OrdinaryKrigingConfig& config) {
    return std::fabs(config.anisotropy_angle_degrees) <= 0x1p-52 && std::fabs(config.anisotropy_scaling - 1.0) <= 0x1p-52;
  }

  static double euclidean(double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    return std::sqrt(dx * dx + dy * dy);
  }

  explicit AnisotropyFrame(const OrdinaryKrigingConfig& config)
      : isotropic_(is_isotropic(config)),
        cos_(std::cos(config.anisotropy_angle_degrees * kDegreesToRadians)),
        sin_(std::sin(config.anisotropy_angle_degrees * kDegreesToRadians)),
        scaling_(config.anisotropy_scaling) {}

  double distance(double ax, double ay, double bx, double by) const {
    if (isotropic_) return euclidean(ax, ay, bx, by);
    const double dx = bx - ax;
    const double dy = by - ay;
    const double u = dx * cos_ + dy * sin_;
    const double v = (dy * cos_ - dx * sin_) / scaling_;
    return std::sqrt(u * u + v * v);
  }

  // The point in the rotated and scaled frame, always rotated (also when isotropic).
  double frame_x(double x, double y) const { return x * cos_ + y * sin_; }
  double frame_y(double x, double y) const { return (y * cos_ - x * sin_) / scaling_; }

 private:
  bool isotropic_;
  double cos_;
  double sin_;
  double scaling_;
};

class VariogramCurve {
 public:
  explicit VariogramCurve(const OrdinaryKrigingConfig& config)
      : model_(config.variogram_model), range_(config.range), nugget_(config.nugget), sill_(config.sill) {}

  double operator()(double distance) const {
    const double h = distance / range_;
    double shape = 0.0;
    switch (model_) {
      case VariogramModel::Exponential: shape = 1.0 - std::exp(-h); break;
      case VariogramModel::Gaussian: shape = 1.0 - std::exp(-(h * h)); break;
      case VariogramModel::Spherical: shape = h < 1.0 ? 1.5 * h - 0.5 * (h * h * h) : 1.0; break;
      case VariogramModel::Linear: shape = h; break;
    }
    return nugget_ + sill_ * shape;
  }

 private:
  VariogramModel model_;
  double range_;
  double nugget_;
  double sill_;
};

}  // namespace vantrel::forecasting::detail
