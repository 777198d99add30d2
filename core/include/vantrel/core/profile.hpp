#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::core {

// Stages of a fit, by counter index.
enum class FitProfileStage : std::uint8_t {
  Context = 0,
  Residual = 1,
  TreeFit = 2,
  Histogram = 3,
  Materialize = 4,
  Leaf = 5,
  PredUpdate = 6,
  HistAccumulate = 7,
  HistScore = 8,
  ParentSse = 9,
  HistPrepare = 10,
  MaterializePartition = 11,
  MaterializeChildHist = 12,
  Axis = 13,
  Diagonal = 14,
  Gaussian = 15,
  Periodic = 16,
  SparseSet = 17,
};

inline constexpr std::size_t fit_profile_stage_count = 18;

// "context", "residual", ... "sparse_set". An index of 18 or more is an internal fault.
std::string_view fit_profile_stage_name(std::size_t index);

// The timing counters of one fit. Whether profiling is on is decided once, on the thread that starts
// the fit (`from_environment`), and every stage of that fit adds to this object only: parallel fits
// keep separate reports and worker threads never read the environment.
class FitProfile {
 public:
  explicit FitProfile(bool enabled = false) : enabled_(enabled) {}
  FitProfile(const FitProfile&) = delete;
  FitProfile& operator=(const FitProfile&) = delete;

  // Enabled when VANTREL_PROFILE_FIT is present (any value, the empty one included).
  static bool requested_by_environment();
  static FitProfile from_environment() { return FitProfile(requested_by_environment()); }

  bool enabled() const noexcept { return enabled_; }

  // Adds nanoseconds to a stage (no-op when disabled). Throws std::logic_error for a bad index.
  void add(std::size_t stage, std::uint64_t nanoseconds);
  void add(FitProfileStage stage, std::uint64_t nanoseconds) { add(static_cast<std::size_t>(stage), nanoseconds); }
  std::uint64_t nanoseconds(std::size_t stage) const;

 private:
  bool enabled_;
  std::array<std::atomic<std::uint64_t>, fit_profile_stage_count> counters_{};
};

// Times a scope into one stage of the profile; costs nothing when the profile is disabled.
class StageTimer {
 public:
  StageTimer(FitProfile& profile, FitProfileStage stage)
      : profile_(profile), stage_(stage), start_(profile.enabled() ? clock::now() : clock::time_point{}) {}
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;
  ~StageTimer() {
    if (profile_.enabled()) {
      auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start_).count();
      profile_.add(stage_, static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed));
    }
  }

 private:
  using clock = std::chrono::steady_clock;
  FitProfile& profile_;
  FitProfileStage stage_;
  clock::time_point start_;
};

// Runs `step` timed as `stage` and returns its result.
template <class Step>
decltype(auto) profile_time(FitProfile& profile, FitProfileStage stage, Step&& step) {
  StageTimer timer(profile, stage);
  return std::forward<Step>(step)();
}

// "vantrel_fit_profile label={label} total_ms={:.3}" then " {stage}_ms={:.3}" for the 18 stages, "\n".
std::string format_fit_profile_line(const FitProfile& profile, std::string_view label,
                                    std::chrono::nanoseconds elapsed);

// Writes the line to standard error when the profile is enabled; nothing otherwise.
void print_fit_profile(const FitProfile& profile, std::string_view label, std::chrono::nanoseconds elapsed);

}  // namespace vantrel::core
