# frozen_string_literal: true
#
# The kit's plugin calls under plain ruby, over a stand-in for the module's
# side: what is sent, how replies are read, the guard and the options.
#
#   ruby -I kit tests/kit/saori_test.rb

require 'minitest/autorun'
require 'shiori_kit'

# The module's side of the calls: every library is the same plugin, which
# answers the version probe and then, for each request, the next of
# `replies` (nil: no reply block).
class FakeCalls
  attr_reader :requests, :opened, :closed
  attr_accessor :replies

  def initialize
    @requests = []
    @opened = []
    @closed = []
    @replies = []
  end

  # One id per file, as the system loads a library once.
  def open(path, utf8)
    @opened << [path, utf8]
    return 'not found' if File.basename(path) == 'missing.dll'

    (@ids ||= {})[File.expand_path(path.tr('\\', '/'))] ||= @ids.size + 1
  end

  def request(_id, text)
    @requests << text
    return "SAORI/1.0 200 OK\r\n\r\n".b if text.start_with?('GET Version')

    @replies.shift
  end

  def close(id) = @closed << id
  def failure = 'its request answered no reply block'
end

class SaoriGhost
  include ShioriKit::Ghost
  NAME = 'Emily'
  saori 'saori/utf8.dll', charset: 'UTF-8'
  saori 'saori\\outside.dll', external: true

  def on_call(req) = saori(req.references[0]).result('x')
  external def on_external_call(req) = on_call(req)
end

