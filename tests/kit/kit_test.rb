# frozen_string_literal: true
#
# The ghost kit under plain ruby: requests as the module hands them over
# (ASCII-8BIT Strings), replies as bytes.
#
#   ruby -I kit tests/kit/kit_test.rb

require 'minitest/autorun'
require 'minitest/mock'
require 'stringio'
require 'tmpdir'
require 'shiori_kit'

# Sends a request written with LF line ends as a host sends it.
def request_text(first_line, *headers)
  ([first_line] + headers).map(&:b).join("\r\n") + "\r\n\r\n"
end

def get3(id, *headers, charset: 'UTF-8')
  request_text('GET SHIORI/3.0', "Charset: #{charset}", "ID: #{id}", *headers)
end

# The console: what the kit warns goes to $stderr, the module's console.
def console
  saved = $stderr
  $stderr = StringIO.new(''.b)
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
  def on_full(_req) = ShioriKit::Response.new(312, value: 'x', headers: { 'Marker' => "m\r\nX", 'ID' => 'i' })
  def on_count = 'no argument'
  NUMBER_LINE = __LINE__ + 1
  def on_number(_req) = 42
  def on_list(_req) = [1]
  define_method(:"on_\u9078\u629E\u80A2\u306F\u3044") { |_req| 'yes' }
  BROKEN_LINE = __LINE__ + 1
  def on_broken(_req) = raise(ArgumentError, 'a bug of the ghost')
  external def on_sstp_thing(_req) = '\0ok\e'
end

class RequestTest < Minitest::Test
  def test_fields_of_a_3x_request_are_in_the_ghosts_encoding
    req = ShioriKit::Request.parse(request_text('NOTIFY SHIORI/3.0', 'Charset: Shift_JIS', 'Sender: host',
                                                'SecurityLevel: External', 'ID: OnMouseDoubleClick',
                                                'Reference0: 10', 'Reference3: ', "Reference1: \x82\xA0".b))
    assert_equal ['NOTIFY', '3.0', 'OnMouseDoubleClick'], [req.request_method, req.version, req.id]
    # Object#method stays what it is.
    assert_equal 'OnMouseDoubleClick', req.method(:id).call
    assert req.notify?
    assert_equal Encoding::Windows_31J, req.charset
    assert_equal ['10', "\u3042", nil, ''], req.references
    assert_equal [Encoding::UTF_8] * 3, req.references.compact.map(&:encoding)
    assert_equal "\x82\xA0".b, req.raw('Reference1')
    assert_equal Encoding::BINARY, req.raw.encoding
    assert_includes req.raw, "Reference1: \x82\xA0".b
    assert_equal 'host', req.sender
    assert_equal 'external', req.security_level
    assert req.external?
  end

  # Into a Shift_JIS ghost: what code page 932 lacks, and bytes that are no
  # UTF-8, are replaced; the ID too is the ghost's text.
  def test_values_are_converted_with_replacement
    req = ShioriKit::Request.parse(get3("On\u9078\u629E", "Reference0: \u2460\u{1F600}\xFF".b),
                                   encoding: Encoding::Windows_31J)
    assert_equal "\u2460??".encode('Windows-31J'), req.references[0]
    assert_equal "On\u9078\u629E".encode('Windows-31J'), req.id
    assert_equal "\u2460\uFFFD", ShioriKit::Request.parse(request_text('GET SHIORI/3.0', 'Charset: Shift_JIS',
                                                                       'ID: x', "Reference0: \x87\x40\xFF".b)).references[0]
  end

  def test_security_level_is_read_trimmed_in_any_case_and_any_external_counts
    { ['SecurityLevel:  external '] => true, ['SecurityLevel: EXTERNAL'] => true,
      ['SecurityLevel: external', 'SecurityLevel: local'] => true, ['securitylevel: external'] => true,
      ['SecurityLevel: local'] => false, [] => false }.each do |lines, external|
      assert_equal external, ShioriKit::Request.parse(get3('OnBoot', *lines)).external?, lines.inspect
    end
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
      'Charset "UTF-7" cannot be read or written' => get3('OnBoot', charset: 'UTF-7'),
      'Charset "UTF-16" cannot be read or written' => get3('OnBoot', charset: 'UTF-16'),
      'Charset "UTF-16LE" cannot be read or written' => get3('OnBoot', charset: 'UTF-16LE'),
      'Charset "BINARY" cannot be read or written' => get3('OnBoot', charset: 'BINARY'),
      'unknown Charset "locale"' => get3('OnBoot', charset: 'locale'),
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

