# Installs the build into PREFIX (cmake -P) and checks what OBS finds there: the module and its
# runtime in nebulix_YOLO26/bin/64bit, the data folder with locale, model and the plug-in
# manager's manifest.json, whose version is the project's.
# -DBUILD_DIR=<build> -DPREFIX=<folder> -DVERSION=<project version> -DDEFAULT_MODEL=<model or empty>
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result})")
endif()

set(expected
  nebulix_YOLO26/bin/64bit/libonnxruntime.so.1
  nebulix_YOLO26/bin/64bit/nebulix_YOLO26.so
  nebulix_YOLO26/data/locale/de-DE.ini
  nebulix_YOLO26/data/locale/en-US.ini
  nebulix_YOLO26/data/manifest.json)
if(EXISTS "${DEFAULT_MODEL}")
  list(APPEND expected nebulix_YOLO26/data/models/yolo26n-face.onnx)
endif()
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

file(READ "${PREFIX}/nebulix_YOLO26/data/manifest.json" manifest)
foreach(pair "display_name=Nebulix YOLO26" "id=nebulix_yolo26" "version=${VERSION}")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 key)
  list(GET pair 1 want)
  string(JSON got ERROR_VARIABLE error GET "${manifest}" "${key}")
  if(error OR NOT got STREQUAL want)
    message(FATAL_ERROR "manifest.json: ${key} is '${got}' (${error}), expected '${want}'")
  endif()
endforeach()
string(JSON arch GET "${manifest}" os_arch)
string(JSON description GET "${manifest}" description)
if(NOT arch MATCHES "^linux-" OR description STREQUAL "")
  message(FATAL_ERROR "manifest.json: os_arch '${arch}', description '${description}'")
endif()
file(REMOVE_RECURSE "${PREFIX}")
