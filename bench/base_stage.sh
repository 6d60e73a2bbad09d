#!/bin/sh
# The release stage of an earlier commit, for make bench's side-by-side
# comparison of request costs:
#   bench/base_stage.sh <commit> <folder> <jobs>
# Builds <folder>/stage from the commit's own tree (git archive, so no
# worktree is registered) unless that commit's is already there, and prints
# the stage's path; prints nothing, and why on stderr, when git or the commit
# is not at hand or the build fails.
commit=$1 folder=$2 jobs=${3:-3}
stage=$folder/stage
if [ -x "$stage/bin/PlandoruService" ] && [ "$(cat "$folder/commit" 2>/dev/null)" = "$commit" ]; then
  echo "$stage"
  exit 0
fi
if ! command -v git >/dev/null 2>&1 || ! git cat-file -e "$commit^{commit}" 2>/dev/null; then
  echo "bench: the comparison with $commit is skipped: git or that commit is not at hand" >&2
  exit 0
fi
echo "bench: building $commit (Release) in $folder for the comparison" >&2
rm -rf "$folder/src" "$folder/stage" "$folder/commit" && mkdir -p "$folder/src" &&
  git archive "$commit" | tar -x -C "$folder/src" &&
  cmake -S "$folder/src" -B "$folder/build" -DCMAKE_BUILD_TYPE=Release -DPLANDORU_TESTS=OFF >/dev/null &&
  cmake --build "$folder/build" --target installation -j "$jobs" >"$folder/build.log" 2>&1 &&
  cmake --install "$folder/build" --prefix "$stage" >/dev/null &&
  echo "$commit" >"$folder/commit" ||
  { echo "bench: the comparison with $commit is skipped: its build failed (see $folder/build.log)" >&2; exit 0; }
echo "$stage"
