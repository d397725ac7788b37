# What the interpreter builds (scripts/linux-ruby.sh, scripts/windows-ruby.sh)
# share: the test of a finished tree, a work folder removed at exit, steps
# that keep their output in a log, and the move of the tree into the cache.
# The sourcing script sets builder (its name in what it says), version,
# tree and cache_root.

# Whether the tree in $1 is finished: its stamp (written last) names
# $version and each file named after it is there and not empty.
tree_complete() {
  local root=$1 f; shift
  [ "$(cat "$root/.shiori-ruby-version" 2>/dev/null)" = "$version" ] || return 1
  for f in "$@"; do
    [ -s "$root/$f" ] || return 1
  done
}

# Makes the work folder $work, removed at exit, and the step log $log.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/shiori-ruby.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  log=$work/step.log
}

# Runs one step with its output in the log; on failure says which step
# failed and the log's last line, and stops.
step() {
  local name=$1; shift
  echo "$builder: $name" >&2
  if ! "$@" >"$log" 2>&1; then
    echo "$builder: step '$name' failed: $(grep -v '^\s*$' "$log" | tail -n 1)" >&2
    exit 1
  fi
}

# Moves the installed tree in $1 into place, replacing an incomplete one.
move_tree_into_place() {
  mkdir -p "$cache_root" &&
  rm -rf "$tree" "$tree.new" &&
  mv "$1" "$tree.new" && mv "$tree.new" "$tree"
}
