# frozen_string_literal: true
#
# The ghost kit under plain ruby: requests as the module hands them over
# (ASCII-8BIT Strings), replies as bytes.
#
#   ruby -I kit tests/kit/kit_test.rb

require 'minitest/autorun'
require 'stringio'
require 'tmpdir'
require 'shiori_kit'

# Sends a request written with LF line ends as a host sends it.
def request_text(first_line, *headers)
  ([first_line] + headers).join("\r\n").b + "\r\n\r\n"
end

def get3(id, *headers, charset: 'UTF-8')
  request_text('GET SHIORI/3.0', "Charset: #{charset}", "ID: #{id}", *headers)
end

# The console: what the kit warns goes to $stderr, the module's console.
def console
  saved = $stderr
  $stderr = StringIO.new(+'')
  yield
  $stderr.string
ensure
  $stderr = saved
end

class Sample
  include ShioriKit::Ghost
  NAME = 'Emily'
  CRAFTMAN = 'someone'
  VERSION = '1.0'

  def on_boot(_req) = '\0\s[0]Hello.\e'
  def on_close(_req) = '\0Bye.\-'
  def on_mouse_double_click(req) = "\\0#{req.references[3]}\\e"
  def on_second_change(_req) = nil
  def on_kana(_req) = "\\0\u2460\uFF5E\u3042\u{1F600}\\e"
  def on_bytes(_req) = "\xE3\x81\x82".b
  def on_echo(req) = req['Reference0']
  def on_full(_req) = ShioriKit::Response.new(312, value: 'x', Marker: "m\r\nX")
  def on_count = 'no argument'
  def on_number(_req) = 42
  def on_broken(_req) = raise(ArgumentError, 'a bug of the ghost')
  external def on_sstp_thing(_req) = '\0ok\e'
end

class RequestTest < Minitest::Test
  def test_fields_of_a_3x_request
    req = ShioriKit::Request.parse(request_text('NOTIFY SHIORI/3.0', 'Charset: Shift_JIS', 'Sender: host',
                                                'SecurityLevel: External', 'ID: OnMouseDoubleClick',
                                                'Reference0: 10', 'Reference3: ', "Reference1: \x82\xA0".b))
    assert_equal ['NOTIFY', '3.0', 'OnMouseDoubleClick'], [req.method, req.version, req.id]
    assert req.notify?
    assert_equal Encoding::Windows_31J, req.charset
    assert_equal ['10', "\u3042".encode('Windows-31J'), nil, ''], req.references
    assert_equal Encoding::Windows_31J, req.references[1].encoding
    assert_equal 'host', req.sender
    assert_equal 'external', req.security_level
    assert req.external?
  end

  def test_values_follow_encoding_default_internal_when_set
    saved = Encoding.default_internal
    Encoding.default_internal = Encoding::UTF_8
    req = ShioriKit::Request.parse(request_text('GET SHIORI/3.0', 'Charset: Shift_JIS', 'ID: OnBoot',
                                                "Reference0: \x87\x40\xFF".b))
    assert_equal "\u2460?", req.references[0]
  ensure
    Encoding.default_internal = saved
  end

  def test_defaults_charset_shift_jis_and_security_local
    req = ShioriKit::Request.parse(request_text('GET SHIORI/3.0', 'ID: OnBoot'))
    assert_equal Encoding::Windows_31J, req.charset
    assert_equal 'local', req.security_level
    assert_equal [], req.references
  end

  def test_unreadable_requests_raise_bad_request
    {
      'no ID' => request_text('GET SHIORI/3.0', 'Charset: UTF-8'),
      'malformed header line' => request_text('GET SHIORI/3.0', 'ID: OnBoot', 'no colon here'),
      'unknown Charset' => get3('OnBoot', charset: 'x-nothing'),
      'unreadable request line' => 'hello',
      'unknown request GET Sentence for SHIORI/3.0' => request_text('GET Sentence SHIORI/3.0', 'ID: x'),
      'unknown request GET Word for SHIORI/2.0' => request_text('GET Word SHIORI/2.0', 'ID: x'),
      'unknown request GET for SHIORI/9.9' => request_text('GET SHIORI/9.9', 'ID: x'),
      'unknown request POST for SHIORI/3.0' => request_text('POST SHIORI/3.0', 'ID: x'),
    }.each do |why, text|
      error = assert_raises(ShioriKit::BadRequest, why) { ShioriKit::Request.parse(text) }
      assert_includes error.message, why
    end
  end
end

