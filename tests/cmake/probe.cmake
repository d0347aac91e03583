# The probe: a program on the runner with synthetic cases of its own
# (tests/probe/probe_main.cpp), which the runner's whole-program tests drive
# in place of the golden suite (tests/cmake/whole.cmake, and below).
add_executable(runner_probe "${CMAKE_SOURCE_DIR}/tests/probe/probe_main.cpp")
target_link_libraries(runner_probe PRIVATE runner)
