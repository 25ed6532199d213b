# Output folder of the stand-in libraries (host/libs): the hosts' own folder,
# from which callers load them by absolute path. Test programs that link one
# directly find it through their run path.
set(ORV_HOST_LIBS_DIR ${CMAKE_BINARY_DIR}/bin)

# orv_module_tests(<target> <libs...>): one gtest binary from the tests/*.cpp
# beside the calling CMakeLists.txt and in the folders orv_folder_libraries
# made there (FOLDER/tests/*.cpp).
# Tests that need a window system (window activation): each case runs on an
# X server of its own (scripts/with-xvfb; ctest label "xvfb"), reported
# skipped where Xvfb is not installed; as a test named PROGRAM/Suite.Case.
#   orv_xvfb_tests(NAME SOURCE LSAN_SUPPRESSIONS LIBRARY...)
function(orv_xvfb_tests name source suppressions)
  if(NOT ORV_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN} orv_qt_test_support Qt6::Test GTest::gtest orv_gtest_main)
  orv_suite_tests(${name} PER_CASE PREFIX ${name}/ LAUNCHER ${CMAKE_SOURCE_DIR}/scripts/with-xvfb LABELS xvfb COST_WEIGHT 20 TIMEOUT 120
    ENVIRONMENT QT_QPA_PLATFORM=xcb ORV_OBJECTS_DIR=${ORV_TEST_OBJECTS_DIR} ORV_TRACE_DIR=${ORV_TEST_TRACE_DIR}
                LSAN_OPTIONS=suppressions=${suppressions})
endfunction()

