# frozen_string_literal: true
#
# Runs the sample ghost's shiori.rb under plain ruby the way the module
# does (file bytes evaluated at top level, one Shiori.new, load(dir)), feeds
# it the sample host session and other requests as ASCII-8BIT Strings, and
# checks every reply is a well-formed SHIORI/3.0 message.
#
#   ruby tests/sample_ghost/sample_ghost_test.rb
#
# SAMPLE_GHOST_DIR and SAMPLE_SESSION may point at another ghost directory
# and request file.

require 'minitest/autorun'
require 'minitest/mock'
require 'stringio'

require 'fileutils'
require 'tmpdir'

ROOT = File.expand_path('../..', __dir__)
SOURCE_DIR = ENV.fetch('SAMPLE_GHOST_DIR', File.join(ROOT, 'examples', 'ghost'))
# A copy of the ghost, so that its save data starts empty and stays out of
# the source tree.
GHOST_DIR = File.join(Dir.mktmpdir('sample-ghost'), '')
FileUtils.cp(File.join(SOURCE_DIR, 'shiori.rb'), GHOST_DIR)
Minitest.after_run { FileUtils.remove_entry(GHOST_DIR) }
SESSION_FILE = ENV.fetch('SAMPLE_SESSION', File.join(ROOT, 'examples', 'session.txt'))

# Runs the block with $stdout going to a String (the module sends it to the
# console file instead); returns the block's result and what was printed.
def capture_console
  saved = $stdout
  $stdout = StringIO.new(+'')
  result = yield
  [result, $stdout.string]
ensure
  $stdout = saved
end

# The module reads shiori.rb whole as bytes, evaluates the text up to the
# first NUL at top level, then makes the instance.
_, SCRIPT_OUTPUT = capture_console do
  text = File.binread(File.join(GHOST_DIR, 'shiori.rb'))[/\A[^\0]*/]
  TOPLEVEL_BINDING.eval(text)
end

# Splits a request file as the host tool does: requests are separated by
# one or more empty lines; each one's lines are joined with CR LF and closed
# by an empty line.
def read_session(path)
  File.binread(path).sub(/\A\n+/, '').sub(/\n+\z/, '').split(/\n{2,}/).map do |block|
    block.split("\n").join("\r\n") + "\r\n\r\n"
  end
end

# Builds a request as an ASCII-8BIT String; headers is a list of pairs so
# that order and repeats are kept.
def build_request(first_line, headers = [])
  lines = [first_line] + headers.map { |name, value| "#{name}: #{value}" }
  lines.map(&:b).join("\r\n".b) + "\r\n\r\n".b
end

