# Compiler settings shared by every component.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# The compiler cache keys on paths relative to the source tree (base_dir, no hashed working
# directory), so a clone or worktree in another folder reuses what this checkout compiled.
find_program(VANTREL_CCACHE ccache)
if(VANTREL_CCACHE)
  set(_vantrel_launcher env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1 "${VANTREL_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${_vantrel_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_vantrel_launcher})
endif()

# Results must not depend on the compiler's freedom to fuse or reorder floating-point
# operations: no contraction into FMA, no fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra -Wno-unused-parameter)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-O2)
endif()

# The checked build of the C++ tests: memory errors and undefined behaviour end the test that
# caused them.
if(VANTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
