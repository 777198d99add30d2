# wgpu-native's webgpu.h, as shipped inside the `wgpu` Python package. Only the headers are used
# at build time; the shared library is loaded at run time, so nothing links against it.
#
#   vantrel_use_wgpu_native(<target>)  compiles <target> against the headers (defining
#                                      VANTREL_HAVE_WGPU_NATIVE) when they are found.
# Sets VANTREL_WGPU_RESOURCES_DIR and VANTREL_WGPU_LIBRARY_PATH (the library next to the headers).
# Looked up again while not found, so installing the package later and re-running CMake is enough.
if(NOT VANTREL_WGPU_RESOURCES_DIR)
  if(NOT Python_EXECUTABLE)
    find_package(Python 3.11 QUIET COMPONENTS Interpreter)
  endif()
  set(_vantrel_wgpu_dir "")
  if(Python_EXECUTABLE)
    execute_process(
      COMMAND "${Python_EXECUTABLE}" -c
              "import importlib.util, os; s = importlib.util.find_spec('wgpu'); print(os.path.join(os.path.dirname(s.origin), 'resources') if s and s.origin else '')"
      OUTPUT_VARIABLE _vantrel_wgpu_dir
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
  if(_vantrel_wgpu_dir AND EXISTS "${_vantrel_wgpu_dir}/webgpu.h" AND EXISTS "${_vantrel_wgpu_dir}/wgpu.h")
    set(VANTREL_WGPU_RESOURCES_DIR "${_vantrel_wgpu_dir}" CACHE PATH "Directory holding wgpu-native's webgpu.h and wgpu.h" FORCE)
    message(STATUS "wgpu-native headers: ${VANTREL_WGPU_RESOURCES_DIR}")
  else()
    set(VANTREL_WGPU_RESOURCES_DIR "" CACHE PATH "Directory holding wgpu-native's webgpu.h and wgpu.h")
    message(STATUS "wgpu-native headers not found (pip package wgpu): building without WebGPU")
  endif()
endif()

set(VANTREL_WGPU_LIBRARY_PATH "")
if(VANTREL_WGPU_RESOURCES_DIR AND EXISTS "${VANTREL_WGPU_RESOURCES_DIR}/libwgpu_native-release.so")
  set(VANTREL_WGPU_LIBRARY_PATH "${VANTREL_WGPU_RESOURCES_DIR}/libwgpu_native-release.so")
endif()

function(vantrel_use_wgpu_native target)
  if(VANTREL_WGPU_RESOURCES_DIR)
    target_include_directories(${target} SYSTEM PRIVATE "${VANTREL_WGPU_RESOURCES_DIR}")
    target_compile_definitions(${target} PRIVATE VANTREL_HAVE_WGPU_NATIVE=1)
  endif()
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
