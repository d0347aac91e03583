// Placeholder until the golden cases land.
#include "runner/entry.hpp"

int main(int argc, char** argv) { return runner::run_main(argc, argv, {}); }
