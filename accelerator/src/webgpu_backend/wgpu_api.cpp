#if defined(VANTREL_HAVE_WGPU_NATIVE)

#include "wgpu_api.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vantrel::accel::webgpu::detail {
namespace {

constexpr const char* library_file = "libwgpu_native-release.so";

bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The file this code was loaded from: the extension module in an installed package, or the
// executable that links the accelerator statically.
std::filesystem::path own_image_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&locate_wgpu_library), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::error_code ec;
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path(info.dli_fname) : path;
}

const WgpuApi* load_api() {
  const std::string path = locate_wgpu_library();
  if (path.empty()) return nullptr;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static WgpuApi api;
  bool complete = true;
#define VANTREL_WGPU_RESOLVE(name)                                                  \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, "wgpu" #name)); \
  complete = complete && api.name != nullptr;
  VANTREL_WGPU_FUNCTIONS(VANTREL_WGPU_RESOLVE)
#undef VANTREL_WGPU_RESOLVE
  // A library of another API generation lacks some entry points; treat it as absent rather
  // than call through a null pointer. The handle stays open: unloading a partially used
  // graphics driver stack is not worth the risk.
  return complete ? &api : nullptr;
}

}  // namespace

std::string locate_wgpu_library() {
  if (const char* configured = std::getenv("VANTREL_WGPU_LIBRARY"); configured && *configured) {
    return regular_file_exists(configured) ? std::string(configured) : std::string();
  }
  const auto image = own_image_path();
  if (!image.empty()) {
    // site-packages/vantrel/_native*.so -> site-packages/wgpu/resources/<library>
    const auto candidate =
        image.parent_path().parent_path() / "wgpu" / "resources" / library_file;
    if (regular_file_exists(candidate)) return candidate.string();
  }
  return {};
}

const WgpuApi* wgpu_api() {
  static const WgpuApi* api = load_api();
  return api;
}

}  // namespace vantrel::accel::webgpu::detail

#endif  // VANTREL_HAVE_WGPU_NATIVE
