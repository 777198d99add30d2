# Precompiled headers: the standard library, oneTBB and (in test executables) GoogleTest are parsed
# once per target instead of once per source file, which is most of a small file's compile time.
# Applied to every C++ library, module and executable of the build from one place; the headers
# are force-included, so each target compiles as before plus these declarations.
option(VANTREL_PRECOMPILED_HEADERS "Precompile the standard, oneTBB and GoogleTest headers" ON)

set(VANTREL_PCH_HEADERS
  <algorithm> <any> <array> <atomic> <bit> <charconv> <cmath> <cstddef> <cstdint> <cstring>
  <functional> <limits> <map> <memory> <mutex> <numeric> <optional> <set> <span> <stdexcept>
  <string> <string_view> <tuple> <type_traits> <unordered_map> <utility> <variant> <vector>
  <tbb/blocked_range.h> <tbb/parallel_for.h> <tbb/task_arena.h>)

function(_vantrel_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _vantrel_targets_below("${child}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(vantrel_precompile_headers)
  if(NOT VANTREL_PRECOMPILED_HEADERS)
    return()
  endif()
  _vantrel_targets_below("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources count)
    if(count LESS 2)
      continue()  # one source file gains nothing
    endif()
    set(headers ${VANTREL_PCH_HEADERS})
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(libraries AND "GTest::gtest" IN_LIST libraries)
      list(APPEND headers <gtest/gtest.h>)
    endif()
    list(TRANSFORM headers REPLACE "^(.*)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
    target_precompile_headers(${target} PRIVATE ${headers})
  endforeach()
endfunction()
