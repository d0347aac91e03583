// What a suite built on this runner may use: case records, raising a case
// failure at a source position, the name of the case running, the printing facility and its capture,
// starting a process (and its Windows command line), files, temporary folders and the environment, the
// text rules (UTF-8, escapes, excerpts, trimming, number syntax, line diff), the
// partition of a run, and the
// Status and Expected values that errors travel in. A suite includes this
// header alone from runner/ (its main also runner/entry.hpp), so that the
// runner's layers can change shape without the suite noticing.
#pragma once

#include "runner/case.hpp"
#include "runner/exec/capture.hpp"
#include "runner/exec/failure.hpp"
#include "runner/exec/run_case.hpp"
#include "runner/io_error.hpp"
#include "runner/options.hpp"
#include "runner/platform/command_line.hpp"
#include "runner/platform/file.hpp"
#include "runner/platform/os_error.hpp"
#include "runner/platform/process.hpp"
#include "runner/platform/stdio.hpp"
#include "runner/platform/system.hpp"
#include "runner/platform/temp_dir.hpp"
#include "runner/platform/thread.hpp"
#include "runner/source_location.hpp"
#include "runner/text/escape.hpp"
#include "runner/text/excerpt.hpp"
#include "runner/text/line_diff.hpp"
#include "runner/text/number.hpp"
#include "runner/text/trim.hpp"
#include "runner/text/utf8.hpp"
