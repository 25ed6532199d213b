# Run after a test program is built (cmake -P): lists its gtest cases and
# writes CTEST_FILE, which gives ctest one test per suite (all of the suite's
# cases in one process, in their order). A sanitized test program spends most
# of a short case starting up and checking for leaks at exit, so one process
# per suite keeps the suite's time to what its cases do.
#   TEST_EXECUTABLE  the program          CTEST_FILE  the file to write
#   PROPERTIES_FILE  a file holding the ctest properties every suite gets
#   THREADED         a gtest filter of the cases that run threads: they run as
#                    a test of their own per suite, labelled "threaded"
#   LABELS           labels of every suite;  COST_WEIGHT  a case's rough cost
#   PER_CASE         one test per case instead (cases that each run programs:
#                    their start-up is small against them, and a long suite
#                    would hold one processor to the end of the run)
#   PREFIX           put before each test's name (a program registered twice)
#   LAUNCHER         the command the program runs under (an X server's)
#   INCLUDE, EXCLUDE gtest filters: only the cases INCLUDE names, none that
#                    EXCLUDE names (cases that run elsewhere)
#   TIMEOUT          ctest's limit for each test, when given
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests --gtest_also_run_disabled_tests
                RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE errors TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${rc}):\n${listing}\n${errors}")
endif()

# A gtest filter pattern as a regular expression over "Suite.Case".
function(orv_filter_regex filter out)
  set(_alts)
  string(REPLACE ":" ";" _patterns "${filter}")
  foreach(p ${_patterns})
    string(REGEX REPLACE "([][.+^$()|\\\\{}])" "\\\\\\1" p "${p}")
    string(REPLACE "*" ".*" p "${p}")
    string(REPLACE "?" "." p "${p}")
    list(APPEND _alts "^${p}$")
  endforeach()
  string(JOIN "|" _re ${_alts})
  set(${out} "${_re}" PARENT_SCOPE)
endfunction()
set(threaded_re "")
if(THREADED)
  orv_filter_regex("${THREADED}" threaded_re)
endif()
set(include_re "")
if(INCLUDE)
  orv_filter_regex("${INCLUDE}" include_re)
endif()
set(exclude_re "")
if(EXCLUDE)
  orv_filter_regex("${EXCLUDE}" exclude_re)
endif()

file(READ "${PROPERTIES_FILE}" props)
string(STRIP "${props}" props)
if(NOT COST_WEIGHT)
  set(COST_WEIGHT 1)
endif()

# Suites in the order listed, each with its cases split into plain and threaded.
set(suites)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line ${lines})
  if(line MATCHES "^([^ #][^ ]*)\\.[ ]*(#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" key)
    list(APPEND suites "${suite}")
    set(plain_${key})
    set(threaded_${key})
    set(left_out_${key} FALSE)
  elseif(line MATCHES "^  ([^ ]+)")
    set(name "${suite}.${CMAKE_MATCH_1}")
    if((include_re AND NOT name MATCHES "${include_re}") OR (exclude_re AND name MATCHES "${exclude_re}"))
      set(left_out_${key} TRUE)
      continue()
    endif()
    if(threaded_re AND name MATCHES "${threaded_re}")
      list(APPEND threaded_${key} "${name}")
    else()
      list(APPEND plain_${key} "${name}")
    endif()
  endif()
endforeach()

set(script "")
function(orv_add_suite test_name filter count labels)
  math(EXPR cost "${count} * ${COST_WEIGHT}")
  # A hung case still ends its suite; a long suite gets the time its cases need.
  # A case that runs programs bounds each run itself and fails naming it
  # (host/desktop/tests/run_program.h): ctest's limit is the last resort,
  # above several runs' bounds on a busy machine.
  math(EXPR timeout "${count} * 60")
  if(TIMEOUT)
    set(timeout ${TIMEOUT})
  elseif(PER_CASE)
    set(timeout 900)
  elseif(timeout LESS 300)
    set(timeout 300)
  endif()
  set(command)
  foreach(word ${LAUNCHER} ${TEST_EXECUTABLE})
    string(APPEND command "[==[${word}]==] ")
  endforeach()
  string(APPEND script
    "add_test([==[${PREFIX}${test_name}]==] ${command}[==[--gtest_filter=${filter}]==] --gtest_also_run_disabled_tests)\n"
    "set_tests_properties([==[${PREFIX}${test_name}]==] PROPERTIES ${props} TIMEOUT ${timeout} COST ${cost} LABELS [==[${labels}]==])\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()
foreach(suite ${suites})
  string(MAKE_C_IDENTIFIER "${suite}" key)
  if(PER_CASE)
    foreach(name ${plain_${key}})
      orv_add_suite("${name}" "${name}" 1 "${LABELS}")
    endforeach()
    foreach(name ${threaded_${key}})
      set(labels ${LABELS} threaded)
      orv_add_suite("${name}" "${name}" 1 "${labels}")
    endforeach()
    continue()
  endif()
  list(LENGTH plain_${key} n_plain)
  list(LENGTH threaded_${key} n_threaded)
  if(n_plain GREATER 0)
    if(n_threaded EQUAL 0 AND NOT left_out_${key})
      set(filter "${suite}.*")
    else()
      string(JOIN ":" filter ${plain_${key}})
    endif()
    orv_add_suite("${suite}" "${filter}" ${n_plain} "${LABELS}")
  endif()
  if(n_threaded GREATER 0)
    string(JOIN ":" filter ${threaded_${key}})
    set(labels ${LABELS} threaded)
    orv_add_suite("${suite}.threaded" "${filter}" ${n_threaded} "${labels}")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
