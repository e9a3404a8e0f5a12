# Each test of a GoogleTest program as a CTest entry of its own, named PREFIX<Suite>.<Test>, listed
# when CTest runs (a cross build or a missing display never fails the build). gtest_discover_tests
# splits a list-valued property into several values, so the environment is set by a script that
# CTest reads after the discovery.
include(GoogleTest)

function(nebulix_discover_tests target prefix environment)
  gtest_discover_tests(${target} TEST_PREFIX ${prefix} TEST_LIST ${target}_TESTS EXTRA_ARGS --gtest_color=no
    DISCOVERY_MODE PRE_TEST ${ARGN})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
