# Where programs, manual pages and desktop files go on `cmake --install`.
include(GNUInstallDirs)

# korvel_install_manual(PAGE): a roff manual page, compressed as Debian keeps them and
# installed into its section's folder (the section is the page's file extension).
function(korvel_install_manual page)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
  set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND gzip -9nc ${page} > ${gz}
                     DEPENDS ${page} VERBATIM)
  add_custom_target(manual_${name} ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
