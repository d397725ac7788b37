# The gems' folders: {name => [folder...]} of the newest version of each.
-> {
  require 'rbconfig'
  home = File.join(RbConfig::CONFIG['rubylibprefix'], 'gems', RbConfig::CONFIG['ruby_version'])
  children = ->(*dir) { Dir.children(File.join(home, *dir)).sort rescue [] }
  order = ->(version) { version.split('.').map { |s| s.match?(/\A\d+\z/) ? [1, s.to_i] : [0, s] } }
  newest = {}
  children.('specifications').each do |file|
    full = file.delete_suffix('.gemspec')
    next if full == file || !(m = full.match(/\A(.+)-(\d[0-9A-Za-z.]*)(?:-[^-].*)?\z/))
    known = newest[m[1]]
    newest[m[1]] = [order.(m[2]), full] if known.nil? || (order.(m[2]) <=> known[0]) > 0
  end
  built = children.('extensions').flat_map do |platform|
    children.('extensions', platform).map { |abi| File.join('extensions', platform, abi) }
  end.to_h { |dir| [dir, children.(dir)] }
  newest.transform_values do |_, full|
    built.select { |_, names| names.include?(full) }.map { |dir, _| File.join(home, dir, full) } <<
      File.join(home, 'gems', full, 'lib')
  end
}
