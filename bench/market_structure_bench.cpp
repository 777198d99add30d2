// The market-structure forecaster on a seeded lane panel. The shocks panel (the default): 1,000
// lanes among 40 regions over 730 days, with planted lane levels, a weekly profile, origin- and
// destination-wide shocks, a holiday known ahead and a volume coupled to the rate. The trend panels
// (--panel trend, --panel trend-per-mile): lanes among 20 regions whose rates are a level, a straight
// trend (a third of the lanes flat), a weekly profile of the lane's own size and noise, in the rate's
// own units, without calendar (make_trend_panel). The last 14 days are held out. Prints the fit and
// forecast times, the rate's MASE and 90% interval score (on the log scale for the shocks panel, the
// peers' scale there; on the rate itself for the trend panels) and the peak memory the fit
// allocates, in panel-sized double matrices (rows x lanes doubles).
//
//   market_structure_bench [lanes] [days] [--panel shocks|trend|trend-per-mile] [--csv PATH]
//                          [--missing] [--threads N] [--seed N] [--OPTION VALUE ...]
//
// Lanes and days default to the panel's own (1,000 and 730; 200 and 378; 100 and 196). --csv writes
// the panel (lane,origin,destination,t,rate,volume,holiday and the lane's coordinates ox,oy,dx,dy;
// holiday 0 on the trend panels) so that the peers and the Python classes fit the same data;
// --missing blanks 10% of the shocks panel's rates and every rate of 2% of its lanes (their region
// group pools them), a variant the peers cannot take; --seed draws another panel of the same
// structure. Every other --OPTION sets the forecaster option of that name (dashes for underscores:
// --local-strength 0.6, --head-epochs 40, --quantile-levels 0.05,0.5,0.95, --calibrate-intervals 0);
// the rest keep their defaults.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tbb/global_control.h>

#include "bench_support.hpp"
#include "vantrel/geo_st/market/fit.hpp"
#include "vantrel/geo_st/market/forecast.hpp"
#include "vantrel/geo_st/market/frame.hpp"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

// Live and peak bytes of everything allocated through operator new: the fit's own memory, without
// the code, the thread stacks and the allocator's retained pages that a resident-set figure counts.
namespace {
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};
void note_allocation(void* p) {
  if (!p) return;
  const std::int64_t now = live_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}
void* counted_new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
void* counted_new_aligned(std::size_t size, std::align_val_t alignment) {
  void* p = nullptr;
  if (posix_memalign(&p, std::max(sizeof(void*), static_cast<std::size_t>(alignment)), size == 0 ? 1 : size) != 0) {
    throw std::bad_alloc();
  }
  note_allocation(p);
  return p;
}
void counted_delete(void* p) noexcept {
  if (!p) return;
  live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_new_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_new_aligned(size, a); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }

