# frozen_string_literal: true
#
# The interpreter's gems without RubyGems: their folders as the gem home
# lists them, and the require that reaches them when the load path has not.

require_relative 'test_helper'
require 'fileutils'

class GemFoldersTest < Minitest::Test
  def setup
    @prefix = Dir.mktmpdir('gem-folders')
    @home = File.join(@prefix, 'gems', '9.9.0')
    specs = %w[foo-1.9 foo-1.10 bar-2.0.0-x86-mingw32 net-fake-0.4.1 pre-1.0.0.pre pre-0.9]
    FileUtils.mkdir_p(File.join(@home, 'specifications', 'default'))
    specs.each { |full| File.write(File.join(@home, 'specifications', "#{full}.gemspec"), '') }
    File.write(File.join(@home, 'specifications', 'README'), '')
    File.write(File.join(@home, 'specifications', 'default', 'json-2.0.gemspec'), '')
    FileUtils.mkdir_p(File.join(@home, 'extensions', 'x86_64-linux', '9.9.0', 'foo-1.10'))
    FileUtils.mkdir_p(File.join(@home, 'extensions', 'x86_64-linux', '9.9.0', 'foo-1.9'))
    @saved = RbConfig::CONFIG.slice('rubylibprefix', 'ruby_version')
    RbConfig::CONFIG.update('rubylibprefix' => @prefix, 'ruby_version' => '9.9.0')
  end

  def teardown
    RbConfig::CONFIG.update(@saved)
    FileUtils.rm_rf(@prefix)
  end

  def test_the_newest_version_of_each_gem_with_its_extensions
    lib = ->(full) { File.join(@home, 'gems', full, 'lib') }
    assert_equal({
      'foo' => [File.join(@home, 'extensions', 'x86_64-linux', '9.9.0', 'foo-1.10'), lib.('foo-1.10')],
      'bar' => [lib.('bar-2.0.0-x86-mingw32')],
      'net-fake' => [lib.('net-fake-0.4.1')],
      'pre' => [lib.('pre-1.0.0.pre')],
    }, ModuleRuby.value('gem_folders').())
  end

  def test_no_gem_home_no_gems
    RbConfig::CONFIG['rubylibprefix'] = File.join(@prefix, 'nowhere')
    assert_equal({}, ModuleRuby.value('gem_folders').())
  end
end

# In a process of its own: the require stays prepended to Kernel.
class GemRequireTest < Minitest::Test
  FILES = {
    'solo-0.1/lib/solo.rb' => 'solo',
    # A gem that holds net/fake too, listed first: the gem named after the
    # feature comes first.
    'aaa-1.0/lib/net/fake.rb' => 'aaa',
    'net-fake-0.4/lib/net/fake.rb' => 'net-fake',
    'big-3.1/lib/big/util.rb' => 'big',
    'other-1.0/lib/hidden_feature.rb' => 'other',
  }.freeze

  def test_a_gem_is_put_on_the_load_path_when_the_load_path_has_no_such_file
    Dir.mktmpdir('gem-require') do |dir|
      FILES.each do |name, gem|
        FileUtils.mkdir_p(File.dirname(File.join(dir, name)))
        File.write(File.join(dir, name), "($loaded ||= []) << '#{gem}'\n")
      end
      out, err, status = ModuleRuby.run(<<~'RUBY', dir)
        dir = ARGV[0]
        asked = 0
        folders = %w[solo-0.1 aaa-1.0 net-fake-0.4 big-3.1 other-1.0].to_h do |full|
          [full[/\A(.+)-[\d.]+\z/, 1], [File.join(dir, full, 'lib')]]
        end
        embedded('gem_require').(-> { asked += 1; folders })
        results = %w[solo net/fake big/util hidden_feature].map { |name| require name }
        missing = begin
          require 'no_such_feature'
        rescue LoadError => e
          e.path
        end
        relative = begin
          require './solo'
        rescue LoadError
          :raised
        end
        p [results, require('solo'), missing, relative, asked, $loaded]
      RUBY
      assert status.success?, err
      assert_equal '[[true, true, true, true], false, "no_such_feature", :raised, 1, ' \
                   '["solo", "net-fake", "big", "other"]]', out.strip
    end
  end
end
