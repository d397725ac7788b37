# Lets the classes and modules a ghost left be collected, given which
# paths are its own and the modules forget_ghost.rb removed.  The interpreter
# caches the method look-ups of calls made from C (the module's calls of
# the instance, a library's call of to_s) in a table of its own, and each
# cached method holds its class and all that the class references, so
# without help every session's classes would stay.  Setting a method's
# visibility to another and back changes nothing else and drops its cached
# look-ups.  That is done for the methods of the removed modules and of the
# modules named under them, and of every anonymous module with a method in
# the ghost's files.
->(inside, gone) {
  methods = ->(m) { m.private_instance_methods(false) + m.protected_instance_methods(false) + m.public_instance_methods(false) }
  # The singleton class is taken as its methods' owner: asking for it by
  # singleton_class would make it one of its own, and show it.
  levels = ->(mod) {
    single = (mod.singleton_methods(false).first unless mod.singleton_class?)
    single ? [mod, mod.method(single).owner] : [mod]
  }
  # Module's own setters: a ghost's class may define a method named public.
  set = %i[public private protected].to_h { |v| [v, Module.instance_method(v)] }
  release = ->(mod) {
    levels.(mod).each do |m|
      { private: m.private_instance_methods(false), protected: m.protected_instance_methods(false),
        public: m.public_instance_methods(false) }.each do |visibility, names|
        other = visibility == :public ? :private : :public
        names.each { |n| (set[other].bind_call(m, n); set[visibility].bind_call(m, n)) rescue nil }
      end
    end
  }
  released = {}.compare_by_identity
  # A module named under a removed one is the ghost's, found below by its
  # name where it is a private constant, which constants does not list.
  prefixes = gone.filter_map { |mod| "#{mod.name}::" if mod.name }
  until gone.empty?
    mod = gone.pop
    next if released[mod]
    released[mod] = true
    begin
      prefix = "#{mod.name}::"
      mod.constants(false).each do |c|
        inner = (mod.const_get(c, false) rescue nil)
        gone << inner if inner.is_a?(Module) && inner.name.to_s.start_with?(prefix)
      end
      release.(mod)
    rescue StandardError
      nil
    end
  end
  ghost_method = ->(m, n) { inside.((m.instance_method(n).source_location rescue nil)&.first) }
  ObjectSpace.each_object(Module) do |mod|
    next if released[mod]
    name = mod.name
    next if name && prefixes.none? { |prefix| name.start_with?(prefix) }
    released[mod] = true
    release.(mod) if name || levels.(mod).any? { |m| methods.(m).any? { |n| ghost_method.(m, n) } }
  rescue StandardError
    nil
  end
  nil
}
