# `require` that tries the gems when nothing on the load path has the name:
# first the gem named after it (nkf for 'nkf', net-imap for 'net/imap',
# bigdecimal for 'bigdecimal/util'), else the first whose folders hold it.
->(folders_of) {
  folders = nil
  holds = ->(dirs, feature) do
    dirs.any? { |dir| ['', '.rb', '.so'].any? { |ext| File.file?(File.join(dir, feature + ext)) } }
  end
  finder = Module.new do
    define_method(:require) do |name|
      super(name)
    rescue LoadError => e
      feature = name.respond_to?(:to_path) ? name.to_path : name
      raise unless feature.is_a?(String) && e.path == feature && !feature.start_with?('/', '.')
      unless folders
        # Asked once; an interpreter without its library (no rbconfig) has
        # none, and the require inside finds the folders empty meanwhile.
        folders = {}
        folders = begin
          folders_of.()
        rescue LoadError
          {}
        end
      end
      parts = feature.split('/')
      dirs = folders[parts.first(2).join('-')] || folders[parts.first]
      dirs = folders.each_value.find { |d| holds.(d, feature) } unless dirs && holds.(dirs, feature)
      missing = dirs.to_a - $LOAD_PATH
      raise if missing.empty?
      $LOAD_PATH.concat(missing)
      super(name)
    end
    private :require
  end
  Kernel.prepend(finder)
  nil
}