# This file's name as backtraces give it.
HERE = File.expand_path(__FILE__)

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
      'OnNotifyOSInfo' => :on_notify_os_info, "On\u9078\u629E\u80A2\u306F\u3044" => :"on_\u9078\u629E\u80A2\u306F\u3044",
      "On\u30A4\u30D9\u30F3\u30C8Boot" => :"on_\u30A4\u30D9\u30F3\u30C8_boot", 'Onion' => :on_onion,
      'menu.background.bitmap.filename' => :on_menu_background_bitmap_filename }.each do |id, name|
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
      get3('OnFull') => reply3('312 Advice', 'x', extra: "Marker: mX\r\nID: i\r\n"),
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

  # Each input that once raised, leaked or answered what no host reads: the
  # reply it gets now.
  def test_every_request_is_answered_as_documented
    bad = lambda do |why, charset: 'UTF-8'|
      "SHIORI/3.0 400 Bad Request\r\nCharset: #{charset}\r\nSender: Emily\r\nErrorLevel: warning\r\n" \
        "ErrorDescription: #{why}\r\n\r\n"
    end
    {
      get3('OnBoot', charset: 'UTF-7') => bad.call('Charset "UTF-7" cannot be read or written'),
      get3('OnBoot', charset: 'UTF-16') => bad.call('Charset "UTF-16" cannot be read or written'),
      get3('OnBoot', charset: "x-\xE3\x81\x82".b) => bad.call('unknown Charset "x-\\xE3\\x81\\x82"'),
      request_text('GET SHIORI/3.0', 'Charset: UTF-8') => bad.call('no ID'),
      "GET SHIORI/3.0\r\n\r\n".b => bad.call('no ID', charset: 'Shift_JIS'),
      # External: 204 for every form, the version handshake and resources too.
      request_text('GET Version SHIORI/2.6', 'SecurityLevel: external') => "SHIORI/2.6 204 No Content\r\n\r\n",
      get3('name', 'SecurityLevel: external') => reply3('204 No Content'),
      get3('OnBoot', 'SecurityLevel:  external ') => reply3('204 No Content'),
      get3('OnBoot', 'SecurityLevel: External') => reply3('204 No Content'),
      get3('OnBoot', 'SecurityLevel: external', 'SecurityLevel: local') => reply3('204 No Content'),
      # A NOTIFY informs, whatever its handler answers.
      request_text('NOTIFY SHIORI/3.0', 'Charset: UTF-8', 'ID: OnNumber') => reply3('204 No Content'),
      request_text('NOTIFY SHIORI/3.0', 'Charset: UTF-8', 'ID: OnList') => reply3('204 No Content'),
      # Handler names keep non-ASCII characters and never reach another ID's.
      get3("On\u30A4\u30D9\u30F3\u30C8Boot") => reply3('204 No Content'),
      get3("On\u9078\u629E\u80A2\u306F\u3044") => reply3('200 OK', 'yes'),
      get3("On\u9078\u629E\u80A2\u306F\u3044".encode('Windows-31J'), charset: 'Shift_JIS') =>
        reply3('200 OK', 'yes', charset: 'Shift_JIS'),
      # A handler that raises, or answers what no reply is: 500, said whole.
      get3('OnBroken') => reply3('500 Internal Server Error', nil,
                                 extra: "ErrorLevel: error\r\nErrorDescription: #{HERE}:#{Sample::BROKEN_LINE}: " \
                                        "ArgumentError: a bug of the ghost\r\n"),
      request_text('GET Sentence SHIORI/2.2', 'Event: OnBroken') => "SHIORI/2.2 500 Internal Server Error\r\n\r\n",
      get3('OnNumber') => reply3('500 Internal Server Error', nil,
                                 extra: "ErrorLevel: error\r\nErrorDescription: #{HERE}:#{Sample::NUMBER_LINE}: " \
                                        "TypeError: on_number answered Integer, not a String, " \
                                        "a ShioriKit::Response or nil\r\n"),
    }.each do |text, expected|
      said = console { assert_equal expected.b, reply(text), text.inspect }
      assert_equal expected.include?(' 500 '), said.start_with?('Error in Shiori#request'), said
    end
  end

  def test_a_failure_is_reported_on_the_console_with_its_backtrace
    said = console { reply(get3('OnBroken')) }
    assert_match(/\AError in Shiori#request \(on_broken\):\n.*kit_test\.rb:#{Sample::BROKEN_LINE}:in .*on_broken.*a bug of the ghost \(ArgumentError\)\n/,
                 said)
    assert_equal "SHIORI/3.0 200 OK\r\n".b, reply(get3('OnBoot'))[0, 19]
  end

  # A Shift_JIS ghost's own text goes to a Shift_JIS host byte for byte: a
  # character code page 932 holds twice (the IBM ¬ at FA 54 and the NEC one
  # at 81 CA) keeps its bytes, in a reply and in an echoed reference.
  def test_a_shift_jis_ghosts_text_keeps_its_bytes
    ghost = Class.new do
      include ShioriKit::Ghost
      const_set(:ENCODING, 'Windows-31J')
      def on_boot(req) = "\xFA\x54".dup.force_encoding('Windows-31J') + req.references[0]
    end.new
    ghost.load("#{@dir}/")
    answer = ghost.request(get3('OnBoot', "Reference0: \xFA\x55".b, charset: 'Shift_JIS'))
    assert_equal "\xFA\x54\xFA\x55".b, answer[/Value: (.*)\r\n/n, 1]
  end

  # A Windows-31J String in an error's message shows its text, not escapes,
  # in a Windows-31J ghost and in a UTF-8 one.
  def test_errors_show_the_ghosts_text
    { 'Windows-31J' => Encoding::Windows_31J, 'UTF-8' => Encoding::UTF_8 }.each do |name, encoding|
      ghost = Class.new do
        include ShioriKit::Ghost
        const_set(:ENCODING, name)
        def on_boot(_req) = Integer("\u93E1".encode('Windows-31J'))
      end.new
      ghost.load("#{@dir}/")
      answer = nil
      said = console { answer = ghost.request(get3('OnBoot')) }
      assert_includes answer, "Integer(): \"\u93E1\"\r\n".b, name
      assert_includes said.force_encoding(encoding).encode('UTF-8'), "Integer(): \"\u93E1\"", name
    end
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
      assert_match %r{\ASHIORI/3\.0 400 Bad Request\r\nCharset: [^\r]+\r\nSender: Emily\r\n}, answer, text
      assert answer.end_with?("\r\n\r\n"), text
      assert answer.ascii_only?, text
      assert_equal "SHIORI/3.0 200 OK\r\n".b, reply(get3('OnBoot'))[0, 19]
    end
    assert_includes reply('hello'), 'ErrorDescription: unreadable request line'
  end

  def test_faults_beyond_the_handler_reach_the_module
    ghost = Class.new do
      include ShioriKit::Ghost
      def on_boot(_req) = raise(NoMemoryError, 'out')
    end.new
    assert_raises(NoMemoryError) { ghost.request(get3('OnBoot')) }
  end
