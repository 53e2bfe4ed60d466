# Vendor interface, simulator, Bit3Adaptor, crate objects.
add_library(tavo_bit3 STATIC
  bit3_sim.cpp
  bit3_loader.cpp
  bit3_adaptor.cpp
  l2_trigger.cpp)
target_include_directories(tavo_bit3 PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_bit3 PUBLIC tavo_output tavo_util Threads::Threads ${CMAKE_DL_LIBS})

# The simulator as a loadable vendor library: only the bt_* entry points are
# visible, so its simulator is its own and not the one built into tavo_bit3.
add_library(bit3sim SHARED
  bit3_sim.cpp
  bit3_sim_library.cpp)
target_include_directories(bit3sim PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(bit3sim PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(bit3sim PRIVATE Threads::Threads)

tavo_add_test(bit3_tests
  SOURCES
    tests/bit3_sim_test.cpp
    tests/bit3_adaptor_test.cpp
    tests/bit3_loader_test.cpp
    tests/l2_trigger_test.cpp
  LIBS tavo_bit3)
add_dependencies(bit3_tests bit3sim)
target_compile_definitions(bit3_tests PRIVATE TAVO_BIT3SIM_LIBRARY="$<TARGET_FILE:bit3sim>")
