# frozen_string_literal: true
#
# The kit as the module offers it: `require` evaluates the sources it is
# given once per session, and hands the plugin calls to the kit.

require_relative 'test_helper'

class SaoriCallsTest < Minitest::Test
  def test_each_call_goes_to_its_proc_with_its_arguments
    calls = ModuleRuby.value('saori_calls').(
      ->(path, utf8) { [:open, path, utf8] }, ->(id, text) { [:request, id, text] },
      ->(id) { [:close, id] }, -> { :failure }
    )
    assert calls.frozen?
    assert_equal [:open, 'a.dll', true], calls.open('a.dll', true)
    assert_equal [:request, 3, 'text'], calls.request(3, 'text')
    assert_equal [:close, 3], calls.close(3)
    assert_equal :failure, calls.failure
  end
end

# In a process of its own: the loader stays prepended to Kernel.
class KitLoaderTest < Minitest::Test
  def test_the_kits_files_are_evaluated_once_a_session_from_the_given_sources
    # The plugin calls are asked for when the plugin file is required, not before.
    out, err, status = ModuleRuby.run(<<~'RUBY')
      $evaluated = []
      kit = "$evaluated << [:kit, __FILE__, __ENCODING__]\nmodule ShioriKit; class Ghost; end; end\n".b
      saori = <<~SAORI.b
        $evaluated << [:saori, __FILE__]
        module ShioriKit
          module Saori
            class << self
              attr_accessor :calls
            end
          end
        end
      SAORI
      calls = Object.new
      asked = 0
      answer = embedded('kit_loader').(kit, saori, -> { asked += 1; calls })
      results = [require('shiori_kit'), require('shiori_kit.rb'), asked, require('shiori_kit/saori'),
                 ShioriKit::Saori.calls.equal?(calls), asked, require('set')]
      # The next session has forgotten the kit: it is evaluated again.
      Object.send(:remove_const, :ShioriKit)
      results << require('shiori_kit')
      missing = begin
        require 'shiori_kit/no_such_part'
      rescue LoadError
        :raised
      end
      p [answer, results, missing, $evaluated]
    RUBY
    assert status.success?, err
    assert_equal '[nil, [true, false, 0, true, true, 1, true, true], :raised, ' \
                 '[[:kit, "shiori_kit.rb", #<Encoding:UTF-8>], [:saori, "shiori_kit/saori.rb"], ' \
                 "[:kit, \"shiori_kit.rb\", #<Encoding:UTF-8>]]]\n", out
  end
end