end

# The ghost's encoding: the magic comment of the file that includes the
# kit (a subclass's too), else UTF-8; ENCODING names another.
class GhostEncodingTest < Minitest::Test
  def encodings_of(source)
    Dir.mktmpdir do |dir|
      File.binwrite(File.join(dir, 'ghost.rb'), source)
      Module.new.module_eval(File.binread(File.join(dir, 'ghost.rb')), File.join(dir, 'ghost.rb'))
    end
  end

  def test_the_magic_comment_of_the_including_file_names_it
    classes = "class Base; include ShioriKit::Ghost; end\nclass Sub < Base; end\n[Base.new.encoding, Sub.new.encoding]\n"
    {
      "# encoding: Windows-31J\n" => Encoding::Windows_31J,
      "#!/usr/bin/env ruby\n# -*- coding: shift_jis -*-\n" => Encoding::Windows_31J,
      "# frozen_string_literal: true\n" => Encoding::UTF_8,
      "# encoding: binary\n" => Encoding::UTF_8,
    }.each do |head, expected|
      assert_equal [expected] * 2, encodings_of(head + classes), head
    end
    euc = "# encoding: Windows-31J\nclass Base; include ShioriKit::Ghost; ENCODING = 'EUC-JP'; end\n" \
          "class Sub < Base; end\n[Base.new.encoding, Sub.new.encoding]\n"
    assert_equal [Encoding::EUC_JP] * 2, encodings_of(euc)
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

