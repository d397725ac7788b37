# frozen_string_literal: true
#
# The texts of failures: an exception's report on the console, and the line
# of an error reply in the request's encoding.

require_relative 'test_helper'

class FullMessageTest < Minitest::Test
  def raised(error)
    raise error
  rescue error.class => e
    e
  end

  def test_the_report_has_the_message_on_top_without_highlighting
    report = ModuleRuby.value('full_message').(raised(ArgumentError.new('bad')))
    assert_match(/\A#{Regexp.escape(__FILE__)}:\d+:in .*raised.*: bad \(ArgumentError\)$/, report)
    assert_match(/^\tfrom #{Regexp.escape(__FILE__)}:\d+:in /, report)
    refute_includes report, "\e["
  end

  # What full_message cannot join is joined as bytes.
  def test_a_report_that_cannot_be_joined_is_joined_as_bytes
    error = raised(RuntimeError.new("\u00e9chec"))
    error.set_backtrace(["d\xe9j\xe0.rb:1:in `x'".b.force_encoding(Encoding::Windows_1252), 'b.rb:2'])
    def error.full_message(**) = raise(Encoding::CompatibilityError, 'incompatible')
    report = ModuleRuby.value('full_message').(error)
    assert_equal Encoding::BINARY, report.encoding
    assert_equal "d\xe9j\xe0.rb:1:in `x': \u00e9chec (RuntimeError)\n\tfrom b.rb:2\n".b, report
  end
end

class ErrorDescriberTest < Minitest::Test
  def setup
    @describer = ModuleRuby.value('error_describer')
  end

  def error_from(code, file)
    TOPLEVEL_BINDING.eval(code, file)
  rescue Exception => e
    e
  end

  def test_the_reply_line_is_in_the_requests_charset_when_it_can_be
    request = ->(charset) { "GET SHIORI/3.0\r\nCharset: #{charset}\r\nID: OnBoot\r\n\r\n".b }
    [
      # Windows hosts mean code page 932 by Shift_JIS: it has the circled one.
      ["\u2460 failed", 'Shift_JIS', "Shift_JIS\n", "\u2460 failed".encode(Encoding::Windows_31J)],
      ["\u00e9 failed", 'UTF-8', "UTF-8\n", "\u00e9 failed"],
      # Shift_JIS has no e with an accent: the line goes in UTF-8.
      ["\u00e9 failed", 'Shift_JIS', "UTF-8\n", "\u00e9 failed"],
      # Plain ASCII needs no charset; control characters become spaces.
      ["two\nlines\tand\x01more ", 'UTF-8', "\n", 'two lines and more'],
      # A charset the interpreter does not know.
      ["\u00e9", 'no-such-charset', "UTF-8\n", "\u00e9"],
    ].each do |line, charset, label, text|
      assert_equal (label.b + text.b), @describer.encode(line, request.(charset), 100), [line, charset].inspect
    end
  end

  def test_a_long_line_is_cut_between_characters
    line = "\u3042" * 20
    encoded = @describer.encode(line, "Charset: UTF-8\r\n".b, 16)
    label, text = encoded.split("\n", 2)
    assert_equal 'UTF-8', label
    assert_equal ("\u3042" * 4 + '...').b, text
  end

  def test_bytes_become_utf8_from_utf8_or_windows_31j_or_else_marks
    {
      "caf\u00e9".b => "caf\u00e9",
      "\u30b4".encode(Encoding::Windows_31J).b => "\u30b4",
      "\xff\xfe".b => '??',
      "\u00e9".encode(Encoding::ISO_8859_1) => "\u00e9",
    }.each do |bytes, text|
      assert_equal text, @describer.utf8(bytes), bytes.inspect
      assert_equal Encoding::UTF_8, @describer.utf8(bytes).encoding
    end
  end

  def test_a_set_up_failure_names_its_place_relative_to_the_ghosts_folder
    Dir.mktmpdir('describer') do |dir|
      dir = File.realpath(dir)
      syntax = error_from("x = (\n", File.join(dir, 'shiori.rb'))
      assert_match(/\Ashiori\.rb:\d+: SyntaxError: /, @describer.set_up_failure('loading', '', syntax, dir))
      raised = error_from("\n\nraise 'boom'", File.join(dir, 'sub', 'part.rb'))
      assert_equal 'sub/part.rb:3: RuntimeError: boom', @describer.set_up_failure('loading', '', raised, dir)
      # No place at all: what was being done stands first.
      error = RuntimeError.new('bare')
      assert_equal 'Shiori.new: the script called exit: RuntimeError: bare',
                   @describer.set_up_failure('Shiori.new', 'the script called exit', error, dir)
    end
  end

  def test_a_call_that_answered_no_string_says_what_it_answered
    text = @describer.describe('request', '', nil, 42, "Charset: UTF-8\r\n".b, 100)
    assert_equal "\nrequest answered Integer, not a String", text
  end
end
