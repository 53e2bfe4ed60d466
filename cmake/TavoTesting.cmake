# How every module registers its tests.
include_guard(GLOBAL)
include(GoogleTest)

# tavo_add_test(NAME SOURCES ... LIBS ... [LOCK resource] [FIXTURE name]): one
# GoogleTest executable run by ctest, linked with the shared test support.
# LOCK: tests that use a fixed resource never run at the same time as others
# holding it. FIXTURE: a ctest fixture the tests need (its setup test runs first).
function(tavo_add_test name)
  cmake_parse_arguments(T "" "LOCK;FIXTURE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tavo_testing GTest::gtest GTest::gmock GTest::gtest_main)
  # One variable only: test discovery passes the properties on as a flat
  # list, so a list value would split and shift every property after it.
  set(properties ENVIRONMENT "TAVO_TEST_BIN_DIR=${CMAKE_BINARY_DIR}")
  if(T_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_FIXTURE)
    list(APPEND properties FIXTURES_REQUIRED ${T_FIXTURE})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# tavo_add_qt_test(NAME SOURCES... LIBS...): a Qt Test program of the dialogs,
# run by ctest on the offscreen platform.
function(tavo_add_qt_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} tavo_testing Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 60
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TAVO_SOURCE_ORVEX=${TAVO_SOURCE_ORVEX};TAVO_TEST_BIN_DIR=${CMAKE_BINARY_DIR}")
endfunction()
