# The Debian package: cpack -G DEB in the build tree (scripts/package) makes
# tavo_<version>_<arch>.deb from the install rules of the whole tree. Its
# Depends: come from the programs' shared libraries (dpkg-shlibdeps), plus
# adduser for the maintainer script that creates the service's user.
include_guard(GLOBAL)

find_program(TAVO_DPKG dpkg)
if(TAVO_DPKG)
  execute_process(COMMAND ${TAVO_DPKG} --print-architecture
    OUTPUT_VARIABLE TAVO_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(TAVO_DEB_ARCHITECTURE amd64)
endif()

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Install prefix ${CMAKE_INSTALL_PREFIX}: a Debian package made from this tree installs there, not in /usr")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quarn level-2 trigger")
set(CPACK_PACKAGE_CONTACT "Quarn L2 trigger group <l2-trigger@quarn.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator station and run-control relay of the Quarn L2 trigger")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tavo answers run-control commands over TEQ, gives operators VME
access to the L2 crates through Bit3 adaptors (or a simulator), asks the
level-1 trigger control computer for resynch help and keeps a console, a log
and a remote console of everything it does. Qt 6 dialogs with a display, an operator
shell headless. With teq-send, tavo-console, tavo-log, l1tcc-sim, a systemd service for
a headless station and a Wireshark dissector of TEQ.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TAVO_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xterm")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tshark | wireshark")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_BINARY_DIR}/packaging/debian/postinst"
  "${CMAKE_SOURCE_DIR}/packaging/debian/prerm"
  "${CMAKE_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
