# The start puts the entries of RUBYLIB from the host's environment on the
# load path, right after the entries pushed before it (`ours` of them),
# whatever the start's arguments say.  A host's setting for its own Ruby
# must not change a ghost's code, so they come off again, as RUBYOPT is
# not honoured either.  The environment itself stays the host's.
->(ours) {
  parts = ENV.fetch('RUBYLIB', '').split(File::PATH_SEPARATOR).reject(&:empty?).map(&:b)
  $LOAD_PATH.slice!(ours, parts.size) if !parts.empty? && $LOAD_PATH[ours, parts.size].map(&:b) == parts
  nil
}
