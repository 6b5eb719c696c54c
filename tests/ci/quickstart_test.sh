#!/usr/bin/env bash
# The README's quick-start commands must run as written on a fresh clone: every script they name
# is in the repository with its executable bit (a clone takes the mode from git, not from this
# working tree), and it starts with an interpreter line.
set -euo pipefail
cd "$1"
mapfile -t commands < <(.ci/run --list)
[ "${#commands[@]}" -ge 2 ] || { echo "expected two quick-start commands, got ${#commands[@]}"; exit 1; }
failed=0
checked=0
for command in "${commands[@]}"; do
  for word in $command; do
    case "$word" in
      */*) ;;
      *) continue ;;
    esac
    if [ ! -f "$word" ]; then
      echo "$command: $word is not in the repository"; failed=1; continue
    fi
    checked=$((checked + 1))
    if git rev-parse --git-dir >/dev/null 2>&1; then
      mode=$(git ls-files -s -- "$word" | awk '{print $1}')
      if [ "$mode" != 100755 ]; then
        echo "$command: $word has mode ${mode:-untracked} in git, not 100755"; failed=1
      fi
    fi
    if [ ! -x "$word" ]; then
      echo "$command: $word is not executable here"; failed=1
    fi
    if ! head -n 1 "$word" | grep -q '^#!'; then
      echo "$command: $word has no interpreter line"; failed=1
    fi
  done
done
[ "$checked" -ge 2 ] || { echo "no scripts found in the quick-start commands"; exit 1; }
exit "$failed"
