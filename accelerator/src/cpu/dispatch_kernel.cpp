// The vector-addition self-check behind the dispatch report, on the calling thread.
#include <chrono>

#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::cpu {

AcceleratorDispatchReport dispatch_report(const BackendSelection& selection, std::size_t len) {
  const auto start = std::chrono::steady_clock::now();
  double sum = -0.0;
  for (std::size_t i = 0; i < len; ++i) {
    // The length is the caller's: a poll about every millisecond.
    check_interrupt_every(i, std::size_t{1} << 20);
    const float index = static_cast<float>(i);
    const float left = index * 1.5f;
    const float right = index * 0.5f;
    const float x = left + right;
    sum += static_cast<double>(x);
  }
  const auto stop = std::chrono::steady_clock::now();

  AcceleratorDispatchReport report;
  report.requested = selection.requested;
  report.selected = selection.selected;
  report.operation = "vector_add_f32";
  report.len = len;
  report.checksum = sum;
  report.expected_checksum = static_cast<double>(len - 1) * static_cast<double>(len);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count();
  const double seconds = static_cast<double>(nanos / 1000000000) +
                         static_cast<double>(nanos % 1000000000) / 1e9;
  report.elapsed_ms = seconds * 1000.0;
  report.accelerated = false;
  return report;
}

}  // namespace vantrel::accel::cpu
