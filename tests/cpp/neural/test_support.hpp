#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/kernels.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural::testing {

// The display text of the NeuralError `call` throws, or a marker when it throws none.
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const NeuralError& error) {
    return error.what();
  }
  return "<no error>";
}

inline accel::BackendSelection selection_of(std::string selected) {
  return accel::BackendSelection{selected, selected, {"cpu"}};
}
inline accel::BackendSelection cpu() { return selection_of("cpu"); }
// The CPU as a dense-layer request resolves it.
inline accel::BackendSelection cpu_dense() {
  return accel::select_backend_for_operation("cpu", accel::AcceleratorOperation::Dense);
}

inline bool webgpu_available() { return accel::webgpu::device_available(); }
inline accel::BackendSelection webgpu() { return accel::BackendSelection{"webgpu", "webgpu", {"cpu", "webgpu"}}; }

inline FloatMatrix random_matrix(std::size_t rows, std::size_t cols, std::uint32_t seed, float low = -1.0f,
                                 float high = 1.0f) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> dist(low, high);
  FloatMatrix m = zero_matrix(rows, cols);
  for (float& v : m.values) v = dist(engine);
  return m;
}

inline FloatMatrix matrix(std::size_t rows, std::size_t cols, std::vector<float> values) {
  return FloatMatrix{std::move(values), rows, cols};
}

// Bit-for-bit equality of float lists (NaN payloads and signed zeros included).
inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// While alive, the host asks the running computation to stop from the `stop_at`-th poll on (1:
// at the first); counts the polls.
class InterruptFromPoll {
 public:
  explicit InterruptFromPoll(int stop_at) {
    stop_at_ = stop_at;
    polls_ = 0;
    accel::set_interrupt_poll(&poll);
  }
  ~InterruptFromPoll() { accel::set_interrupt_poll(nullptr); }
  InterruptFromPoll(const InterruptFromPoll&) = delete;
  InterruptFromPoll& operator=(const InterruptFromPoll&) = delete;

  int polls() const { return polls_; }

 private:
  static bool poll() { return ++polls_ >= stop_at_; }
  static inline std::atomic<int> stop_at_{0};
  static inline std::atomic<int> polls_{0};
};

inline void expect_close(const std::vector<float>& actual, const std::vector<float>& expected, double relative = 1e-4,
                         double absolute = 1e-5) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double tolerance = absolute + relative * std::abs(static_cast<double>(expected[i]));
    ASSERT_NEAR(actual[i], expected[i], tolerance) << "at index " << i;
  }
}

// A fresh directory per test, removed with everything in it when the test ends.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() / ("vantrel-neural-" + std::to_string(::getpid()) + "-" +
                                                     info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~ScratchDirectory() { std::filesystem::remove_all(dir_); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream out(path(name), std::ios::binary);
    out << text;
  }

 private:
  std::filesystem::path dir_;
};

// `text` with the first occurrence of `from` replaced by `to` (which must occur).
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace vantrel::neural::testing
