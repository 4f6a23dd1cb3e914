# libnoise (Debian libnoise-dev) ships neither a CMake package nor a
# pkg-config file: its header and library as the target Libnoise::Libnoise.
find_path(Libnoise_INCLUDE_DIR libnoise/noise.h)
find_library(Libnoise_LIBRARY noise)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libnoise REQUIRED_VARS Libnoise_LIBRARY Libnoise_INCLUDE_DIR)
if(Libnoise_FOUND AND NOT TARGET Libnoise::Libnoise)
  add_library(Libnoise::Libnoise UNKNOWN IMPORTED)
  set_target_properties(Libnoise::Libnoise PROPERTIES IMPORTED_LOCATION "${Libnoise_LIBRARY}"
                                                      INTERFACE_INCLUDE_DIRECTORIES "${Libnoise_INCLUDE_DIR}")
endif()
