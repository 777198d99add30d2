# Unity builds: each target's sources are compiled in batches of a few files, so the headers and the
# templates they share (the JSON value, the binding frame, GoogleTest) are parsed, instantiated and
# optimised once per batch instead of once per file. This about halves the CPU time of a cold build.
# Every source of a target must therefore compile beside every other: helpers in anonymous
# namespaces carry names unique within their target (the Python bindings, whose helpers are named
# after the methods they bind, keep each class file's helpers in a namespace named for the file). VANTREL_UNITY_BATCH_SIZE=0 puts all of a
# target's sources in one batch, which shows every clash at once.
option(VANTREL_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
set(VANTREL_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch (0: one batch per target)")

if(VANTREL_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VANTREL_UNITY_BATCH_SIZE})
  # Batches include their sources by paths relative to the source tree (CMake 4.0 and later), so a
  # clone in another folder hits the compiler cache of the checkout beside it.
  set(CMAKE_UNITY_BUILD_RELOCATABLE ON)
endif()