class SaoriTest < Minitest::Test
  def setup
    @calls = FakeCalls.new
    ShioriKit::Saori.calls = @calls
    @ghost = SaoriGhost.new
    @ghost.load('/ghost/')
  end

  # As the module does when the session ends: every plugin unloaded.
  def teardown
    ShioriKit::Saori.calls = @calls
    ShioriKit::Saori.loaded.each(&:unload)
    ShioriKit::Saori.calls = nil
  end

  def reply_to(bytes, path = 'saori/a.dll')
    @calls.replies = [bytes.b]
    @ghost.saori(path).call('x')
  end

  # Reply bytes and what the ghost reads of them.
  READ = [
    ["SAORI/1.0 200 OK\r\nResult: 1\r\nValue0: a\r\nValue2: c\r\n\r\n", 200, '1', ['a', nil, 'c']],
    ["SAORI/1.0 200 OK\r\nResult: one\ntwo\r\n\r\n", 200, "one\ntwo", []],
    ["SAORI/1.0 200 OK\nResult: lf\nValue0: a\n\n", 200, 'lf', ['a']],
    ["SAORI/1.0 204 No Content\r\n\r\n", 204, nil, []],
    ["SAORI/1.0 200 OK\r\nResult: end", 200, 'end', []],
    ["SAORI/1.0 200 OK\r\nResult: nul\r\n\r\n\0", 200, 'nul', []],
    ["SAORI/1.0 200 OK\r\nresult: lower\r\nvalue0: v\r\n\r\n", 200, 'lower', ['v']],
    ["SAORI/1.0 200 OK\r\nno colon here\r\nResult: kept\r\n\r\n", 200, 'kept', []],
    ["SAORI/1.0 200 OK\r\nResult: first\r\nResult: second\r\n\r\n", 200, 'first', []],
    ["SAORI/1.0 200 OK\r\nResult: a\x01b\r\n\r\n", 200, "a\x01b", []],
    ["SAORI/1.0 500\r\nResult: \x83\x47\x83\x89\x81\x5B\r\n\r\n", 500, 'エラー', []],
    ["SAORI/1.0 200 OK\r\nCharset: UTF-8\r\nResult: \xE8\xA1\xA8\r\n\r\n", 200, '表', []],
    ["SAORI/1.0 200 OK\r\nResult: \x95\x5C\x83\x5C\r\n\r\n", 200, '表ソ', []],
    ["SAORI/1.0 200 OK\r\nCharset: nonsense\r\nResult: \x95\x5C\r\n\r\n", 200, '表', []],
    ["SAORI/1.0 200 OK\r\nResult: \xFF\xFE\r\n\r\n", 200, '??', []],
    ["SAORI/1.0 200 OK\r\nCharset: UTF-8\r\nResult: \xFF\r\n\r\n", 200, "\uFFFD", []],
  ].freeze

  def test_replies_are_read_as_plugins_write_them
    READ.each do |bytes, status, result, values|
      reply = reply_to(bytes)
      assert_equal [status, result, values], [reply.status, reply.result, reply.values], bytes.inspect
      assert_equal Encoding::UTF_8, reply.result.encoding if result
    end
  end

  # What comes back is in the encoding of the ghost that called, whichever
  # charset the plugin wrote it in.
  def test_results_come_in_the_calling_ghosts_encoding
    sjis_ghost = Class.new(SaoriGhost) { const_set(:ENCODING, 'Windows-31J') }.new
    sjis_ghost.load('/ghost/')
    sjis = "SAORI/1.0 200 OK\r\nCharset: Shift_JIS\r\nResult: \x95\x5C\r\n\r\n"
    utf8 = "SAORI/1.0 200 OK\r\nCharset: UTF-8\r\nResult: \xE8\xA1\xA8\r\n\r\n"
    [[sjis_ghost, Encoding::Windows_31J], [@ghost, Encoding::UTF_8]].each do |ghost, encoding|
      [sjis, utf8].each do |bytes|
        @calls.replies = [bytes.b]
        result = ghost.saori('saori/a.dll').result
        assert_equal ['表'.encode(encoding), encoding], [result, result.encoding], "#{encoding} from #{bytes.inspect}"
      end
    end
  end

  def test_replies_that_do_not_read_raise_naming_the_plugin
    { '' => 'answered an empty reply', "\0" => 'answered an empty reply',
      "HTTP/1.1 200 OK\r\n\r\n" => 'answered an unreadable reply: "HTTP/1.1 200 OK"',
      nil => 'its request answered no reply block' }.each do |bytes, why|
      @calls.replies = [bytes&.b]
      error = assert_raises(ShioriKit::SaoriError) { @ghost.saori('saori/a.dll').call }
      assert_equal "SAORI saori/a.dll: #{why}", error.message
      assert_equal 'saori/a.dll', error.path
    end
  end

  def test_a_request_carries_the_arguments_in_the_plugins_charset
    @calls.replies = ["SAORI/1.0 204 No Content\r\n\r\n"] * 2
    @ghost.saori('saori/a.dll').call('表', 12, nil, "a\r\nb", '😀')
    @ghost.saori('saori/utf8.dll').call('表')
    sjis, utf8 = @calls.requests.reject { |text| text.start_with?('GET') }
    assert_equal "EXECUTE SAORI/1.0\r\nCharset: Shift_JIS\r\nSender: Emily\r\nSecurityLevel: Local\r\n" \
                 "Argument0: \x95\x5C\r\nArgument1: 12\r\nArgument2: \r\nArgument3: a\nb\r\nArgument4: ?\r\n\r\n".b, sjis
    assert_equal "EXECUTE SAORI/1.0\r\nCharset: UTF-8\r\nSender: Emily\r\nSecurityLevel: Local\r\n" \
                 "Argument0: \xE8\xA1\xA8\r\n\r\n".b, utf8
  end

  def test_one_instance_per_library_and_a_version_probe_at_its_first_load
    first = @ghost.saori('saori/a.dll')
    assert_same first, @ghost.saori('saori/a.dll')
    assert_same first, @ghost.saori('saori/./a.dll')
    assert_equal [['/ghost/saori/a.dll'.b, true]], @calls.opened
    assert_equal 1, @calls.requests.count { |text| text.start_with?("GET Version SAORI/1.0\r\n") }
    assert first.unload
    assert_equal [1], @calls.closed
    refute first.loaded?
    refute_same first, @ghost.saori('saori/a.dll')
  end

  def test_a_missing_library_raises
    error = assert_raises(ShioriKit::SaoriError) { @ghost.saori('saori/missing.dll') }
    assert_equal 'SAORI saori/missing.dll: not found', error.message
  end

  def test_external_requests_reach_only_plugins_marked_external
    @calls.replies = ["SAORI/1.0 200 OK\r\nResult: yes\r\n\r\n"] * 2
    external = get_request('OnExternalCall', 'saori/outside.dll', 'external')
    assert_includes @ghost.request(external).b, 'Value: yes'
    assert_includes @calls.requests.last, "SecurityLevel: External\r\n"
    refused = get_request('OnExternalCall', 'saori/a.dll', 'external')
    reply = nil
    _, console = capture_io { reply = @ghost.request(refused).b }
    assert_match(/\ASHIORI\/3.0 500 /, reply)
    assert_match(/ShioriKit::SaoriError: SAORI saori\/a.dll: refused: the request being answered came from outside/, reply)
    assert_match(/refused: the request being answered came from outside the machine/, console)
    # Once the external request is answered, every plugin may be called again.
    assert_includes @ghost.request(get_request('OnCall', 'saori/a.dll', 'local')).b, 'Value: yes'
    @calls.replies = ["SAORI/1.0 200 OK\r\nResult: after\r\n\r\n"]
    assert_equal 'after', @ghost.saori('saori/a.dll').result
  end

  def test_options_name_their_plugin_however_the_ghost_writes_its_path
    assert_equal 'UTF-8', @ghost.saori('./saori/utf8.dll').charset
    assert @ghost.saori('saori//outside.dll').external?
    assert_same @ghost.saori('saori/outside.dll'), @ghost.saori('saori\\outside.dll')
    refute @ghost.saori('saori/a.dll').external?
    assert_raises(ArgumentError) { Class.new { include ShioriKit::Ghost; saori 'x.dll', charset: 'nonsense' } }
  end

  def test_outside_the_module_and_off_its_thread_nothing_is_called
    ShioriKit::Saori.calls = nil
    error = assert_raises(ShioriKit::SaoriError) { @ghost.saori('saori/a.dll') }
    assert_equal 'SAORI saori/a.dll: plugins can be called only inside the module', error.message
    ShioriKit::Saori.calls = @calls
    error = Thread.new { @ghost.saori('saori/a.dll') rescue $! }.value
    assert_match(/called from a thread of the ghost's own/, error.message)
    assert_empty @calls.opened
  end

  private

  def get_request(id, plugin, level)
    "GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: #{id}\r\nSecurityLevel: #{level}\r\nReference0: #{plugin}\r\n\r\n".b
  end
end