namespace {

constexpr std::size_t kRegions = 40;
constexpr std::size_t kHoldout = 14;

struct Panel {
  geo_st::MarketPanelFrame frame;  // the training rows
  std::vector<std::vector<double>> held_rate;     // [step][lane]
  std::vector<std::vector<double>> held_volume;   // [step][lane]
  std::vector<std::vector<double>> future_calendar;
  std::vector<std::size_t> origin, destination;
};

double normal(std::uint64_t& s) {
  const double u = std::max(bench::uniform(s), 1e-300);
  const double v = bench::uniform(s);
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

bool holiday(std::size_t t) { return t % 61 == 17 || t % 91 == 45; }

constexpr std::uint64_t kDefaultSeed = 20240611;

// Regions at random places, and up to `lanes` distinct ordered pairs of them in a random order.
struct LaneDraw {
  std::vector<std::pair<double, double>> region;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
};

LaneDraw draw_lanes(std::size_t lanes, std::size_t regions, std::uint64_t& s) {
  LaneDraw draw;
  draw.region.resize(regions);
  for (auto& r : draw.region) r = {100.0 * bench::uniform(s), 100.0 * bench::uniform(s)};
  for (std::size_t o = 0; o < regions; ++o) {
    for (std::size_t d = 0; d < regions; ++d) {
      if (o != d) draw.pairs.emplace_back(o, d);
    }
  }
  for (std::size_t i = draw.pairs.size(); i > 1; --i) {
    std::swap(draw.pairs[i - 1], draw.pairs[static_cast<std::size_t>(bench::uniform(s) * static_cast<double>(i))]);
  }
  draw.pairs.resize(std::min(lanes, draw.pairs.size()));
  return draw;
}

// A panel with the frame's targets, horizon and frequency, and no lanes or days yet.
Panel empty_panel() {
  Panel p;
  p.frame.target_names = {"rate", "volume"};
  p.frame.horizon = kHoldout;
  p.frame.frequency = "daily";
  return p;
}

// Lane l's regions, ids, groups and coordinates in the panel; returns the distance between its regions.
double add_lane(Panel& p, const LaneDraw& draw, std::size_t l) {
  const auto [o, d] = draw.pairs[l];
  const auto& region = draw.region;
  p.origin.push_back(o);
  p.destination.push_back(d);
  geo_st::MarketPanelFrame& f = p.frame;
  f.lane_ids.push_back("r" + std::to_string(o) + "-r" + std::to_string(d));
  f.origin_ids.push_back("r" + std::to_string(o));
  f.destination_ids.push_back("r" + std::to_string(d));
  f.hierarchy_groups.push_back({"from-r" + std::to_string(o), "to-r" + std::to_string(d)});
  f.coordinates.push_back({region[o].first / 10.0, region[o].second / 10.0, region[d].first / 10.0,
                           region[d].second / 10.0});
  const double dx = region[d].first - region[o].first;
  const double dy = region[d].second - region[o].second;
  return std::sqrt(dx * dx + dy * dy);
}

// Day t's rates, volumes and calendar row: a training row of the frame, or one of the last kHoldout
// days the forecast is scored on.
void add_day(Panel& p, std::size_t t, std::size_t days, std::vector<double> rate, std::vector<double> volume,
             std::vector<double> calendar) {
  geo_st::MarketPanelFrame& f = p.frame;
  if (t + kHoldout < days) {
    f.timestamps.push_back(static_cast<std::int64_t>(t));
    f.primary.push_back(std::move(rate));
    f.secondary.push_back(std::move(volume));
    f.calendar.push_back(std::move(calendar));
  } else {
    p.held_rate.push_back(std::move(rate));
    p.held_volume.push_back(std::move(volume));
    p.future_calendar.push_back(std::move(calendar));
  }
}

Panel make_panel(std::size_t lanes, std::size_t days, bool missing, std::uint64_t seed) {
  std::uint64_t s = seed;
  const LaneDraw draw = draw_lanes(lanes, kRegions, s);
  lanes = draw.pairs.size();

  Panel p = empty_panel();
  std::vector<double> level(lanes), amplitude(lanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    level[l] = 0.5 + add_lane(p, draw, l) / 50.0 + 0.2 * normal(s);
    amplitude[l] = 0.5 + bench::uniform(s);
  }
  const double weekly[7] = {0.0, 0.04, 0.06, 0.05, 0.08, -0.07, -0.12};
  std::vector<double> origin_shock(kRegions, 0.0), destination_shock(kRegions, 0.0);
  std::vector<bool> never(lanes, false);
  if (missing) {
    for (std::size_t l = 0; l < lanes; ++l) never[l] = bench::uniform(s) < 0.02;
  }
  for (std::size_t t = 0; t < days; ++t) {
    for (auto& v : origin_shock) v = 0.9 * v + 0.03 * normal(s);
    for (auto& v : destination_shock) v = 0.9 * v + 0.03 * normal(s);
    const double h = holiday(t) ? 1.0 : 0.0;
    std::vector<double> rate(lanes), volume(lanes);
    for (std::size_t l = 0; l < lanes; ++l) {
      const double log_rate = level[l] + amplitude[l] * weekly[t % 7] + 0.15 * h + origin_shock[p.origin[l]] +
                              destination_shock[p.destination[l]] + 0.05 * normal(s);
      rate[l] = std::exp(log_rate);
      volume[l] = std::max(0.0, std::exp(3.0 + 0.8 * (log_rate - level[l]) + 0.1 * normal(s)) - 1.0);
      if (missing && t + kHoldout < days && (never[l] || bench::uniform(s) < 0.1)) rate[l] = std::nan("");
    }
    add_day(p, t, days, std::move(rate), std::move(volume), {h});
  }
  return p;
}

// A panel as a user's own lane rates look: `regions` regions, each lane's rate a level, a straight
// trend (a third of the lanes flat, the others rising or falling by up to 0.15 units a day), a
// weekly profile of the lane's own amplitude and noise, in the rate's own units; no calendar, a
// volume beside it. `unit` scales every rate term: 1 gives rates of about 20 to 150, 0.03 rates per
// mile.
Panel make_trend_panel(std::size_t lanes, std::size_t regions, std::size_t days, std::uint64_t seed, double unit) {
  std::uint64_t s = seed;
  const LaneDraw draw = draw_lanes(lanes, regions, s);
  lanes = draw.pairs.size();

  Panel p = empty_panel();
  std::vector<double> level(lanes), slope(lanes), amplitude(lanes), noise(lanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    level[l] = unit * std::max(20.0, 30.0 + 0.8 * add_lane(p, draw, l) + 10.0 * normal(s));
    const double kind = bench::uniform(s);
    slope[l] = kind < 1.0 / 3.0 ? 0.0 : unit * 0.15 * (2.0 * bench::uniform(s) - 1.0);
    // A falling lane ends no lower than half its level.
    slope[l] = std::max(slope[l], -0.5 * level[l] / static_cast<double>(days));
    amplitude[l] = unit * (1.0 + 3.0 * bench::uniform(s));
    noise[l] = unit * (0.5 + bench::uniform(s));
  }
  const double weekly[7] = {0.0, 0.3, 0.5, 0.4, 0.7, -0.6, -1.0};
  for (std::size_t t = 0; t < days; ++t) {
    std::vector<double> rate(lanes), volume(lanes);
    for (std::size_t l = 0; l < lanes; ++l) {
      const double value = level[l] + slope[l] * static_cast<double>(t) + amplitude[l] * weekly[t % 7] +
                           noise[l] * normal(s);
      rate[l] = std::max(value, 0.05 * level[l]);
      volume[l] = std::max(0.0, 40.0 + 5.0 * weekly[t % 7] + 3.0 * normal(s));
    }
    add_day(p, t, days, std::move(rate), std::move(volume), {});
  }
  return p;
}

// The forecaster options a command line may set, by their names with dashes for underscores.
struct ConfigOption {
  const char* flag;
  void (*set)(geo_st::MarketStructureConfig&, const char*);
};

std::uint64_t unsigned_value(const char* text) { return std::strtoull(text, nullptr, 10); }
double real_value(const char* text) { return std::strtod(text, nullptr); }

std::vector<double> real_list(const char* text) {
  std::vector<double> out;
  for (char* end = nullptr;; text = end + 1) {
    out.push_back(std::strtod(text, &end));
    if (*end != ',') break;
  }
  return out;
}

const ConfigOption kConfigOptions[] = {
    {"--top-k", [](geo_st::MarketStructureConfig& c, const char* v) { c.top_k = unsigned_value(v); }},
    {"--neural-hidden-dim",
     [](geo_st::MarketStructureConfig& c, const char* v) { c.neural_hidden_dim = unsigned_value(v); }},
    {"--neural-epochs", [](geo_st::MarketStructureConfig& c, const char* v) { c.neural_epochs = unsigned_value(v); }},
    {"--head-epochs", [](geo_st::MarketStructureConfig& c, const char* v) { c.head_epochs = unsigned_value(v); }},
    {"--head-learning-rate",
     [](geo_st::MarketStructureConfig& c, const char* v) { c.head_learning_rate = real_value(v); }},
    {"--huber-delta", [](geo_st::MarketStructureConfig& c, const char* v) { c.huber_delta = real_value(v); }},
    {"--quantile-levels", [](geo_st::MarketStructureConfig& c, const char* v) { c.quantile_levels = real_list(v); }},
    {"--graph-strength", [](geo_st::MarketStructureConfig& c, const char* v) { c.graph_strength = real_value(v); }},
    {"--local-strength", [](geo_st::MarketStructureConfig& c, const char* v) { c.local_strength = real_value(v); }},
    {"--correlation-floor",
     [](geo_st::MarketStructureConfig& c, const char* v) { c.correlation_floor = real_value(v); }},
    {"--shift-zscore", [](geo_st::MarketStructureConfig& c, const char* v) { c.shift_zscore = real_value(v); }},
    {"--calibrate-intervals",
     [](geo_st::MarketStructureConfig& c, const char* v) { c.calibrate_intervals = unsigned_value(v) != 0; }},
};

// The panels the bench draws: the shocks panel (make_panel) and two trend panels (make_trend_panel),
// with their default sizes and seeds.
struct PanelKind {
  const char* name;
  std::size_t lanes;
  std::size_t days;
  std::size_t regions;  // 0 for the shocks panel
  double unit;
  std::uint64_t seed;
  bool log_scale;
};

const PanelKind kPanelKinds[] = {
    {"shocks", 1000, 730, 0, 0.0, kDefaultSeed, true},
    {"trend", 200, 378, 20, 1.0, 404, false},
    {"trend-per-mile", 100, 196, 20, 0.03, 505, false},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> positional;
  const char* csv = nullptr;
  bool missing = false;
  std::size_t threads = 0;
  std::optional<std::uint64_t> seed;
  const PanelKind* kind = &kPanelKinds[0];
  geo_st::MarketStructureConfig config;
  for (int i = 1; i < argc; ++i) {
    const auto option = std::find_if(std::begin(kConfigOptions), std::end(kConfigOptions),
                                      [&](const ConfigOption& o) { return std::strcmp(argv[i], o.flag) == 0; });
    if (option != std::end(kConfigOptions) && i + 1 < argc) {
      option->set(config, argv[++i]);
    } else if (std::strcmp(argv[i], "--panel") == 0 && i + 1 < argc) {
      const char* name = argv[++i];
      kind = std::find_if(std::begin(kPanelKinds), std::end(kPanelKinds),
                          [&](const PanelKind& k) { return std::strcmp(name, k.name) == 0; });
      if (kind == std::end(kPanelKinds)) {
        std::fprintf(stderr, "unknown panel: %s\n", name);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = unsigned_value(argv[++i]);
    } else if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
      csv = argv[++i];
    } else if (std::strcmp(argv[i], "--missing") == 0) {
      missing = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "unknown option or missing value: %s\n", argv[i]);
      return 2;
    } else {
      positional.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
    }
  }
  const std::size_t lanes = positional.size() > 0 ? positional[0] : kind->lanes;
  const std::size_t days = positional.size() > 1 ? positional[1] : kind->days;
  if (missing && kind->regions != 0) {
    std::fprintf(stderr, "--missing applies to the shocks panel only\n");
    return 2;
  }
  std::optional<tbb::global_control> limit;
  if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);