# A ghost folder of its own for each case.
module SaveFolder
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
end

class SaveDataTest < Minitest::Test
  include SaveFolder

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
    # A full disk or a read-only folder: the temporary file is made, and its
    # write raises.
    { 'No space left on device' => Errno::ENOSPC, 'Permission denied' => Errno::EACCES }.each do |why, error|
      g = ghost
      g.save_data['new'] = 2
      open = File.method(:open)
      failing = lambda do |path, *args, &block|
        return open.call(path, *args, &block) unless path.to_s.end_with?('.tmp')

        open.call(path, *args) { |file| file.write('partial') }
        raise error
      end
      said = console { File.stub(:open, failing) { assert_equal false, g.save_now } }
      assert_includes said, why
      assert_includes said, 'the previous files are untouched'
      assert_equal '{"old": 1}', File.read(@file)
      assert_equal '{"older": 0}', File.read("#{@file}.bak")
      assert_equal %w[save_data.json save_data.json.bak], Dir.children(@dir).sort
    end
    g = ghost
    g.save_data['when'] = Time.now
    said = console { assert_equal false, g.save_now }
    assert_includes said, 'save_data["when"] holds Time: not a plain value'
    assert_equal '{"old": 1}', File.read(@file)
  end
end

class SaveRulesTest < Minitest::Test
  include SaveFolder

  def sjis_ghost = ghost { const_set(:ENCODING, 'Windows-31J') }

  # Each value that cannot be saved: named by its key path in one console
  # line, save_now false, and nothing on disk changed.
  def test_what_cannot_be_saved_is_named_and_nothing_changes
    File.write(@file, '{"old": 1}')
    File.write("#{@file}.bak", '{"older": 0}')
    cycle = [1]
    cycle << cycle
    loop_hash = { 'a' => 1 }
    loop_hash['self'] = loop_hash
    {
      { 'list' => cycle } => 'save_data["list"][1] holds a value that holds it (a cycle)',
      { 'map' => loop_hash } => 'save_data["map"]["self"] holds a value that holds it (a cycle)',
      { 'old' => "\x82".b } => 'save_data["old"] holds bytes that are not UTF-8 text',
      { 'broken' => "\xE3\x81".dup.force_encoding('UTF-8') } => 'save_data["broken"] holds bytes that are not UTF-8 text',
      { 'when' => Time.at(0) } => 'save_data["when"] holds Time',
      { 'n' => Float::NAN } => 'save_data["n"] is NaN, which JSON cannot hold',
      { 'keys' => { a: 1 } } => 'save_data["keys"] has the key :a, not a String',
      { "\u3042" => [:x] } => "save_data[\"\u3042\"][0] holds Symbol",
    }.each do |data, why|
      g = ghost
      g.save_data.replace(data.merge('fine' => 'kept'))
      said = console { assert_equal false, g.save_now, why }
      assert_equal 1, said.lines.size, said
      assert_includes said.force_encoding('UTF-8'), why
      assert_equal '{"old": 1}', File.read(@file)
      assert_equal '{"older": 0}', File.read("#{@file}.bak")
      assert_equal %w[save_data.json save_data.json.bak], Dir.children(@dir).sort
    end
    g = ghost
    g.save_data.merge!('t' => Time.at(0), 's' => :s)
    said = console { g.save_now }
    assert_includes said, 'save_data["t"] holds Time; save_data["s"] holds Symbol: not a plain value'
  end

  def test_a_cycle_does_not_stop_unload
    g = ghost
    g.save_data['list'] = [].tap { |a| a << a }
    said = console { assert_equal true, g.unload }
    assert_includes said, 'a cycle'
  end

  # A Shift_JIS ghost's strings come back in its encoding, equal, however
  # they were labelled: its own text, UTF-8 text and its bytes.
  def test_strings_round_trip_in_the_ghosts_encoding
    sjis = "\u82B1\u5B50\u2460".encode('Windows-31J')
    g = sjis_ghost
    g.save_data.merge!('own' => sjis, 'utf8' => "\u3042", 'bytes' => sjis.b, sjis => { sjis => [sjis] })
    assert g.save_now
    back = sjis_ghost.save_data
    assert_equal({ 'own' => sjis, 'utf8' => "\u3042".encode('Windows-31J'), 'bytes' => sjis, sjis => { sjis => [sjis] } },
                 back)
    assert back.keys.all? { |k| k.encoding == Encoding::Windows_31J }
    assert_equal "\u3042".encode('Windows-31J'), ghost { const_set(:ENCODING, 'Windows-31J') }.save_data['utf8']
    assert_equal "\u82B1\u5B50\u2460", ghost.save_data['own']
  end

  # A save cut short between its renames leaves the whole new file as .tmp
  # and the old one as .bak: the new one is read.
  def test_a_whole_temporary_file_newer_than_the_backup_is_used
    File.write("#{@file}.bak", '{"from": "backup"}')
    File.write("#{@file}.tmp", '{"from": "tmp"}')
    File.utime(Time.now - 60, Time.now - 60, "#{@file}.bak")
    said = console { assert_equal({ 'from' => 'tmp' }, ghost.save_data) }
    assert_includes said, 'save_data.json is missing; using save_data.json.tmp'
    File.write("#{@file}.tmp", '{"from": ')
    said = console { assert_equal({ 'from' => 'backup' }, ghost.save_data) }
    assert_includes said, 'save_data.json.tmp:'
    assert_includes said, 'using its backup'
    File.write("#{@file}.tmp", '{"from": "tmp"}')
    File.utime(Time.now - 120, Time.now - 120, "#{@file}.tmp")
    assert_equal({ 'from' => 'backup' }, ghost.save_data)
    File.write(@file, '{"from": "main"}')
    File.write("#{@file}.tmp", '{"from": "tmp"}')
    assert_equal({ 'from' => 'main' }, ghost.save_data)
  end
end

# A fixed clock and seed, as the host tool's --clock and --seed set them.
class ClockAndSeedTest < Minitest::Test
  def with_env(values)
    saved = values.to_h { |k, _| [k, ENV[k]] }
    values.each { |k, v| ENV[k] = v }
    yield
  ensure
    saved.each { |k, v| ENV[k] = v }
  end

  def test_the_clock_and_the_seed_are_honoured
    with_env('SHIORI_KIT_CLOCK' => '2026-12-21 23:30:00+09:00') do
      assert_equal Time.new(2026, 12, 21, 23, 30, 0, '+09:00'), ShioriKit.now
    end
    with_env('SHIORI_KIT_CLOCK' => '86400') { assert_equal Time.at(86_400), ShioriKit.now }
    with_env('SHIORI_KIT_CLOCK' => nil) { assert_in_delta Time.now, ShioriKit.now, 5 }
    ghost = Class.new { include ShioriKit::Ghost }.new
    draws = 2.times.map do
      Dir.mktmpdir { |dir| with_env('SHIORI_KIT_SEED' => '42') { ghost.load("#{dir}/") && [rand(1000), %w[a b c d].sample] } }
    end
    assert_equal draws[0], draws[1]
  end
end
