# The temporary folder the tests run with (TMPDIR), cmake -P:
#   STEP=setup  empties it before the tests;
#   STEP=check  after them, fails naming whatever a test left there.
# Only this build's tests use the folder, so no other process's files count.
# The user's own temporary folder (orv-<uid>), shared by the programs'
# processes and kept by design, is not counted, nor is Qt's runtime folder
# (runtime-<user>, made when XDG_RUNTIME_DIR is not set).
#   FOLDER  the folder
cmake_minimum_required(VERSION 3.25)
if(STEP STREQUAL "setup")
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
  return()
endif()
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