  const std::uint64_t panel_seed = seed.value_or(kind->seed);
  const Panel p = kind->regions == 0 ? make_panel(lanes, days, missing, panel_seed)
                                     : make_trend_panel(lanes, kind->regions, days, panel_seed, kind->unit);
  // The scores' scale: ln(rate) for the shocks panel (its rates are log-normal), the rate itself
  // for the trend panels, as their users read them.
  const auto scored = [&](double rate) { return kind->log_scale ? std::log(rate) : rate; };
  const geo_st::MarketPanelFrame& f = p.frame;
  const std::size_t rows = f.timestamps.size();
  const std::size_t n = f.lane_ids.size();
  if (csv) {
    FILE* out = std::fopen(csv, "w");
    std::fprintf(out, "lane,origin,destination,t,rate,volume,holiday,ox,oy,dx,dy\n");
    for (std::size_t t = 0; t < days; ++t) {
      const bool train = t < rows;
      for (std::size_t l = 0; l < n; ++l) {
        const double rate = train ? f.primary[t][l] : p.held_rate[t - rows][l];
        const double volume = train ? f.secondary[t][l] : p.held_volume[t - rows][l];
        const std::vector<double>& calendar = train ? f.calendar[t] : p.future_calendar[t - rows];
        const double h = calendar.empty() ? 0.0 : calendar[0];
        const geo_st::LaneCoordinates& c = f.coordinates[l];
        std::fprintf(out, "%zu,%zu,%zu,%zu,%.17g,%.17g,%g,%.17g,%.17g,%.17g,%.17g\n", l, p.origin[l], p.destination[l],
                     t, rate, volume, h, c.origin_x, c.origin_y, c.destination_x, c.destination_y);
      }
    }
    std::fclose(out);
  }

