# Helpers shared by every folder's CMakeLists.

# vz_add_library(NAME folder SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per folder; includes are rooted at the source tree
# (#include "platform/plist/Value.h").
function(vz_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# vz_add_test(NAME SOURCES ... LIBS ... [SANITIZE] [SERIAL] [SHARD_SIZE n])
# A GoogleTest binary whose cases CTest discovers when it runs. SANITIZE marks
# tests of threaded or parsing code: the sanitizer preset builds and runs only those,
# and with VZ_SANITIZED_TESTS_ELSEWHERE the normal build leaves them to it.
# SERIAL: real-time tests that CTest runs alone, as other tests' load makes them miss frames.
# SHARD_SIZE: tests a sanitizer shard holds (20 by default), fewer for programs
# whose tests each take many seconds, so that no shard holds up the end of the run.
function(vz_add_test name)
  cmake_parse_arguments(ARG "SANITIZE;SERIAL" "SHARD_SIZE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock test_main)
  if(ARG_SANITIZE AND VZ_SANITIZED_TESTS_ELSEWHERE AND NOT VZ_SANITIZE)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  # One label per test: a list would be split apart on its way through test discovery.
  set(labels unit)
  if(ARG_SANITIZE)
    set(labels sanitize)
    set_property(GLOBAL APPEND PROPERTY VZ_SANITIZED_TESTS ${name})
  endif()
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  if(NOT ARG_SHARD_SIZE)
    set(ARG_SHARD_SIZE 20)
  endif()
  if(VZ_SANITIZE)
    _vz_add_test_shards(${name} "${ARG_SOURCES}" "${labels}" ${serial} ${ARG_SHARD_SIZE})
    return()
  endif()
  # The time limit only stops a hung test: drawing 2160p on the software
  # rasteriser took over two minutes on a machine running six times the work
  # of its cores.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL ${serial}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# A sanitized program takes about a second to start and to look for leaks at
# its end, longer than most of its tests take: the sanitizer preset runs each
# program in shards of `size` tests (counted in its sources) rather than
# once for every test. A test is found with the program's --gtest_filter.
function(_vz_add_test_shards name sources labels serial size)
  set(count 0)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    if(path MATCHES "\\.cpp$" AND EXISTS ${path})
      file(STRINGS ${path} cases REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      list(LENGTH cases found)
      math(EXPR count "${count} + ${found}")
    endif()
  endforeach()
  math(EXPR shards "(${count} + ${size} - 1) / ${size}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}/${index} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # A shard holds many tests; like a test's own limit, this only stops a hang.
    set_tests_properties(${name}/${index} PROPERTIES LABELS "${labels}" TIMEOUT 900 RUN_SERIAL ${serial}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# Builds just the tests the sanitizer preset runs.
function(vz_finish_sanitized_tests_target)
  get_property(tests GLOBAL PROPERTY VZ_SANITIZED_TESTS)
  add_custom_target(sanitized-tests)
  if(tests)
    add_dependencies(sanitized-tests ${tests})
  endif()
endfunction()

# vz_add_bundle_resources(target INFO_PLIST <file> [RESOURCES <files>...])
# Copies a program's Info.plist and resources into
# <the target's folder>/<executable name>.resources/, where Bundle::main()
# looks first when the program runs from the build tree. Each file is copied
# when its source changed, so edited resources are picked up without
# relinking, and a build with nothing changed runs no copy.
function(vz_add_bundle_resources target)
  cmake_parse_arguments(ARG "" "INFO_PLIST" "RESOURCES" ${ARGN})
  if(NOT ARG_INFO_PLIST)
    message(FATAL_ERROR "vz_add_bundle_resources(${target}): INFO_PLIST is required")
  endif()
  # A custom command's outputs cannot name the target's file, so the target
  # must write its program into this folder.
  get_target_property(program_folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(program_folder)
    message(FATAL_ERROR "vz_add_bundle_resources(${target}): the program must be built in its own folder")
  endif()
  set(dest "${CMAKE_CURRENT_BINARY_DIR}/${target}.resources")
  get_filename_component(info "${ARG_INFO_PLIST}" ABSOLUTE)
  set(copies)
  foreach(resource IN ITEMS "${info}" LISTS ARG_RESOURCES)
    get_filename_component(path "${resource}" ABSOLUTE)
    if(resource STREQUAL info)
      set(name Info.plist)
    else()
      get_filename_component(name "${resource}" NAME)
    endif()
    if(IS_DIRECTORY "${path}")
      message(FATAL_ERROR "vz_add_bundle_resources(${target}): ${path} is a folder; name its files")
    endif()
    add_custom_command(OUTPUT "${dest}/${name}"
      COMMAND ${CMAKE_COMMAND} -E copy "${path}" "${dest}/${name}"
      DEPENDS "${path}"
      COMMENT "Copying ${name} into the bundle resources of ${target}"
      VERBATIM)
    list(APPEND copies "${dest}/${name}")
  endforeach()
  add_custom_target(${target}_bundle_resources DEPENDS ${copies})
  add_dependencies(${target} ${target}_bundle_resources)
endfunction()
