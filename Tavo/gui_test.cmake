# tavo_add_qt_test(NAME SOURCES... LIBS...): a Qt Test program of the dialogs,
# run by ctest on the offscreen platform.
include_guard(GLOBAL)

function(tavo_add_qt_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 60
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TAVO_SOURCE_ORVEX=${TAVO_SOURCE_ORVEX}")
endfunction()
