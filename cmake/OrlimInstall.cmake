# Where things go when installed, and the helpers each CMakeLists calls for its own targets:
#
#   orlim_install_program(<target> [COMPONENT runtime|tools])   executable into bin (default tools),
#                                                               with its manual page
#   orlim_install_plugin(<target>)                              module into the host's plug-in folder
#
# Components become the Debian packages: runtime (hostapi library, plug-in module, reference
# host), dev (hostapi headers and CMake package) and tools (orlimctl, orlim-devsim).
include(GNUInstallDirs)

set(ORLIM_INSTALL_PLUGINDIR "${CMAKE_INSTALL_LIBDIR}/aerodeck/plugins" CACHE STRING
    "Folder, under the prefix, that receives the plug-in module")
set(ORLIM_INSTALL_HOSTDATADIR "${CMAKE_INSTALL_DATADIR}/aerodeck-host" CACHE STRING
    "Folder, under the prefix, that receives the reference host's data files")

# Paths from the installed executables' folder, so an unpacked or relocated tree finds its own parts.
file(RELATIVE_PATH ORLIM_PLUGINDIR_FROM_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${ORLIM_INSTALL_PLUGINDIR}")
file(RELATIVE_PATH ORLIM_HOSTDATADIR_FROM_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${ORLIM_INSTALL_HOSTDATADIR}")

# Outside the system library folders, installed programs and the module find libOrlimHostApi through
# a run path relative to themselves; inside them (a /usr package) they carry none.
list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" _orlim_libdir_is_system)
if(_orlim_libdir_is_system EQUAL -1)
  file(RELATIVE_PATH _orlim_lib_from_bin "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  file(RELATIVE_PATH _orlim_lib_from_plugins "${CMAKE_INSTALL_PREFIX}/${ORLIM_INSTALL_PLUGINDIR}"
       "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(ORLIM_PROGRAM_INSTALL_RPATH "$ORIGIN/${_orlim_lib_from_bin}")
  set(ORLIM_PLUGIN_INSTALL_RPATH "$ORIGIN/${_orlim_lib_from_plugins}")
else()
  set(ORLIM_PROGRAM_INSTALL_RPATH "")
  set(ORLIM_PLUGIN_INSTALL_RPATH "")
endif()

function(orlim_install_program target)
  cmake_parse_arguments(I "" "COMPONENT" "" ${ARGN})
  if(NOT I_COMPONENT)
    set(I_COMPONENT tools)
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${ORLIM_PROGRAM_INSTALL_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${I_COMPONENT})
  orlim_add_manpage(${target} ${I_COMPONENT})
endfunction()

# A program's manual page, made with the program and installed gzipped into man1 with it:
# - packaging/man/<program>.h2m: help2man turns the program's own --help into the page and the
#   file adds its name line, description and examples;
# - packaging/man/<program>.1.in: a page whose synopsis is the program's usage text, kept line for
#   line (cmake/OrlimManFromUsage.cmake).
# The program runs in a namespace of its own (loopback only), like everything this build runs.
find_program(HELP2MAN_PROGRAM help2man)
option(ORLIM_MANPAGES "Make and install the programs' manual pages" ON)
function(orlim_add_manpage target component)
  set(h2m ${CMAKE_SOURCE_DIR}/packaging/man/${target}.h2m)
  set(template ${CMAKE_SOURCE_DIR}/packaging/man/${target}.1.in)
  if(NOT ORLIM_MANPAGES OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  set(run ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/man
          ASAN_OPTIONS=detect_leaks=0 LC_ALL=C.UTF-8 ${CMAKE_SOURCE_DIR}/scripts/netns-run)
  if(EXISTS ${template})
    set(make ${run} ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DTEMPLATE=${template}
             -DOUTPUT=${page} -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/OrlimManFromUsage.cmake)
    set(source ${template})
  elseif(EXISTS ${h2m} AND HELP2MAN_PROGRAM)
    set(make ${run} ${HELP2MAN_PROGRAM} --no-info --version-string=${PROJECT_VERSION} --section=1
             --include=${h2m} --output=${page} $<TARGET_FILE:${target}>)
    set(source ${h2m})
  else()
    return()
  endif()
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${make}
    COMMAND gzip -9 -n -f ${page}
    DEPENDS ${target} ${source} ${CMAKE_SOURCE_DIR}/cmake/OrlimManFromUsage.cmake
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}-manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

function(orlim_install_plugin target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${ORLIM_PLUGIN_INSTALL_RPATH}")
  install(TARGETS ${target} LIBRARY DESTINATION ${ORLIM_INSTALL_PLUGINDIR} COMPONENT runtime)
endfunction()
