# The compiler cache keys on paths relative to the source tree (base_dir, no hashed working
# directory), so a clone or worktree in another folder reuses what this checkout compiled.
# Precompiled headers are cached too (ccache needs the pch_defines and time_macros sloppiness).
# VANTREL_SOURCE_ROOT: the repository root (the fuzz targets are a project of their own).
find_program(VANTREL_CCACHE ccache)
if(VANTREL_CCACHE)
  set(_vantrel_launcher env "CCACHE_BASEDIR=${VANTREL_SOURCE_ROOT}" CCACHE_NOHASHDIR=1
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "${VANTREL_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${_vantrel_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_vantrel_launcher})
endif()
