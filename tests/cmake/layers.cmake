# The layers of the runner only look down, and only the driver and the entry
# end the process: a check of the #include lines and of the calls.
golden_add_python_test(NAME layers SCRIPT layers/layers_test.py ARGS "${CMAKE_SOURCE_DIR}")
