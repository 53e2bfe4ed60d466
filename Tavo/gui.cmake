# The Qt dialogs of the station: main dialog, file chooser and text window,
# the station's icons, and the entry start-up calls (Tavo/gui.h).
# Included from the top CMakeLists.txt when the GUI is built.

# Dialog-unit geometry and the station's own pictures, shared by every dialog.
qt_add_resources(TAVO_GUI_RESOURCES ${CMAKE_SOURCE_DIR}/Tavo/tavo.qrc)
add_library(tavo_qtkit STATIC
  ${CMAKE_SOURCE_DIR}/Tavo/dialog_units.cpp
  ${CMAKE_SOURCE_DIR}/Tavo/dialog_builder.cpp
  ${CMAKE_SOURCE_DIR}/Tavo/qt_resources.cpp
  ${TAVO_GUI_RESOURCES})
target_include_directories(tavo_qtkit PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_qtkit PUBLIC Qt6::Widgets)

add_library(tavo_gui STATIC
  ${CMAKE_SOURCE_DIR}/Tavo/tavo_dlg.cpp
  ${CMAKE_SOURCE_DIR}/Tavo/dlg_msg_l2.cpp
  ${CMAKE_SOURCE_DIR}/Tavo/qt_file_ui.cpp
  ${CMAKE_SOURCE_DIR}/Tavo/gui.cpp)
set_target_properties(tavo_gui PROPERTIES AUTOMOC ON)
target_include_directories(tavo_gui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_gui PUBLIC tavo_qtkit tavo_vme_dialog tavo_selfmsg tavo_level1 tavo_cmdfile tavo_platform
  Qt6::Widgets ${CMAKE_DL_LIBS})

include(${CMAKE_SOURCE_DIR}/Tavo/gui_test.cmake)
tavo_add_qt_test(gui_main_dialog_test
  SOURCES ${CMAKE_SOURCE_DIR}/Tavo/tests/gui_main_dialog_test.cpp
  LIBS tavo_gui)
tavo_add_qt_test(gui_msg_dialog_test
  SOURCES ${CMAKE_SOURCE_DIR}/Tavo/tests/gui_msg_dialog_test.cpp
  LIBS tavo_gui tavo_zelt)
tavo_add_qt_test(gui_file_ui_test
  SOURCES ${CMAKE_SOURCE_DIR}/Tavo/tests/gui_file_ui_test.cpp
  LIBS tavo_gui)

# Pictures of the dialogs for the documentation (scripts/screenshots).
add_executable(tavo-gui-shots ${CMAKE_SOURCE_DIR}/Tavo/gui_shots.cpp)
target_link_libraries(tavo-gui-shots PRIVATE tavo_gui)
