# The Windows cross-build's view of libobs and OpenCV (see scripts/build-windows).
#
# libobs: Debian's headers (its Windows branch needs SIMDe on GCC, lent from the host) and an import
# library for obs.dll made with dlltool from the function exports of Debian's libobs.so: the same
# API, so the same names. The module then imports exactly the functions it calls.
# OpenCV: the static MinGW build in .deps/windows (scripts/build-opencv windows).

set(NEBULIX_LIBOBS_SO "/usr/lib/x86_64-linux-gnu/libobs.so.0" CACHE FILEPATH
  "libobs whose exported functions name obs.dll's")
set(NEBULIX_OBS_INCLUDE "/usr/include/obs" CACHE PATH "libobs headers")
set(NEBULIX_SIMDE_INCLUDE "/usr/include/simde" CACHE PATH "SIMDe headers")

foreach(required NEBULIX_LIBOBS_SO NEBULIX_OBS_INCLUDE NEBULIX_SIMDE_INCLUDE)
  if(NOT EXISTS "${${required}}")
    message(FATAL_ERROR "${required} (${${required}}) missing: run scripts/setup")
  endif()
endforeach()

find_program(NEBULIX_NM NAMES nm REQUIRED)
execute_process(COMMAND "${NEBULIX_NM}" -D --defined-only "${NEBULIX_LIBOBS_SO}"
  OUTPUT_VARIABLE _obs_symbols RESULT_VARIABLE _obs_nm_result)
if(NOT _obs_nm_result EQUAL 0)
  message(FATAL_ERROR "nm could not read ${NEBULIX_LIBOBS_SO}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_]*" _obs_lines "${_obs_symbols}")
set(NEBULIX_OBS_FUNCTIONS "")
foreach(line ${_obs_lines})
  string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${line}")
  list(APPEND NEBULIX_OBS_FUNCTIONS "${name}")
endforeach()
list(SORT NEBULIX_OBS_FUNCTIONS)
list(JOIN NEBULIX_OBS_FUNCTIONS "\n  " _obs_def_body)
set(NEBULIX_OBS_DEF "${CMAKE_BINARY_DIR}/obs.def")
file(WRITE "${NEBULIX_OBS_DEF}" "LIBRARY obs.dll\nEXPORTS\n  ${_obs_def_body}\n")

find_program(NEBULIX_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
set(NEBULIX_OBS_IMPORT_LIB "${CMAKE_BINARY_DIR}/libobs-import.a")
execute_process(COMMAND "${NEBULIX_DLLTOOL}" -d "${NEBULIX_OBS_DEF}" -D obs.dll -l "${NEBULIX_OBS_IMPORT_LIB}"
  RESULT_VARIABLE _dlltool_result)
if(NOT _dlltool_result EQUAL 0)
  message(FATAL_ERROR "dlltool could not make the obs.dll import library")
endif()

# libobs's headers include <simde/...>; a folder holding only that keeps the host's other headers out.
set(_obs_shim "${CMAKE_BINARY_DIR}/obs-shim")
file(MAKE_DIRECTORY "${_obs_shim}")
if(NOT EXISTS "${_obs_shim}/simde")
  file(CREATE_LINK "${NEBULIX_SIMDE_INCLUDE}" "${_obs_shim}/simde" SYMBOLIC)
endif()

# Same name as the Linux build's pkg-config target, so the targets that use it read alike.
add_library(PkgConfig::LIBOBS INTERFACE IMPORTED)
set_target_properties(PkgConfig::LIBOBS PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${NEBULIX_OBS_INCLUDE};${_obs_shim}"
  INTERFACE_INCLUDE_DIRECTORIES "${NEBULIX_OBS_INCLUDE};${_obs_shim}"
  INTERFACE_LINK_LIBRARIES "${NEBULIX_OBS_IMPORT_LIB}")

set(OpenCV_STATIC ON)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc video PATHS "${NEBULIX_OPENCV_PREFIX}" NO_DEFAULT_PATH)
