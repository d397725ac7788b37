# Which paths are a ghost's, given its base directory and the
# interpreter's own library entries: a lambda that answers for a path.  A
# path is the ghost's when it lies under its directory (as given, expanded,
# or with links resolved) and not deeper under one of the interpreter's
# library folders (its load path as it started, and the folders of its
# gems: its own gem folder, and RubyGems' once that runs).  An interpreter
# carried in the ghost's folder thus keeps its library.  Paths are compared
# as UTF-8 bytes where they convert: on Windows the interpreter records
# required files in its own encoding, while the directory comes in the ANSI
# code page's.  The spellings of the interpreter's folders are found once
# and kept: finding a path's links stats each of its folders, which under
# Wine costs more than the rest of a reload.
spelled = {}
->(dir, library) {
  bytes = ->(path) { path = path.to_s; (path.encode(Encoding::UTF_8) rescue path).b }
  folder = ->(path) { path = bytes.(path); path.end_with?('/') ? path : path + '/' }
  spellings = ->(d) { [File.expand_path(d), (File.realpath(d) rescue nil)].compact.map(&folder) }
  roots = ([bytes.(dir)] + spellings.(dir)).uniq
  gems = (::Gem.path if defined?(::Gem) && ::Gem.respond_to?(:path)) rescue nil
  # The gems found without RubyGems come from the interpreter's own gem
  # folder, which rbconfig (loaded to find them) names.
  own = (File.join(RbConfig::CONFIG['rubylibprefix'], 'gems', RbConfig::CONFIG['ruby_version']) if defined?(::RbConfig))
  interpreters = (library.to_a + Array(gems) + Array(own)).flat_map do |d|
    spelled[d] ||= (spellings.(d) rescue [])
  end.uniq
  deepest = ->(path, folders) { folders.select { |f| path.start_with?(f) }.map(&:size).max }
  ->(path) {
    next false if path.nil?
    s = folder.(path)
    ghost = deepest.(s, roots)
    lib = ghost && deepest.(s, interpreters)
    !ghost.nil? && (lib.nil? || lib < ghost)
  }
}
