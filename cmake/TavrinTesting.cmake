# Test helpers.
#
# tr_add_gtest(name SOURCES ... LIBS ... [LABELS ...] [WHOLE] [TSAN] [TIMEOUT s])
#   A GoogleTest executable registered with CTest. By default each test case is
#   its own CTest test; WHOLE registers the executable as one test (integration
#   tests that share an expensive fixture), as does more than one label. TSAN adds it to the "tsan" label and
#   to the tsan_tests target, which the ThreadSanitizer build runs. Every "unit" test
#   executable is part of unit_tests, which the build without X11 runs.
find_package(GTest REQUIRED)
include(GoogleTest)

add_custom_target(tsan_tests)
add_custom_target(unit_tests)

# Every unit test binary fails a test in which a queue ownership check fires (TRQueueChecker.h).
add_library(tr_unit_queue_checks OBJECT "${PROJECT_SOURCE_DIR}/tests/unit/core/QueueChecksFailTests.cpp")
target_link_libraries(tr_unit_queue_checks PRIVATE tr_core GTest::gtest)

function(tr_add_gtest name)
  cmake_parse_arguments(ARG "WHOLE;TSAN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if("unit" IN_LIST ARG_LABELS)
    target_link_libraries(${name} PRIVATE tr_unit_queue_checks)
    add_dependencies(unit_tests ${name})
  endif()
  tr_warnings(${name})
  set(labels ${ARG_LABELS})
  if(ARG_TSAN)
    list(APPEND labels tsan)
    add_dependencies(tsan_tests ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  # Discovered test cases take a single label only (gtest_discover_tests flattens a list), so
  # tests that carry more than one label, the ThreadSanitizer ones among them, run as one test.
  list(LENGTH labels label_count)
  if(ARG_WHOLE OR label_count GREATER 1)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${name}."
      PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
