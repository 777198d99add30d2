#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "metal_backend/device_provider.hpp"
#include "metal_backend/thread_contexts.hpp"
#include "stand_in_device.hpp"

namespace vantrel::accel::metal::testing {

// Runs the Metal kernels of each test against a fresh stand-in device, with the calling
// thread's contexts empty at the start and released at the end.
class MetalStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = std::make_shared<StandInProvider>();
    previous_ = install_device_provider(provider_);
    discard_thread_contexts();
  }
  void TearDown() override {
    discard_thread_contexts();
    install_device_provider(previous_);
  }

  StandInState& state() { return provider_->state(); }
  StandInOptions& options() { return provider_->options(); }

  std::shared_ptr<StandInProvider> provider_;
  std::shared_ptr<DeviceProvider> previous_;
};

}  // namespace vantrel::accel::metal::testing
