# fzw_add_test(<name> LABELS <label>... SOURCES <file>... LIBS <target>...
#               [WRAPPER <command>...] [ENVIRONMENT <VAR=value>...] [TIMEOUT <seconds>])
# One GoogleTest executable, registered with CTest under its labels (unit, integration, gui, e2e).
# WRAPPER runs it inside another command (dbus-run-session, xvfb-run). A cross build runs it
# through CMAKE_CROSSCOMPILING_EMULATOR (Wine for the Windows build).
function(fzw_add_test name)
  if(FZW_FUZZ)
    return()  # the fuzzing tree builds fuzz targets only
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;SOURCES;LIBS;ENVIRONMENT;WRAPPER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    FZW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" FZW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  fzw_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  # One CTest entry per executable keeps start-up costs (certificates, servers) to one per file.
  set(runner ${ARG_WRAPPER})
  if(CMAKE_CROSSCOMPILING)
    list(APPEND runner ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  add_test(NAME ${name} COMMAND ${runner} $<TARGET_FILE:${name}> --gtest_color=no)
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

