# VME IO executor, Direct VME Access values and actions, shell commands.
add_library(tavo_vmeio STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/vme_io.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/vme_access.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/vme_shell.cpp)
target_include_directories(tavo_vmeio PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_vmeio PUBLIC tavo_bit3 tavo_cmdfile tavo_output)

tavo_add_test(vmeio_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/vme_io_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/vme_access_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/vme_shell_test.cpp
  LIBS tavo_vmeio)
target_compile_definitions(vmeio_tests PRIVATE TAVO_SOURCE_ORVEX="${TAVO_SOURCE_ORVEX}")