function(orv_module_tests name)
  if(NOT ORV_BUILD_TESTS)
    return()
  endif()
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  foreach(folder ${ORV_MODULE_FOLDERS})
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/tests/*.cpp)
  endforeach()
  file(GLOB _srcs CONFIGURE_DEPENDS ${_globs})
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest orv_gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_property(TARGET ${name} APPEND PROPERTY BUILD_RPATH ${ORV_HOST_LIBS_DIR})
  # As DT_RPATH: a run path (DT_RUNPATH) is not consulted for a dlopen that
  # passes through the sanitizer's interceptor.
  target_link_options(${name} PRIVATE -Wl,--disable-new-dtags)
  target_compile_definitions(${name} PRIVATE
    ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ORV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ORV_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
  # Plug-ins loaded by tests read their settings from a hive inside the build,
  # and temporary files go to the tests' own temporary folder there; a module adds its own variables in ORV_TEST_ENVIRONMENT and ctest labels in
  # ORV_TEST_LABELS before calling, and in ORV_THREADED_TESTS a gtest filter of
  # its tests that run threads (label "threaded": the tsan preset runs them),
  # in ORV_TESTS_RUN_ELSEWHERE one of cases no test of their own runs (run
  # by another case, or on a window system by a registration of its own).
  # ORV_TESTS_PER_CASE: one ctest test per case (cases that run programs).
  set(_per_case)
  if(ORV_TESTS_PER_CASE)
    set(_per_case PER_CASE)
  endif()
  orv_suite_tests(${name}
    ENVIRONMENT ORV_REGISTRY_DIR=${CMAKE_BINARY_DIR}/test-registry TMPDIR=${ORV_TEST_TMPDIR} ORV_OBJECTS_DIR=${ORV_TEST_OBJECTS_DIR}
                ORV_TRACE_DIR=${ORV_TEST_TRACE_DIR} ${ORV_TEST_ENVIRONMENT}
    LABELS ${ORV_TEST_LABELS} THREADED "${ORV_THREADED_TESTS}" EXCLUDE "${ORV_TESTS_RUN_ELSEWHERE}"
    COST_WEIGHT ${ORV_TEST_COST_WEIGHT} ${_per_case})
endfunction()

# orv_glob_sources(<var>): the module's *.cpp, tests excluded.
macro(orv_glob_sources var)
  file(GLOB ${var} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
endmacro()

# orv_folder_libraries(<prefix> <folder>[=<folder>,...]... LINKS <libs...>): one
# static library <prefix>_<folder> per folder of the calling module, from its
# *.cpp, listed lowest first. Each links LIBS and the libraries of the folders
# named after its "=" (the folders it includes; scripts/check-layers holds the
# includes to that list).
function(orv_folder_libraries prefix)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "LINKS")
  set(_folders)
  foreach(spec ${_arg_UNPARSED_ARGUMENTS})
    string(FIND "${spec}" "=" _eq)
    set(_deps)
    if(_eq EQUAL -1)
      set(folder ${spec})
    else()
      string(SUBSTRING "${spec}" 0 ${_eq} folder)
      math(EXPR _from "${_eq} + 1")
      string(SUBSTRING "${spec}" ${_from} -1 _list)
      string(REPLACE "," ";" _list "${_list}")
      foreach(dep ${_list})
        list(APPEND _deps ${prefix}_${dep})
      endforeach()
    endif()
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    add_library(${prefix}_${folder} STATIC ${_srcs})
    target_include_directories(${prefix}_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${prefix}_${folder} PUBLIC ${_arg_LINKS} ${_deps})
    list(APPEND _folders ${folder})
  endforeach()
  set(ORV_MODULE_FOLDERS ${_folders} PARENT_SCOPE)
endfunction()

# orv_lazy_library(<target> <define> <imported target>): <target> compiles against
# the imported library's headers without linking it, and gets <define> as the
# library's soname (read from the file it would link), for ORV_LAZY_LIBRARY to
# open at the first call.
function(orv_lazy_library target define imported)
  get_target_property(_libs ${imported} INTERFACE_LINK_LIBRARIES)
  set(_soname)
  foreach(lib ${_libs})
    if(lib MATCHES "\\.so$" AND EXISTS "${lib}")
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${lib}" OUTPUT_VARIABLE _dump)
      string(REGEX MATCH "SONAME +([^\n ]+)" _m "${_dump}")
      set(_soname ${CMAKE_MATCH_1})
      break()
    endif()
  endforeach()
  if(NOT _soname)
    message(FATAL_ERROR "No soname found for ${imported} (${_libs})")
  endif()
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE ${define}="${_soname}")
endfunction()

# orv_suite_tests(<target> [ENVIRONMENT vars...] [LABELS labels...] [THREADED filter]
#                 [COST_WEIGHT n] [PER_CASE] [PREFIX name-prefix] [LAUNCHER command...]
#                 [INCLUDE filter] [EXCLUDE filter] [TIMEOUT s]): after each build of the gtest
# program <target>, ctest learns one test per gtest suite (cmake/suite_tests.cmake
# says why); the cases a THREADED gtest filter names form tests of their own,
# labelled "threaded". COST_WEIGHT (default 1) tells ctest how long a case of
# this program takes against others, so a fresh build starts the long suites
# first. A program registered twice (another LAUNCHER, as for a window
# system) gives each registration its PREFIX; INCLUDE and EXCLUDE choose its
# cases; TIMEOUT is ctest's limit for each of its tests instead of the one
# that follows from its cases. Every test ends skipped (77) when all its
# cases skipped.
function(orv_suite_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "PER_CASE" "THREADED;COST_WEIGHT;PREFIX;INCLUDE;EXCLUDE;TIMEOUT"
                        "ENVIRONMENT;LABELS;LAUNCHER")
  set(_dir ${CMAKE_CURRENT_BINARY_DIR})
  set(_key ${target})
  if(_arg_PREFIX)
    string(MAKE_C_IDENTIFIER "${target}_${_arg_PREFIX}" _key)
  endif()
  # Every suite runs between the temporary folder's setup and its check
  # (test_leftovers.cmake).
  file(WRITE ${_dir}/${_key}_suite_properties.txt
    "ENVIRONMENT [==[${_arg_ENVIRONMENT}]==] FIXTURES_REQUIRED orv_test_tmp SKIP_RETURN_CODE 77\n")
  set(_ctest_file ${_dir}/${_key}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}> -D CTEST_FILE=${_ctest_file}
            -D PROPERTIES_FILE=${_dir}/${_key}_suite_properties.txt
            "-D THREADED=${_arg_THREADED}" "-D LABELS=${_arg_LABELS}" -D COST_WEIGHT=${_arg_COST_WEIGHT}
            -D PER_CASE=${_arg_PER_CASE} "-D PREFIX=${_arg_PREFIX}" "-D LAUNCHER=${_arg_LAUNCHER}"
            "-D INCLUDE=${_arg_INCLUDE}" "-D EXCLUDE=${_arg_EXCLUDE}" "-D TIMEOUT=${_arg_TIMEOUT}"
            -P ${CMAKE_SOURCE_DIR}/cmake/suite_tests.cmake
    VERBATIM)
  file(WRITE ${_dir}/${_key}_include.cmake
    "if(EXISTS [==[${_ctest_file}]==])\n"
    "  include([==[${_ctest_file}]==])\n"
    "else()\n"
    "  add_test(${_key}_NOT_BUILT ${_key}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_dir}/${_key}_include.cmake)
endfunction()