  const double panel_bytes = static_cast<double>(rows) * static_cast<double>(n) * sizeof(double);
  geo_st::MarketStructureForecaster model = geo_st::new_market_structure_forecaster(config);
  const std::int64_t before = live_bytes.load();
  peak_bytes = before;
  const auto t0 = Clock::now();
  geo_st::fit_market_structure(model, f);
  const double fit_ms = bench::since_ms(t0);
  const double peak = static_cast<double>(peak_bytes.load() - before);
  const auto t1 = Clock::now();
  const std::vector<geo_st::MarketForecastRow> forecast =
      geo_st::forecast_market(model, kHoldout, std::span<const std::vector<double>>(p.future_calendar));
  const double forecast_ms = bench::since_ms(t1);

  // MASE against the in-sample seasonal naive (season 7) error, and the 90% interval score, on
  // the panel's scale, over the lanes observed in the held-out days.
  const double alpha = 0.1;
  double mase_sum = 0.0, score_sum = 0.0, covered = 0.0, count = 0.0;
  std::size_t mase_lanes = 0;
  for (std::size_t l = 0; l < n; ++l) {
    double scale = 0.0, scale_count = 0.0;
    for (std::size_t t = 7; t < rows; ++t) {
      const double a = f.primary[t][l], b = f.primary[t - 7][l];
      if (std::isnan(a) || std::isnan(b)) continue;
      scale += std::fabs(scored(a) - scored(b));
      scale_count += 1.0;
    }
    double error = 0.0, steps = 0.0;
    for (std::size_t h = 0; h < kHoldout; ++h) {
      const geo_st::MarketForecastRow& row = forecast[h * n + l];
      const double y = scored(p.held_rate[h][l]);
      const double lo = scored(row.primary_lower), hi = scored(row.primary_upper);
      error += std::fabs(y - scored(row.primary));
      steps += 1.0;
      score_sum += (hi - lo) + (y < lo ? 2.0 / alpha * (lo - y) : 0.0) + (y > hi ? 2.0 / alpha * (y - hi) : 0.0);
      covered += (y >= lo && y <= hi) ? 1.0 : 0.0;
      count += 1.0;
    }
    if (scale_count > 0.0 && scale > 0.0) {
      mase_sum += (error / steps) / (scale / scale_count);
      ++mase_lanes;
    }
  }
  std::printf("lanes %zu\ndays %zu\nlog_scale %d\n", n, days, kind->log_scale ? 1 : 0);
  std::printf("fit %.1f\nforecast %.1f\ntotal %.1f\n", fit_ms, forecast_ms, fit_ms + forecast_ms);
  std::printf("mase %.6f\ninterval_score %.6f\ncoverage %.4f\n", mase_sum / static_cast<double>(mase_lanes),
              score_sum / count, covered / count);
  std::printf("multiplier %.6f\n", model.interval_calibration_multiplier);
  std::printf("fit_peak_panels %.2f\n", peak / panel_bytes);
  return 0;
}
