# Off in win32, whose job is the 32-bit deliverables: the default build then makes
# only the targets marked with selkie_deliverable() and what they link. Test
# programs, benchmarks and the programs and libraries only they use stay declared
# and build when named (cmake --build build/win32 --target devicelib_tests).
option(SELKIE_BUILD_TESTS "Build test programs and benchmarks with everything" ON)

# selkie_deliverable(<targets...>)
# What the package ships (or a program the README runs): built whatever
# SELKIE_BUILD_TESTS says.
function(selkie_deliverable)
  set_property(TARGET ${ARGN} PROPERTY SELKIE_DELIVERABLE ON)
endfunction()

# selkie_test(<name> [SHARDS <n>] SOURCES <files...> LIBS <targets...>)
# A GoogleTest program registered as one CTest test (n with SHARDS). Built in every
# configuration that builds its libraries; run natively or under Wine
# (the toolchain's emulator), never in win32.
function(selkie_test name)
  cmake_parse_arguments(T "" "SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${SELKIE_TEST_COMPILE_OPTIONS})
  set_target_properties(${name} PROPERTIES SELKIE_TEST ON)
  if(SELKIE_BUILD_TESTS AND NOT SELKIE_CONFIG STREQUAL "win32")
    # SHARDS n: a long program runs as n CTest tests of a share of its cases
    # each (GoogleTest sharding), so that ctest -j runs them side by side.
    set(tests ${name})
    if(T_SHARDS GREATER 1)
      set(tests)
      math(EXPR last "${T_SHARDS} - 1")
      foreach(shard RANGE ${last})
        add_test(NAME ${name}.${shard} COMMAND ${name})
        set_tests_properties(${name}.${shard} PROPERTIES
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
        list(APPEND tests ${name}.${shard})
      endforeach()
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    # ThreadSanitizer runs the real-thread tests several times slower.
    if(SELKIE_TSAN)
      set_tests_properties(${tests} PROPERTIES TIMEOUT 3600)
    else()
      set_tests_properties(${tests} PROPERTIES TIMEOUT 600)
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

# selkie_build_speed()
# Called once, after every target is declared. Gives each of the project's targets
# precompiled headers (shared by all targets of a kind, so each is built once per
# configuration) and unity batches. Which heavy headers a target gets depends on
# where it lives: the kernel side (driver, platform layers under the stand-in
# wdm.h) gets only the standard library, user-mode Windows code also windows.h,
# the framework and the panel also GDI+; test programs also GoogleTest. The kernel
# side's libraries have nothing heavy enough to be worth it.
# A unity batch puts a few of a target's sources in one translation unit: two
# sources of a batch that define the same file-local name (static function,
# anonymous-namespace class or constant, test) stop the build with a redefinition error;
# rename one, or name the source in SELKIE_UNITY_LONERS below.
option(SELKIE_UNITY_BUILD "Compile each target's sources in small unity batches" ON)
set(SELKIE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

# Test programs' own code is compiled with light optimisation and line tables only:
# the code under test keeps the configuration's flags.
set(SELKIE_TEST_COMPILE_OPTIONS -O1 -g1)

# Sources that define a file-local name as another source of their target does:
# each is compiled on its own, outside the unity batches.
set(SELKIE_UNITY_LONERS
  asio/Driver/TesselASIO_Stream.cpp
  driver/control/ClientStreamStress_test.cpp
  driver/control/MidiPropertySet.cpp
  driver/control/StreamingPropertySet.cpp
  Panel/UI/Common/DriverStandardPropertiesPanel.cpp
  Panel/UI/Common/SampleRatePanel.cpp
  platform/ks/src/KsDevice_test.cpp
  tsframework/Application/IniFileManager_test.cpp
  tsframework/Application/KeyCode_test.cpp
  tsframework/Application/MFCFrameworkApp_test.cpp
  tsframework/ControlBase/ControlDescriptorApplication.cpp
  tsframework/ControlBase/ControlDragDrop.cpp
  tsframework/ControlBase/ControlDrawing.cpp
  tsframework/ControlBase/Look_test.cpp
  tsframework/Controls/DropDown/CheckedComboBox_test.cpp
  tsframework/Controls/List/ListBox.cpp
  tsframework/Controls/Menu/ComboMenu.cpp
  tsframework/Controls/Menu/MenuBar_test.cpp
  tsframework/Controls/Menu/PopupMenu.cpp
  tsframework/Controls/Range/Slider.cpp
  tsframework/Notification/NotificationDistributor_test.cpp)

function(_selkie_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${sub}" NORMALIZE inside)
    if(inside)
      _selkie_targets_below(${sub} more)
      list(APPEND found ${more})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# selkie_default_build()
# Called once, after every target is declared: with SELKIE_BUILD_TESTS off, leaves
# every target but the deliverables out of the default build (what they link is
# built as their dependency).
function(selkie_default_build)
  if(SELKIE_BUILD_TESTS)
    return()
  endif()
  _selkie_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(deliverable ${target} SELKIE_DELIVERABLE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT deliverable)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
endfunction()

function(_selkie_header_kind target out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  # The stand-in settings library names its own things as windows.h does (OpenFile).
  if(SELKIE_CONFIG STREQUAL "native"
     OR rel MATCHES "^(driver|platform/(kernel|ks|usb|selkie|machine|fennick))(/|$)")
    set(${out} kernel PARENT_SCOPE)
  elseif(rel MATCHES "^(tsframework|Panel)(/|$)")
    set(${out} gui PARENT_SCOPE)
  else()
    set(${out} win PARENT_SCOPE)
  endif()
endfunction()

function(selkie_build_speed)
  # Only what is heavy and stable: a larger header costs every unit that loads it.
  set(headers_kernel)
  set(headers_win <windows.h>)
  set(headers_gui <windows.h> <objidl.h> <gdiplus.h>)

  set(pch_source ${CMAKE_BINARY_DIR}/selkie_pch.cpp)
  # Written only when it changes, so that a new configure rebuilds nothing.
  file(CONFIGURE OUTPUT ${pch_source} CONTENT "// Carries the shared precompiled headers.\n")

  _selkie_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(donors)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc)$")
    list(LENGTH sources count)
    if(count EQUAL 0)
      continue()
    endif()
    get_target_property(is_test ${target} SELKIE_TEST)
    _selkie_header_kind(${target} kind)
    if(is_test)
      set(role test)
    else()
      set(role lib)
    endif()
    set(donor selkie_pch_${kind}_${role})
    if(kind STREQUAL "kernel" AND role STREQUAL "lib")
      set(donor)
    elseif(NOT donor IN_LIST donors)
      list(APPEND donors ${donor})
      add_library(${donor} OBJECT ${pch_source})
      if(headers_${kind})
        target_precompile_headers(${donor} PRIVATE ${headers_${kind}})
      endif()
      if(role STREQUAL "test")
        target_link_libraries(${donor} PRIVATE GTest::gtest)
        target_precompile_headers(${donor} PRIVATE <gtest/gtest.h>)
        target_compile_options(${donor} PRIVATE ${SELKIE_TEST_COMPILE_OPTIONS})
      endif()
    endif()
    if(donor)
      target_precompile_headers(${target} REUSE_FROM ${donor})
    endif()
    # Batched, the framework's and the panel's libraries made test programs
    # crash on exit under Wine (cause not found yet): they compile unit by unit.
    if(SELKIE_UNITY_BUILD AND count GREATER 1 AND NOT (kind STREQUAL "gui" AND role STREQUAL "lib"))
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SELKIE_UNITY_BATCH_SIZE})
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source ${sources})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
        if(rel IN_LIST SELKIE_UNITY_LONERS)
          set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
      if(kind STREQUAL "kernel" AND WIN32)
        # A kernel-side source that reaches the system (windows.h) cannot share a
        # unit with the stand-in kernel headers.
        foreach(source ${sources})
          cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
          file(STRINGS ${path} system_include REGEX "#include <windows.h>")
          if(system_include)
            set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
          endif()
        endforeach()
      endif()
    endif()
  endforeach()
endfunction()
