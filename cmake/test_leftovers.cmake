# The temporary folder the tests run with (TMPDIR), cmake -P:
#   STEP=setup  empties it and the tests' folder of named objects before the
#               tests, and notes what the account's cache folder holds;
#   STEP=check  after them, fails naming whatever a test left there, and what
#               a test added to the account's cache folder (named objects,
#               fetched definitions: tests keep theirs in folders of their own).
#   STEP=note   notes what the account's cache folder holds, and
#   STEP=cache  fails naming what was added to it since: around a whole run of
#               several steps (scripts/run-steps, which .ci/run calls: fuzz,
#               benches, tests).
# Where scripts/run-steps runs the steps in a mount namespace of their own
# (ORV_STEPS_APART=1), the cache folder and the trace folder they see hold
# only what they added; elsewhere what the account's other processes add
# meanwhile counts too, and a failure says so.
# Only this build's tests use the folder, so no other process's files count.
# The user's own temporary folder (orv-<uid>), shared by the programs'
# processes and kept by design, is not counted, nor is Qt's runtime folder
# (runtime-<user>, made when XDG_RUNTIME_DIR is not set).
#   FOLDER      the folder
#   OBJECTS     the tests' folder of named objects (ORV_OBJECTS_DIR)
#   CACHE_LIST  where setup notes the cache folder's entries
cmake_minimum_required(VERSION 3.25)

# What a failure adds where the steps share the folders with the account's
# other programs.
set(orv_shared_note "")
if(NOT "$ENV{ORV_STEPS_APART}" STREQUAL "1")
  string(CONCAT orv_shared_note
         "\nThese may be the account's own: its other programs (appserver, the desktop) run meanwhile count too, as "
         "the checks share these folders with them (scripts/run-steps gives the steps folders of their own only as "
         "root). Run those programs with ORV_OBJECTS_DIR and ORV_TRACE_DIR naming a folder of their own while the "
         "checks run.")
endif()

# The entries of the system's own under the account's cache folder (the home
# the password database gives, as the programs find it), one per line.
function(orv_cache_entries out)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND getent passwd "${uid}" OUTPUT_VARIABLE entry OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE ":" ";" fields "${entry}")
  set(entries)
  list(LENGTH fields n)
  if(n GREATER 5)
    list(GET fields 5 home)
    if(IS_DIRECTORY "${home}/.cache")
      # The system's own entries only: another program's (a compiler cache
      # that builds fill meanwhile) are not looked into.
      file(GLOB tops LIST_DIRECTORIES true "${home}/.cache/orv-*")
      foreach(top ${tops})
        list(APPEND entries "${top}")
        if(IS_DIRECTORY "${top}" AND NOT IS_SYMLINK "${top}")
          file(GLOB_RECURSE within LIST_DIRECTORIES true "${top}/*" "${top}/.*")
          list(APPEND entries ${within})
        endif()
      endforeach()
      list(SORT entries)
      list(REMOVE_DUPLICATES entries)
    endif()
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# The trace folder beside the build's programs (TRACE): a test acting as one
# of them does so from a folder of its own (testing/host_folder.h). Setup
# notes what the folder holds (a developer's own runs of the programs) in
# TRACE_LIST; check fails naming each file a test added or changed there.
function(orv_trace_entries out)
  set(entries)
  if(IS_DIRECTORY "${TRACE}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${TRACE}/*")
    foreach(f ${files})
      file(SIZE "${f}" size)
      file(TIMESTAMP "${f}" stamp "%Y-%m-%dT%H:%M:%S" UTC)
      list(APPEND entries "${f} (${size} bytes, ${stamp})")
    endforeach()
    list(SORT entries)
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

if(TRACE AND STEP STREQUAL "setup")
  orv_trace_entries(trace_before)
  string(REPLACE ";" "\n" trace_before "${trace_before}")
  file(WRITE "${TRACE_LIST}" "${trace_before}")
elseif(TRACE AND STEP STREQUAL "check")
  orv_trace_entries(trace_added)
  if(EXISTS "${TRACE_LIST}")
    file(STRINGS "${TRACE_LIST}" trace_before)
    list(REMOVE_ITEM trace_added ${trace_before})
  endif()
  if(trace_added)
    list(JOIN trace_added "\n  " names)
    # The checks below still run and tell what they find.
    message(SEND_ERROR "Tests wrote these beside the build's programs (a test acting as one of them does so from a "
                       "folder of its own: testing/host_folder.h):\n  ${names}${orv_shared_note}")
  endif()
endif()

if(STEP STREQUAL "setup" OR STEP STREQUAL "note")
  if(STEP STREQUAL "setup")
    file(REMOVE_RECURSE "${FOLDER}" "${OBJECTS}")
    file(MAKE_DIRECTORY "${FOLDER}")
  endif()
  orv_cache_entries(before)
  string(REPLACE ";" "\n" before "${before}")
  file(WRITE "${CACHE_LIST}" "${before}")
  return()
endif()
# The temporary folder (the tests' step only).
if(NOT STEP STREQUAL "cache")
  file(GLOB entries RELATIVE "${FOLDER}" LIST_DIRECTORIES true "${FOLDER}/*" "${FOLDER}/.*")
  set(left)
  foreach(e ${entries})
    if(NOT e MATCHES "^(orv-[0-9]+|runtime-.+)$")
      list(APPEND left "${e}")
    endif()
  endforeach()
  if(left)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "Tests left these in ${FOLDER} (each test removes what it makes):\n  ${names}")
  endif()
endif()
set(before)
if(EXISTS "${CACHE_LIST}")
  file(STRINGS "${CACHE_LIST}" before)
endif()
orv_cache_entries(after)
set(added)
foreach(e ${after})
  if(NOT e IN_LIST before)
    list(APPEND added "${e}")
  endif()
endforeach()
if(added)
  list(JOIN added "\n  " names)
  message(FATAL_ERROR "These were added to the account's cache folder (tests and benches keep their named objects "
                      "in ORV_OBJECTS_DIR and their other files in folders of their own):\n  ${names}${orv_shared_note}")
endif()
