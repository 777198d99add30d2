// Points the accelerator at the wgpu-native library of the configured Python environment before
// any test runs; an explicit VANTREL_WGPU_LIBRARY wins.
#include <cstdlib>

namespace {

const bool library_configured = [] {
  if (VANTREL_TEST_WGPU_LIBRARY[0] != '\0') setenv("VANTREL_WGPU_LIBRARY", VANTREL_TEST_WGPU_LIBRARY, 0);
  return true;
}();

}  // namespace