class DispatchTest < Minitest::Test
  def setup
    @dir = Dir.mktmpdir
    @ghost = Sample.new
    assert_equal true, @ghost.load("#{@dir}/")
  end

  def teardown
    FileUtils.remove_entry(@dir)
  end

  def reply(text) = @ghost.request(text)

  # A 3.x reply of the sample, which names itself in Sender.
  def reply3(status, value = nil, charset: 'UTF-8', extra: '')
    "SHIORI/3.0 #{status}\r\nCharset: #{charset}\r\nSender: Emily\r\n#{extra}" \
      "#{value ? "Value: #{value}\r\n" : ''}\r\n".b
  end

  def test_handler_names_follow_the_id
    { 'OnBoot' => :on_boot, 'OnMouseDoubleClick' => :on_mouse_double_click, 'OnSSTPThing' => :on_sstp_thing,
      'version' => :on_version, 'sakura.recommendsites' => :on_sakura_recommendsites,
      'OnNotifyOSInfo' => :on_notify_os_info }.each do |id, name|
      assert_equal name, ShioriKit::Ghost.handler_name(id), id
    end
  end

  def test_answers_by_what_the_handler_gives
    {
      get3('OnBoot') => reply3('200 OK', '\\0\\s[0]Hello.\\e'),
      get3('OnClose', 'Reference0: user') => reply3('200 OK', '\\0Bye.\\-'),
      get3('OnMouseDoubleClick', 'Reference3: 1') => reply3('200 OK', '\\01\\e'),
      get3('OnSecondChange') => reply3('204 No Content'),
      get3('OnNoSuchEvent') => reply3('204 No Content'),
      get3('OnFull') => reply3('312 Advice', 'x', extra: "Marker: mX\r\n"),
      get3('OnCount') => reply3('200 OK', 'no argument'),
      get3('version') => reply3('200 OK', '1.0'),
      get3('craftman') => reply3('200 OK', 'someone'),
      get3('name') => reply3('200 OK', 'Emily'),
      # The hooks are no events.
      get3('load') => reply3('204 No Content'),
      # A NOTIFY only informs.
      request_text('NOTIFY SHIORI/3.0', 'Charset: UTF-8', 'ID: OnBoot') => reply3('204 No Content'),
    }.each do |text, expected|
      assert_equal expected.b, reply(text), text
    end
  end

  def test_replies_are_in_the_requests_charset_and_never_raise
    assert_equal reply3('200 OK', "\\0\x87\x40\x81\x60\x82\xA0?\\e".b, charset: 'Shift_JIS'),
                 reply(get3('OnKana', charset: 'Shift_JIS'))
    assert_equal "\\0\u2460\uFF5E\u3042\u{1F600}\\e".b, reply(get3('OnKana'))[/Value: (.*)\r\n/, 1]
    assert_equal "\\0????\\e".b, reply(get3('OnKana', charset: 'ISO-8859-1'))[/Value: (.*)\r\n/, 1]
    # Bytes that are valid UTF-8 are read as UTF-8.
    assert_equal "\x82\xA0".b, reply(get3('OnBytes', charset: 'Shift_JIS'))[/Value: (.*)\r\n/, 1]
    echoed = reply(get3('OnEcho', "Reference0: \x82\xA0\x82\xA2".b, charset: 'Shift_JIS'))
    assert_equal "\x82\xA0\x82\xA2".b, echoed[/Value: (.*)\r\n/, 1]
  end

  def test_external_requests_reach_only_external_handlers
    external = 'SecurityLevel: external'
    assert_equal "\\0ok\\e".b, reply(get3('OnSSTPThing', external))[/Value: (.*)\r\n/, 1]
    assert_equal reply3('204 No Content'), reply(get3('OnBoot', external))
    assert_equal reply3('204 No Content'), reply(get3('version', external))
  end

  def test_2x_requests_answered_in_2x_form
    {
      request_text('GET Version SHIORI/2.6') =>
        "SHIORI/3.0 200 OK\r\nCharset: Shift_JIS\r\nSender: Emily\r\nID: Emily\r\nCraftman: someone\r\n" \
        "Version: 1.0\r\n\r\n",
      request_text('GET Sentence SHIORI/2.2', 'Event: OnBoot') =>
        "SHIORI/2.2 200 OK\r\nSentence: \\0\\s[0]Hello.\\e\r\n\r\n",
      request_text('GET String SHIORI/2.5', 'ID: OnClose') => "SHIORI/2.5 200 OK\r\nString: \\0Bye.\\-\r\n\r\n",
      request_text('GET Sentence SHIORI/2.2', 'Event: OnNothing') => "SHIORI/2.2 204 No Content\r\n\r\n",
      request_text('NOTIFY OwnerGhostName SHIORI/2.0', 'Ghost: Other') => "SHIORI/2.0 204 No Content\r\n\r\n",
      request_text('GET Word SHIORI/2.0', 'ID: x') => "SHIORI/2.0 400 Bad Request\r\n\r\n",
    }.each do |text, expected|
      assert_equal expected.b, reply(text), text
    end
  end

  def test_bad_input_is_answered_400_and_the_next_request_works
    ['', 'hello', get3('OnBoot', charset: 'x-nothing'), request_text('GET SHIORI/3.0', 'ID: OnBoot', 'oops'),
     request_text('GET SHIORI/3.0', 'Charset: UTF-8')].each do |text|
      answer = reply(text)
      assert_match %r{\ASHIORI/3\.0 400 Bad Request\r\n}, answer, text
      assert answer.end_with?("\r\n\r\n"), text
      assert_equal "SHIORI/3.0 200 OK\r\n".b, reply(get3('OnBoot'))[0, 19]
    end
    assert_includes reply('hello'), 'ErrorDescription: unreadable request line'
  end

  def test_handler_faults_reach_the_module
    assert_raises(ArgumentError) { reply(get3('OnBroken')) }
    error = assert_raises(TypeError) { reply(get3('OnNumber')) }
    assert_includes error.message, 'on_number answered Integer'
  end
