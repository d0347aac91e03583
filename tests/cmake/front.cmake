# Whole-program checks of the runner's entry (help, rejections, listing,
# exit statuses, arguments, a closed standard output), driven against a
# small program with a registry of its own.
add_executable(front_probe "${CMAKE_SOURCE_DIR}/tests/front/probe_main.cpp")
target_link_libraries(front_probe PRIVATE runner)

foreach(group Help Rejections Listing Run RunSelection Environment Arguments ClosedStdout)
  golden_add_python_test(NAME front_entry.${group} SCRIPT front/entry_test.py
                         ARGS ${group} ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(front_entry.${group} PROPERTIES
    ENVIRONMENT "FRONT_PROBE=$<TARGET_FILE:front_probe>"
    TIMEOUT 60)
endforeach()
