# The Windows resource of the window program: its icon, rendered from packaging/kivupdater.svg
# at build time (rsvg-convert, then make-ico.py), its version record and its manifest.
find_program(KIV_RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(kiv_add_windows_resource target)
  set(svg ${PROJECT_SOURCE_DIR}/packaging/kivupdater.svg)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_icon)
  set(pngs)
  foreach(size 16 24 32 48 64 256)
    list(APPEND pngs ${dir}/${size}.png)
  endforeach()
  set(KIV_ICO ${dir}/${target}.ico)
  set(commands)
  foreach(size 16 24 32 48 64 256)
    list(APPEND commands COMMAND ${KIV_RSVG_CONVERT} -w ${size} -h ${size} -o ${dir}/${size}.png ${svg})
  endforeach()
  add_custom_command(OUTPUT ${KIV_ICO}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    ${commands}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/windows/make-ico.py ${KIV_ICO} ${pngs}
    DEPENDS ${svg} ${PROJECT_SOURCE_DIR}/packaging/windows/make-ico.py
    COMMENT "Rendering the icon of ${target}"
    VERBATIM)
  set(KIV_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/KivUpdater.exe.manifest)
  set(rc ${dir}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/KivUpdater.rc.in ${rc} @ONLY)
  # windres reads the icon when the resource is compiled.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${KIV_ICO};${KIV_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