end

class HooksTest < Minitest::Test
  def ghost_class(&body)
    Class.new do
      include ShioriKit::Ghost
      class_eval(&body) if body
    end
  end

  def test_verdicts_without_and_with_hooks
    Dir.mktmpdir do |dir|
      plain = ghost_class.new
      assert_equal [true, true], [plain.load("#{dir}/"), plain.unload]
      declines = ghost_class do
        def on_load(_dir) = false
        def on_unload = false
      end.new
      assert_equal [false, false], [declines.load("#{dir}/"), declines.unload]
      accepts = ghost_class do
        def on_load(dir) = (@seen = dir) && nil
        def on_unload = nil
        attr_reader :seen
      end.new
      assert_equal [true, true], [accepts.load("#{dir}/"), accepts.unload]
      assert_equal "#{dir}/", accepts.seen
    end
  end
end

class SaveDataTest < Minitest::Test
  def setup
    @dir = Dir.mktmpdir
    @file = File.join(@dir, 'save_data.json')
  end

  def teardown
    FileUtils.chmod_R('u+w', @dir)
    FileUtils.remove_entry(@dir)
  end

  def ghost(&body)
    klass = Class.new do
      include ShioriKit::Ghost
      class_eval(&body) if body
    end
    klass.new.tap { |g| g.load("#{@dir}/") }
  end

  def test_kept_from_unload_to_the_next_load_with_one_backup
    first = ghost
    assert_equal({}, first.save_data)
    first.save_data.merge!('count' => 1, 'name' => "\u3042", 'list' => [1, 2.5, nil, true], 'map' => { 'a' => 'b' })
    assert first.unload
    second = ghost
    assert_equal({ 'count' => 1, 'name' => "\u3042", 'list' => [1, 2.5, nil, true], 'map' => { 'a' => 'b' } },
                 second.save_data)
    second.save_data['count'] = 2
    assert second.save_now
    assert_equal 1, JSON.parse(File.read("#{@file}.bak"))['count']
    assert_equal 2, JSON.parse(File.read(@file))['count']
    assert_equal %w[save_data.json save_data.json.bak], Dir.children(@dir).sort
  end

  def test_a_raising_unload_hook_still_saves
    g = ghost { def on_unload = raise(IOError, 'hook failed') }
    g.save_data['kept'] = true
    assert_raises(IOError) { g.unload }
    assert_equal({ 'kept' => true }, JSON.parse(File.read(@file)))
  end

  def test_an_unreadable_save_file_falls_back_to_its_backup
    File.write("#{@file}.bak", '{"from": "backup"}')
    { '{"broken' => { 'from' => 'backup' }, '[1, 2]' => { 'from' => 'backup' } }.each do |text, expected|
      File.write(@file, text)
      said = console { assert_equal expected, ghost.save_data }
      assert_includes said, 'save_data.json:'
      assert_includes said, 'using its backup'
    end
    File.write("#{@file}.bak", 'also broken')
    said = console { assert_equal({}, ghost.save_data) }
    assert_includes said, 'save_data.json.bak:'
    assert_includes said, 'starting empty'
  end

  def test_what_cannot_be_written_leaves_the_previous_files_untouched
    File.write(@file, '{"old": 1}')
    File.write("#{@file}.bak", '{"older": 0}')
    faults = {
      'No space left on device' => ->(&test) { File.stub_write_failure(Errno::ENOSPC, &test) },
      'Permission denied' => ->(&test) { File.stub_write_failure(Errno::EACCES, &test) },
    }
    faults.each do |why, fault|
      g = ghost
      g.save_data['new'] = 2
      said = console { fault.call { assert_equal false, g.save_now } }
      assert_includes said, why
      assert_includes said, 'the previous files are untouched'
      assert_equal '{"old": 1}', File.read(@file)
      assert_equal '{"older": 0}', File.read("#{@file}.bak")
      assert_equal %w[save_data.json save_data.json.bak], Dir.children(@dir).sort
    end
    g = ghost
    g.save_data['when'] = Time.now
    said = console { assert_equal false, g.save_now }
    assert_includes said, 'save_data["when"] holds Time, not a plain value'
    assert_equal '{"old": 1}', File.read(@file)
  end
end

# A write that fails as a full disk or a read-only folder makes it fail:
# the temporary file is made, and its write raises.
class File
  def self.stub_write_failure(error)
    singleton_class.alias_method(:unstubbed_open, :open)
    define_singleton_method(:open) do |path, *args, **opts, &block|
      return unstubbed_open(path, *args, **opts, &block) unless path.to_s.end_with?('.tmp')

      unstubbed_open(path, *args, **opts) { |f| f.write('partial') }
      raise error
    end
    yield
  ensure
    singleton_class.alias_method(:open, :unstubbed_open)
  end
end
