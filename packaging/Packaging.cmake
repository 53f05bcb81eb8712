# The instruction PDF, install rules and the Debian package (cpack -G DEB, or the target
# `package`). Included from the top-level CMakeLists.txt after the programs' folders, so
# that the program targets exist here.
include(GNUInstallDirs)

# The window opens instr_KIV_Updater.pdf from its working folder: the package's desktop
# entry starts it in /usr/share/kivupdater, scripts/run in <build>/samples.
set(KIV_INSTRUCTION_PDF ${CMAKE_BINARY_DIR}/doc/instr_KIV_Updater.pdf)
if(KIV_BUILD_UI)
  add_subdirectory(tools/mkpdf)
  add_subdirectory(docs/instruction)
endif()

foreach(program KivUpdater KivStation kivupdater-cli kivsim kivmkfw)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET instruction_pdf)
  install(FILES ${KIV_INSTRUCTION_PDF} DESTINATION ${CMAKE_INSTALL_DATADIR}/kivupdater)
endif()
if(TARGET KivUpdater)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/kivupdater.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
if(TARGET KivStation)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/kivstation.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
if(TARGET KivUpdater)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/kivupdater.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivupdater)
set(CPACK_PACKAGE_VENDOR Brennor)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for Kiv control panels and their peripherals")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kivupdater)
# The desktop entry names /usr/share/kivupdater as the window's working folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(KIV_PACKAGE_MAINTAINER "KivUpdater maintainers <kivupdater@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KIV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The summary above is the package's synopsis line; this is the text below it.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "KivUpdater writes, compares and reads the firmware of a Kiv device through a\n"
    "serial port. Also: kivupdater-cli for scripts and production lines, kivsim (a\n"
    "simulated device on a pseudo-terminal) and kivmkfw (makes firmware files).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Libraries come from dpkg-shlibdeps; Qt's platform plugins and its Russian translation
# (qtbase_ru, for the standard dialogs) are loaded at run time, so the window's need for them
# is declared by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET KivUpdater)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
endif()
# Debug information stays in: the error report resolves stack frames from it.
set(CPACK_STRIP_FILES OFF)
include(CPack)
