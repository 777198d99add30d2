#pragma once

#include <cstdint>
#include <variant>

namespace vantrel::core {

struct HuberLossConfig {
  double delta = 1.0;
  friend bool operator==(const HuberLossConfig&, const HuberLossConfig&) = default;
};
struct LogL2LossConfig {
  double offset = 1.0;
  friend bool operator==(const LogL2LossConfig&, const LogL2LossConfig&) = default;
};
struct QuantileLossConfig {
  double alpha = 0.5;
  friend bool operator==(const QuantileLossConfig&, const QuantileLossConfig&) = default;
};

// Variant index = JSON variant index.
enum class LossKind : std::uint8_t { L2, L1, Huber, LogL2, Quantile };

// The regression loss of a TrainingConfig.
struct LossConfig {
  struct L2 {
    friend bool operator==(const L2&, const L2&) = default;
  };
  struct L1 {
    friend bool operator==(const L1&, const L1&) = default;
  };
  using Form = std::variant<L2, L1, HuberLossConfig, LogL2LossConfig, QuantileLossConfig>;
  Form form;

  LossConfig() = default;
  LossConfig(L2 v) : form(v) {}               // NOLINT
  LossConfig(L1 v) : form(v) {}               // NOLINT
  LossConfig(HuberLossConfig v) : form(v) {}  // NOLINT
  LossConfig(LogL2LossConfig v) : form(v) {}  // NOLINT
  LossConfig(QuantileLossConfig v) : form(v) {}  // NOLINT

  static LossConfig l2() { return L2{}; }
  static LossConfig l1() { return L1{}; }
  static LossConfig huber(double delta) { return HuberLossConfig{delta}; }
  static LossConfig log_l2(double offset = 1.0) { return LogL2LossConfig{offset}; }
  static LossConfig quantile(double alpha) { return QuantileLossConfig{alpha}; }

  LossKind kind() const { return static_cast<LossKind>(form.index()); }
  // L2 and LogL2: the losses whose node loss and leaf value come from plain weighted sums.
  bool is_squared_error() const { return kind() == LossKind::L2 || kind() == LossKind::LogL2; }

  double huber_delta() const { return std::get<HuberLossConfig>(form).delta; }
  double log_l2_offset() const { return std::get<LogL2LossConfig>(form).offset; }
  double quantile_alpha() const { return std::get<QuantileLossConfig>(form).alpha; }

  friend bool operator==(const LossConfig&, const LossConfig&) = default;
};

}  // namespace vantrel::core
