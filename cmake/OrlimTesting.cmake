# orlim_add_test(<name> SOURCES <files...> LIBS <targets...> [LABEL unit|net|lab|gui] [APPLESS])
#
# Builds tests/<subsystem>/tst_<unit>.cpp into one executable and registers it with CTest.
# Every test runs with the offscreen platform, in a private network namespace of its own
# (only loopback is up), so nothing run through ctest can reach the machine's interfaces.
# Lab tests build their namespaces themselves and are run as they are.
function(orlim_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  if(T_LABEL STREQUAL "lab")
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/netns-run $<TARGET_FILE:${name}>)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS ${T_LABEL}
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORLIM_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORLIM_BINARY_DIR=${CMAKE_BINARY_DIR};ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
