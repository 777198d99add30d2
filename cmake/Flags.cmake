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

set(VANTREL_SOURCE_ROOT "${PROJECT_SOURCE_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/CompilerCache.cmake")

# Results must not depend on the compiler's freedom to fuse or reorder floating-point
# operations: no contraction into FMA, no fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra -Wno-unused-parameter)
# The checked build optimises for debugging: instrumented code compiles about three times faster at
# -Og than at -O2, and the sanitizers' reports stay precise. No level changes a floating-point
# result (no contraction, no reassociation).
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  if(VANTREL_SANITIZE)
    add_compile_options(-Og)
  else()
    add_compile_options(-O2)
  endif()
endif()

# The checked build of the C++ tests: memory errors and undefined behaviour end the test that
# caused them.
if(VANTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
