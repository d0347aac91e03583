#!/usr/bin/env bash
# Checks that a new compiled golden case needs nothing but itself.
#
# In a clean clone of this repository's HEAD, in a scratch folder, copies one
# compiled case of tests/golden_murl.cpp under a new name (its function and
# its line in the registry) with copies of its golden files under
# tests/golden/murl/, checks that git sees no other file changed, and runs
# ./test quick in the copy, or the command given after "--". The status is
# the command's: every test, including those that count and name the cases,
# must pass with the new case and no other change.
#
# usage: tests/workflow/tenth_case.sh [-k] [-c CASE] [-n NEW] [-- COMMAND...]
#   -c CASE  the compiled case to copy (default golden_session_resume_empty)
#   -n NEW   the new case's name (default golden_session_resume_twice)
#   -k       keep the scratch folder afterwards (its path is printed)
#   COMMAND  runs in the copy in place of ./test quick, for example
#            -- bash -c 'cmake --preset build && cmake --build build &&
#                        ctest --test-dir build -R "golden|faults|case_files"'
#
# Only committed work is copied: commit first. The JUnit schema kept beside
# this clone (../shared) is linked beside the copy too, when it is there.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(git -C "$here" rev-parse --show-toplevel)"
case_name=golden_session_resume_empty
new_name=golden_session_resume_twice
keep=0
usage="usage: $0 [-k] [-c CASE] [-n NEW] [-- COMMAND...]"
while [ $# -gt 0 ]; do
    case "$1" in
        -c) case_name="${2:?$usage}"; shift 2 ;;
        -n) new_name="${2:?$usage}"; shift 2 ;;
        -k) keep=1; shift ;;
        --) shift; break ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done
command=("$@")
[ ${#command[@]} -gt 0 ] || command=(./test quick)
for name in "$case_name" "$new_name"; do
    if [[ ! "$name" =~ ^golden_[a-z0-9_]+$ ]]; then
        echo "not a golden case name: $name" >&2
        exit 2
    fi
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tenth-case.XXXXXX")"
if [ "$keep" = 1 ]; then
    echo "scratch folder: $scratch" >&2
else
    trap 'rm -rf "$scratch"' EXIT
fi
tree="$scratch/golden"
git clone --quiet "$repo" "$tree"
if [ -d "$repo/../shared" ]; then
    ln -s "$(cd "$repo/../shared" && pwd)" "$scratch/shared"
fi

# The copy: the case's function under the new name, right after the
# original, with its golden-file label renamed; its registry line in name
# order, with the line its function starts on; its golden files copied.
python3 - "$tree" "$case_name" "$new_name" <<'EOF'
import os
import re
import shutil
import sys

tree, case, new = sys.argv[1:]
old_label, new_label = case[len("golden_"):], new[len("golden_"):]
source = os.path.join(tree, "tests", "golden_murl.cpp")
with open(source) as file:
    text = file.read()
if re.search(rf"\b{new}\b", text):
    sys.exit(f"{new} is a case already")
function = re.search(rf"^void {case}\(\) \{{\n.*?^\}}\n", text, re.M | re.S)
if not function:
    sys.exit(f"no compiled case {case} in {source}")
copy = (function.group(0).replace(f"void {case}()", f"void {new}()")
        .replace(f'(result, "{old_label}")', f'(result, "{new_label}")')
        .replace(f'"{old_label} ', f'"{new_label} '))
text = text[:function.end()] + "\n" + copy + text[function.end():]
line = text[:text.index(f"void {new}()")].count("\n") + 1
entries = list(re.finditer(r'^    golden_case\("(\w+)", \d+, registered<\w+>\),\n', text, re.M))
if not entries:
    sys.exit(f"no registry in {source}")
later = [entry for entry in entries if entry.group(1) > new]
at = later[0].start() if later else entries[-1].end()
text = text[:at] + f'    golden_case("{new}", {line}, registered<{new}>),\n' + text[at:]
with open(source, "w") as file:
    file.write(text)

golden = os.path.join(tree, "tests", "golden", "murl")
copied = [name for name in os.listdir(golden) if name.startswith(old_label + ".")]
if not copied:
    sys.exit(f"no golden files of {case} in {golden}")
for name in copied:
    shutil.copy2(os.path.join(golden, name),
                 os.path.join(golden, new_label + name[len(old_label):]))
EOF

# Nothing but the case and its golden files has changed.
changed="$(git -C "$tree" status --porcelain --untracked-files=all | sort)"
label="${new_name#golden_}"
unexpected="$(grep -vE "^( M tests/golden_murl\.cpp|\?\? tests/golden/murl/${label}\.[a-z]+)$" \
    <<<"$changed" || true)"
if [ -n "$unexpected" ]; then
    echo "files changed besides the new case:" >&2
    echo "$unexpected" >&2
    exit 1
fi
echo "added $new_name, a copy of $case_name; changed:" >&2
sed 's/^/  /' <<<"$changed" >&2

cd "$tree"
status=0
"${command[@]}" || status=$?
echo "tenth case: ${command[*]} ended with status $status" >&2
exit "$status"