module ReplyChecks
  STATUS_TEXT = { 200 => 'OK', 204 => 'No Content', 400 => 'Bad Request' }.freeze
  ENCODINGS = { 'UTF-8' => Encoding::UTF_8, 'Shift_JIS' => Encoding::Shift_JIS }.freeze
  # Resources and events the sample answers with a Value.
  ANSWERED = %w[version name craftman craftmanw OnBoot OnClose OnMouseDoubleClick].freeze
  # What a request from outside the machine may reach.
  EXTERNAL = %w[OnCommunicate].freeze

  Reply = Struct.new(:code, :headers) do
    def value = headers['Value']
  end

  def new_ghost
    ghost, = capture_console do
      Shiori.new.tap { |g| assert_same true, g.load(GHOST_DIR) }
    end
    ghost
  end

  def first_line(request) = request.b.lines.first.to_s.chomp
  def header(request, name) = request.b[/^#{name}: ?([^\r\n]*)\r?$/, 1]

  # The code the host should get: 200 for the handshake and what the sample
  # answers, 204 for every NOTIFY and everything else.
  def expected_code(request)
    return 200 if first_line(request).start_with?('GET Version SHIORI/2.')
    return 204 if first_line(request).start_with?('NOTIFY ')
    return EXTERNAL.include?(header(request, 'ID')) ? 200 : 204 if header(request, 'SecurityLevel') == 'external'

    (ANSWERED + EXTERNAL).include?(header(request, 'ID')) ? 200 : 204
  end

  # Checks the framing and returns the code and headers (values as bytes).
  # `charset` nil: a reply with no Charset and no Sender (a request that
  # could not be read).
  def check_reply(reply, code:, charset:, what:)
    assert_kind_of String, reply, what
    bytes = reply.b
    assert bytes.end_with?("\r\n\r\n"), "#{what}: not closed by an empty line: #{bytes.inspect}"
    refute_match(/(?<!\r)\n|\r(?!\n)/, bytes, "#{what}: bare LF or CR")

    status, *lines = bytes.delete_suffix("\r\n\r\n").split("\r\n", -1)
    assert_equal "SHIORI/3.0 #{code} #{STATUS_TEXT.fetch(code)}", status, what
    headers = lines.map do |line|
      assert_match(/\A[A-Za-z0-9.]+: /, line, "#{what}: header line")
      line.split(': ', 2)
    end
    names = headers.map(&:first)
    assert_equal names.uniq, names, "#{what}: repeated header"
    headers = headers.to_h

    if charset
      assert_equal charset, headers['Charset'], "#{what}: Charset"
      refute_empty headers['Sender'].to_s, "#{what}: Sender"
    else
      assert_nil headers['Charset'], "#{what}: Charset"
    end
    if headers.key?('Value')
      value = headers['Value'].dup.force_encoding(ENCODINGS.fetch(charset))
      assert value.valid_encoding?, "#{what}: Value is not #{charset}: #{value.b.inspect}"
    end
    Reply.new(code, headers)
  end
end

class SessionTest < Minitest::Test
  include ReplyChecks

  BOOT = [
    ['GET', 'version'], %w[NOTIFY OnInitialize],
    %w[NOTIFY ownerghostname], %w[NOTIFY basewareversion], %w[NOTIFY capability],
    %w[NOTIFY OnNotifyOSInfo], %w[NOTIFY OnNotifyFontInfo], %w[NOTIFY OnNotifySelfInfo],
    %w[NOTIFY OnNotifyBalloonInfo], %w[NOTIFY OnNotifyShellInfo],
    %w[GET name], %w[GET craftman], %w[GET craftmanw], %w[GET OnBoot]
  ].freeze
  FREQUENT = %w[OnSecondChange OnMouseMove].freeze

  def setup
    @requests = read_session(SESSION_FILE)
  end

  def method_and_id(request) = [first_line(request)[/\A\S+/], header(request, 'ID')]

  def test_session_file_is_a_host_boot_run_and_close
    refute_includes File.binread(SESSION_FILE), "\r", 'session lines end in LF only'
    assert_match %r{\AGET Version SHIORI/2\.6\z}, first_line(@requests.first)

    steps = @requests.map { |r| method_and_id(r) }
    assert_equal BOOT, steps[1, BOOT.size]
    assert_equal 'standard', header(@requests[BOOT.size], 'Reference0'), 'OnBoot names the shell'

    running = steps[(BOOT.size + 1)...-1]
    assert_includes running, %w[GET OnSecondChange]
    assert_includes running, %w[NOTIFY OnSecondChange]
    assert_includes running, %w[GET OnMouseMove]

    assert_equal %w[GET OnClose], steps.last
    assert_equal 'user', header(@requests.last, 'Reference0')
    # Two requests from outside the machine, just before OnClose: one the
    # ghost answers, one its guard turns away.
    external = @requests.drop(1).reject { |r| header(r, 'SecurityLevel') == 'local' }
    assert_equal [%w[GET OnCommunicate], %w[GET OnMouseDoubleClick]], external.map { |r| method_and_id(r) }
    assert_equal ['external'], external.map { |r| header(r, 'SecurityLevel') }.uniq
    assert_equal @requests[-3, 2], external
  end

  def test_every_session_request_gets_a_well_formed_reply
    ghost = new_ghost
    @requests.each_with_index do |request, i|
      what = "request #{i} #{method_and_id(request).inspect}"
      text, printed = capture_console { ghost.request(request) }
      code = expected_code(request)
      reply = check_reply(text, code: code, charset: header(request, 'Charset') || 'Shift_JIS', what: what)

      if i.zero?
        %w[ID Craftman Version].each { |h| refute_empty reply.headers[h].to_s, "#{what}: #{h}" }
      elsif code == 200
        refute_empty reply.value.to_s, "#{what}: Value"
      else
        assert_nil reply.value, "#{what}: a 204 carries no Value"
      end
      if FREQUENT.include?(header(request, 'ID'))
        assert_empty printed, "#{what}: printed to the console"
      end
    end
    assert_same true, capture_console { ghost.unload }.first
  end

  def test_load_writes_to_the_console
    _, printed = capture_console { Shiori.new.load(GHOST_DIR) }
    refute_empty SCRIPT_OUTPUT + printed
  end
end

class RequestTest < Minitest::Test
  include ReplyChecks

  def setup
    @ghost = new_ghost
  end

  def ask(request)
    capture_console { @ghost.request(request) }.first
  end

  def get(id, charset, *references)
    headers = []
    headers << ['Charset', charset] if charset
    headers += [%w[Sender test], %w[SecurityLevel local], ['ID', id]]
    references.each_with_index { |r, n| headers << ["Reference#{n}", r] }
    build_request('GET SHIORI/3.0', headers)
  end

  def test_version_handshakes
    %w[2.0 2.6].each do |version|
      request = build_request("GET Version SHIORI/#{version}", [%w[Sender test]])
      reply = check_reply(ask(request), code: 200, charset: 'Shift_JIS', what: version)
      %w[ID Craftman Version].each { |h| refute_empty reply.headers[h].to_s, "#{version}: #{h}" }
    end
  end

  # Each answered request, sent naming UTF-8, Shift_JIS and no charset at all,
  # must say the same thing, encoded as asked.
  def test_values_are_encoded_in_the_requested_charset
    cases = [
      ['name'], ['craftmanw'], ['OnBoot', 'standard'], ['OnClose', 'user'], ['OnClose', 'system'],
      ['OnMouseDoubleClick', '80', '151', '0', '0', 'Head'],
      ['OnMouseDoubleClick', '20', '30', '0', '1', '']
    ]
    morning = Time.new(2024, 4, 1, 8, 30, 0)
    texts = Time.stub(:now, morning) do
      cases.map do |id, *refs|
        replies = [['UTF-8', 'UTF-8'], ['Shift_JIS', 'Shift_JIS'], [nil, 'Shift_JIS']].map do |asked, echoed|
          what = "#{id} #{refs.inspect} in #{asked || 'no charset'}"
          reply = check_reply(ask(get(id, asked, *refs)), code: 200, charset: echoed, what: what)
          # OnBoot counts the boots.
          reply.value.dup.force_encoding(ENCODINGS.fetch(echoed)).encode(Encoding::UTF_8).sub(/\d+回目/, 'N回目')
        end
        assert_equal [replies.first] * 3, replies, "#{id} #{refs.inspect}"
        replies.first
      end
    end
    refute texts.all?(&:ascii_only?), 'some answer should carry non-ASCII text'
  end

  # A goodbye without \- leaves the ghost running.
  def test_close_ends_the_ghost
    %w[user system].each do |who|
      reply = check_reply(ask(get('OnClose', 'UTF-8', who)), code: 200, charset: 'UTF-8', what: who)
      assert reply.value.end_with?('\-'), "OnClose (#{who}): #{reply.value}"
    end
  end

  # Header layouts a host really sends; the ghost must read them all.
  def test_headers_are_read_robustly
    fonts = (0...460).map { |n| ["Reference#{n}", "Font #{n}"] }
    sjis_name = 'ゴシック'.encode(Encoding::Shift_JIS).b
    cases = [
      ['NOTIFY SHIORI/3.0', [%w[Charset UTF-8], %w[ID OnNotifyFontInfo]] + fonts],
      ['GET SHIORI/3.0', [%w[Charset UTF-8], %w[ID OnBoot], ['Reference0', '']]],
      ['GET SHIORI/3.0', [%w[Charset UTF-8], %w[ID OnBoot], ['Reference0', 'IPAゴシック']]],
      ['GET SHIORI/3.0', [%w[Charset Shift_JIS], %w[ID OnBoot], ['Reference0', sjis_name]]],
      ['GET SHIORI/3.0', [%w[Charset UTF-8], %w[ID OnClose], ['Reference0', 'a: b: c']]],
      ['GET SHIORI/3.0', [%w[Charset UTF-8], %w[Status talking], %w[BaseID OnMouseMove], %w[ID OnMouseMove]]],
      ['NOTIFY SHIORI/3.0', [%w[Charset UTF-8], %w[ID OnBoot], %w[Reference0 standard]]],
      ['GET SHIORI/3.0', [%w[Charset UTF-8], %w[ID OnNoSuchEvent]]]
    ]
    cases.each do |first, headers|
      request = build_request(first, headers)
      what = "#{first} #{header(request, 'ID')} (#{headers.size} headers)"
      check_reply(ask(request), code: expected_code(request), charset: header(request, 'Charset'), what: what)
    end
    # "Reference0:" with nothing after the colon is an empty value too.
    bare = "GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnBoot\r\nReference0:\r\n\r\n".b
    check_reply(ask(bare), code: 200, charset: 'UTF-8', what: 'bare colon')
  end

  def test_unreadable_requests_get_400
    [
      '',
      "\r\n\r\n",
      "garbage\r\n\r\n",
      "\xFF\xFE\x00\x01\x80".b,
      "POST SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnBoot\r\n\r\n",
      "GET SHIORI/9.9\r\nCharset: UTF-8\r\nID: OnBoot\r\n\r\n",
      "GET\r\n\r\n",
      "GET SHIORI/3.0\r\nCharset: UTF-8\r\nthis line has no colon\r\n\r\n",
      "GET SHIORI/3.0\r\nCharset: UTF-8\r\nSender: test\r\n\r\n"
    ].each do |request|
      # Every 3.x reply names its charset and the ghost, a 400 too.
      charset = request.b[/^Charset: (\S+)\r$/n, 1] || 'Shift_JIS'
      check_reply(ask(request.b), code: 400, charset: charset, what: request.inspect)
    end
  end
end
