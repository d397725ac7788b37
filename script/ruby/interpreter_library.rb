# The interpreter's own library as it started: the load path without the
# entries the module put there for the first ghost.  Wherever it sits (in
# the ghost's folder, beside the module, installed), what lies under these
# entries is the interpreter's, never the ghost's.
->(ours) {
  ours = ours.map(&:b)
  $LOAD_PATH.map { |entry| entry.to_s.dup.freeze }.reject { |entry| ours.include?(entry.b) }.freeze
}
