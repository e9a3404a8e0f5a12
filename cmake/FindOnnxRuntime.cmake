# Finds the ONNX Runtime fetched by scripts/fetch-onnxruntime (or any folder with include/ and lib/
# given as OnnxRuntime_ROOT) and provides the imported target OnnxRuntime::OnnxRuntime.
#
# The C++ wrapper is used with ORT_API_MANUAL_INIT: the function table is fetched on first use,
# not while the library is loaded.
#
# On Windows nothing is linked: the plug-in loads onnxruntime.dll from its own folder at run time
# (src/platform/platform_windows.cpp). OnnxRuntime_DLL and OnnxRuntime_DIRECTML_DLL name the files
# that go beside it.
find_path(OnnxRuntime_INCLUDE_DIR onnxruntime_cxx_api.h
  HINTS ${OnnxRuntime_ROOT} ${CMAKE_SOURCE_DIR}/.deps/onnxruntime
  PATH_SUFFIXES include include/onnxruntime NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(WIN32)
  find_file(OnnxRuntime_LIBRARY onnxruntime.dll
    HINTS ${OnnxRuntime_ROOT} ${CMAKE_SOURCE_DIR}/.deps/onnxruntime
    PATH_SUFFIXES win-x64 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_file(OnnxRuntime_DIRECTML_DLL DirectML.dll
    HINTS ${OnnxRuntime_ROOT} ${CMAKE_SOURCE_DIR}/.deps/onnxruntime
    PATH_SUFFIXES win-x64 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(OnnxRuntime_DLL "${OnnxRuntime_LIBRARY}")
else()
  find_library(OnnxRuntime_LIBRARY NAMES onnxruntime
    HINTS ${OnnxRuntime_ROOT} ${CMAKE_SOURCE_DIR}/.deps/onnxruntime
    PATH_SUFFIXES lib NO_DEFAULT_PATH)
endif()

if(OnnxRuntime_INCLUDE_DIR AND EXISTS "${OnnxRuntime_INCLUDE_DIR}/onnxruntime_c_api.h")
  file(STRINGS "${OnnxRuntime_INCLUDE_DIR}/onnxruntime_c_api.h" _ort_api_line
       REGEX "^#define ORT_API_VERSION [0-9]+")
  string(REGEX REPLACE "^#define ORT_API_VERSION ([0-9]+).*" "\\1" OnnxRuntime_API_VERSION "${_ort_api_line}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime
  REQUIRED_VARS OnnxRuntime_LIBRARY OnnxRuntime_INCLUDE_DIR OnnxRuntime_API_VERSION)

if(OnnxRuntime_FOUND AND NOT TARGET OnnxRuntime::OnnxRuntime)
  if(NOT OnnxRuntime_API_VERSION EQUAL 24)
    message(FATAL_ERROR "ONNX Runtime headers declare API version ${OnnxRuntime_API_VERSION}, need 24")
  endif()
  if(WIN32)
    add_library(OnnxRuntime::OnnxRuntime INTERFACE IMPORTED)
  else()
    # The real file behind the libonnxruntime.so link, installed beside the module.
    get_filename_component(OnnxRuntime_LIBRARY_REAL "${OnnxRuntime_LIBRARY}" REALPATH)
    add_library(OnnxRuntime::OnnxRuntime SHARED IMPORTED)
    set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
      IMPORTED_LOCATION "${OnnxRuntime_LIBRARY_REAL}"
      IMPORTED_SONAME "libonnxruntime.so.1")
  endif()
  set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${OnnxRuntime_INCLUDE_DIR}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${OnnxRuntime_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS "ORT_API_MANUAL_INIT")
endif()
