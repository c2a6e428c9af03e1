# Win32 test programs run under Wine, with one long-lived wineserver per test run
# (a CTest fixture), in a prefix inside the build tree.
set(VEXLORIN_WINEPREFIX "${PROJECT_SOURCE_DIR}/build/wineprefix" CACHE PATH "Wine prefix for the tests")
find_program(WINE_PROGRAM wine REQUIRED)
set(vex_wine_env "WINEPREFIX=${VEXLORIN_WINEPREFIX}" "WINEDEBUG=-all" "OANOCACHE=1")

if(NOT TEST wine_session_start)
  add_test(NAME wine_session_start COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session start)
  add_test(NAME wine_session_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session stop)
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${vex_wine_env}")
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${vex_wine_env}")
endif()

# A GoogleTest program run under Wine; its results land in results/<name>.xml.
function(vex_add_wine_test target)
  add_test(NAME ${target}
           COMMAND ${WINE_PROGRAM} $<TARGET_FILE:${target}>
                   --gtest_output=xml:Z:${PROJECT_BINARY_DIR}/results/${target}.xml
           WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${vex_wine_env}" ${ARGN})
endfunction()

# A bash script that runs Wine programs itself. It gets results/<name>.xml as its
# first argument and writes its cases there in GoogleTest's format, so that the
# tally counts them like any other.
function(vex_add_wine_script_test name script)
  add_test(NAME ${name} COMMAND bash ${script} ${PROJECT_BINARY_DIR}/results/${name}.xml ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${vex_wine_env};WINE=${WINE_PROGRAM}")
endfunction()
