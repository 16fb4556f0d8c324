# selkie_test(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest program registered as one CTest test. Built in every
# configuration that builds its libraries; run natively or under Wine
# (the toolchain's emulator), never in win32.
function(selkie_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  if(NOT SELKIE_CONFIG STREQUAL "win32")
    add_test(NAME ${name} COMMAND ${name})
    # ThreadSanitizer runs the real-thread tests several times slower.
    if(SELKIE_TSAN)
      set_tests_properties(${name} PROPERTIES TIMEOUT 3600)
    else()
      set_tests_properties(${name} PROPERTIES TIMEOUT 600)
    endif()
  endif()
endfunction()

# selkie_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# A benchmark program: built with everything, run by scripts/bench, never by CTest.
function(selkie_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
endfunction()
