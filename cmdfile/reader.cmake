# Command-file reader sources are added to tavo_cmdfile here.
target_sources(tavo_cmdfile PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/cmd_file.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/csymbol_set.cpp)

tavo_add_test(cmdfile_reader_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/cmd_file_test.cpp
  LIBS tavo_cmdfile)
