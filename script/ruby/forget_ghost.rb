# Removes what a ghost defined at the top level, given which paths are its
# own (ghost_paths.rb) and the top level as its session began (nil when
# unknown).  Whatever its own files defined goes, by the paths the
# interpreter recorded; and whatever appeared during the session goes too
# unless a library file defined it: what eval, define_method or alias made,
# and modules of the ghost's own mixed into Object or the top-level object
# are emptied, since a module cannot be taken out of the ancestors again.
# Then its entries of $LOADED_FEATURES and of the load path, where the next
# session's entries (`entries`, nil for none) go in front of the rest but
# for those already there.  Answers the classes and modules it removed.
->(inside, before, entries = nil) {
  library_file = ->(path) { path && !inside.(path) && File.file?(path) }
  before ||= {}
  fresh = ->(key, now) { before[key] ? now - before[key] : [] }
  removed = []
  gone = []
  Object.constants.each do |name|
    where = (Object.const_source_location(name) rescue nil)
    next unless where && !where.empty?
    ghosts = inside.(where[0]) || (fresh.(:constants, [name]).any? && !library_file.(where[0]))
    next unless ghosts
    value = (Object.const_get(name) rescue nil)
    gone << value if value.is_a?(Module)
    Object.send(:remove_const, name)
    removed << name
  end
  own = Object.private_instance_methods(false) + Object.public_instance_methods(false) +
        Object.protected_instance_methods(false)
  new_methods = fresh.(:methods, own)
  own.each do |name|
    where = Object.instance_method(name).source_location
    ghosts = (where && inside.(where[0])) || (new_methods.include?(name) && !library_file.(where&.first))
    Object.send(:remove_method, name) if ghosts
  end
  main = TOPLEVEL_BINDING.receiver
  singles = main.singleton_methods(false)
  new_singles = fresh.(:main_methods, singles)
  singles.each do |name|
    where = main.method(name).source_location
    ghosts = (where && inside.(where[0])) || (new_singles.include?(name) && !library_file.(where&.first))
    main.singleton_class.send(:remove_method, name) if ghosts
  end
  mixed = fresh.(:ancestors, Object.ancestors) +
          fresh.(:main_ancestors, main.singleton_class.ancestors - [main.singleton_class])
  mixed.each do |mod|
    name = mod.name
    next unless name.nil? || removed.include?(name.split('::').first.to_sym)
    (mod.private_instance_methods(false) + mod.public_instance_methods(false) +
     mod.protected_instance_methods(false)).each { |m| mod.send(:remove_method, m) rescue nil }
    mod.constants(false).each { |c| mod.send(:remove_const, c) rescue nil }
  end
  # Each list is changed only when that changes it: after any change of
  # $LOADED_FEATURES, Ruby 3.1 looks at every loaded file again at the next
  # require, and after any change of the load path every Ruby resolves the
  # links of each of its entries again, which under Wine is most of a
  # reload.  A ghost loaded again finds its load path as it left it.
  $LOADED_FEATURES.reject! { |path| inside.(path) } if $LOADED_FEATURES.any? { |path| inside.(path) }
  kept = $LOAD_PATH.reject { |path| inside.(path) }
  wanted = Array(entries).reject { |entry| kept.include?(entry) } + kept
  $LOAD_PATH.replace(wanted) unless wanted == $LOAD_PATH
  gone
}
