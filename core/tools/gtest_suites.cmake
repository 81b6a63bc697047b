# Lists the tests of a GoogleTest program and writes one CTest test per suite (a suite of more
# than MAX_TESTS tests in parts of at most that many), each running its tests in one process.
# Run after the program is linked:
#   cmake -D PROGRAM=<test program> -D OUTPUT=<file> -D FILTER=<gtest filter> -D MAX_TESTS=<n>
#         -D TIMEOUT=<seconds per test> -D WORKING_DIRECTORY=<folder> -P gtest_suites.cmake
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=${FILTER}"
  WORKING_DIRECTORY "${WORKING_DIRECTORY}" OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()

# "Suite.  # TypeParam = …" starts a suite, "  Test  # GetParam() = …" is one of its tests; the
# comments gtest adds are left out.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite})
  elseif(line MATCHES "^  ([^ ]+)")
    list(APPEND tests_of_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  list(LENGTH tests_of_${suite} count)
  if(count EQUAL 0)
    continue()
  endif()
  # The whole suite by its pattern, or its tests by name in parts.
  set(parts)
  if(count LESS_EQUAL MAX_TESTS)
    set(part_0 "${suite}.*")
    set(size_0 ${count})
    set(parts 0)
  else()
    set(part -1)
    set(at 0)
    foreach(test IN LISTS tests_of_${suite})
      math(EXPR in_part "${at} % ${MAX_TESTS}")
      if(in_part EQUAL 0)
        math(EXPR part "${part} + 1")
        list(APPEND parts ${part})
        set(part_${part} "${suite}.${test}")
        set(size_${part} 0)
      else()
        string(APPEND part_${part} ":${suite}.${test}")
      endif()
      math(EXPR size_${part} "${size_${part}} + 1")
      math(EXPR at "${at} + 1")
    endforeach()
  endif()
  list(LENGTH parts part_count)
  foreach(part IN LISTS parts)
    set(name "${suite}")
    if(part_count GREATER 1)
      math(EXPR number "${part} + 1")
      string(APPEND name " (part ${number} of ${part_count})")
    endif()
    math(EXPR timeout "${TIMEOUT} * ${size_${part}}")
    string(APPEND script
      "add_test([=[${name}]=] [==[${PROGRAM}]==] [==[--gtest_filter=${part_${part}}]==])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] TIMEOUT ${timeout})\n")
  endforeach()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
