# The program's folder on Windows, made by `cmake --install <build> --prefix <folder>`
# (scripts/build-windows, which packs it as a .zip and an installer): the technician's window,
# the station's window and the command line, the Qt DLLs and the plugins the windows load (the
# Windows platform, the Windows style, JPEG for the error report's screenshot), the mingw
# runtime DLLs they share, Qt's Russian translation, qt.conf that points Qt at these folders,
# and the instruction.
set(KIV_INSTRUCTION_PDF "" CACHE FILEPATH "instr_KIV_Updater.pdf, rendered by the Linux build")
if(NOT EXISTS "${KIV_INSTRUCTION_PDF}")
  message(FATAL_ERROR "KIV_INSTRUCTION_PDF (the Linux build's doc/instr_KIV_Updater.pdf) is needed for the Windows folder")
endif()
set(KIV_QT_TRANSLATION /usr/share/qt6/translations/qtbase_ru.qm)
if(NOT EXISTS ${KIV_QT_TRANSLATION})
  message(FATAL_ERROR "${KIV_QT_TRANSLATION} is missing (qt6-translations-l10n)")
endif()

install(TARGETS KivUpdater KivStation kivupdater-cli RUNTIME DESTINATION .)
foreach(module Core Gui Widgets)
  install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION plugins/platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION plugins/styles)
install(FILES $<TARGET_FILE:Qt6::QJpegPlugin> DESTINATION plugins/imageformats)
install(FILES ${KIV_QT_TRANSLATION} DESTINATION translations)
install(FILES ${KIV_INSTRUCTION_PDF} DESTINATION .)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/qt.conf DESTINATION .)

# The runtime DLLs of the compiler that built Qt and the window.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE kiv_runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${kiv_runtime_dll}" OR NOT EXISTS "${kiv_runtime_dll}")
    message(FATAL_ERROR "${dll} of the mingw runtime not found")
  endif()
  install(FILES ${kiv_runtime_dll} DESTINATION .)
endforeach()

# Debug information out of the folder (the runtime DLLs carry a lot of it); the symbol tables
# stay, so that error reports still name procedures.
find_program(KIV_MINGW_STRIP NAMES ${KIV_MINGW_TRIPLE}-strip REQUIRED)
install(CODE "
  file(GLOB_RECURSE kiv_binaries \"\${CMAKE_INSTALL_PREFIX}/*.exe\" \"\${CMAKE_INSTALL_PREFIX}/*.dll\")
  foreach(binary \${kiv_binaries})
    execute_process(COMMAND ${KIV_MINGW_STRIP} --strip-debug \${binary} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")
