#include "vantrel/core/profile.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vantrel::core {

namespace {
constexpr std::string_view kStageNames[fit_profile_stage_count] = {
    "context",     "residual",   "tree_fit",         "histogram", "materialize",           "leaf",
    "pred_update", "hist_accumulate", "hist_score", "parent_sse", "hist_prepare", "materialize_partition",
    "materialize_child_hist", "axis", "diagonal", "gaussian", "periodic", "sparse_set"};

void check_stage(std::size_t stage) {
  if (stage >= fit_profile_stage_count) {
    throw std::logic_error("fit profile stage index " + std::to_string(stage) + " is out of range");
  }
}

std::string three_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}
}  // namespace

std::string_view fit_profile_stage_name(std::size_t index) {
  check_stage(index);
  return kStageNames[index];
}

bool FitProfile::requested_by_environment() { return std::getenv("VANTREL_PROFILE_FIT") != nullptr; }

void FitProfile::add(std::size_t stage, std::uint64_t nanoseconds) {
  check_stage(stage);
  if (enabled_) counters_[stage].fetch_add(nanoseconds, std::memory_order_seq_cst);
}

std::uint64_t FitProfile::nanoseconds(std::size_t stage) const {
  check_stage(stage);
  return counters_[stage].load();
}

std::string format_fit_profile_line(const FitProfile& profile, std::string_view label,
                                    std::chrono::nanoseconds elapsed) {
  const auto total_ns = elapsed.count();
  const auto seconds = total_ns / 1'000'000'000;
  const auto nanos = total_ns % 1'000'000'000;
  const double total_ms = (static_cast<double>(nanos) / 1e9 + static_cast<double>(seconds)) * 1000.0;
  std::string line = "vantrel_fit_profile label=";
  line += label;
  line += " total_ms=" + three_decimals(total_ms);
  for (std::size_t i = 0; i < fit_profile_stage_count; ++i) {
    line += ' ';
    line += kStageNames[i];
    line += "_ms=" + three_decimals(static_cast<double>(profile.nanoseconds(i)) / 1e6);
  }
  line += '\n';
  return line;
}

void print_fit_profile(const FitProfile& profile, std::string_view label, std::chrono::nanoseconds elapsed) {
  if (!profile.enabled()) return;
  const std::string line = format_fit_profile_line(profile, label, elapsed);
  // A failed write to standard error is ignored: the report never fails a fit.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vantrel::core
