# frozen_string_literal: true
#
# Every file of script/ruby/ is Ruby that the interpreter reads without a
# warning.

require_relative 'test_helper'

class ModuleRubyFilesTest < Minitest::Test
  FILES = Dir.glob(File.join(ModuleRuby::DIR, '*.rb')).sort

  def test_every_file_parses_without_warnings
    refute_empty FILES
    FILES.each do |file|
      out, err, status = Open3.capture3(RbConfig.ruby, '-wc', file)
      assert status.success?, "#{file}: #{err}"
      assert_equal "Syntax OK\n", out, file
      assert_empty err, file
    end
  end
end
