# encoding: utf-8
# frozen_string_literal: true
#
# shiori.rb - a small ghost to start your own from.
#
# The module evaluates this file, makes one Shiori with Shiori.new and then
# calls, always from the same thread:
#
#   load(dir)      dir is the ghost directory, ending in '/'. Answer true.
#   request(text)  text is one raw request (bytes, ASCII-8BIT, CR LF lines,
#                  closed by an empty line). Answer the reply as a String.
#   unload         Answer true and the module may stop.
#
# Whatever this script prints (puts, $stdout, $stderr) goes to
# ruby_console.txt in the ghost directory.
#
# The dialogue below is sakura-script: \h speaks as the main character,
# \u as the partner, \s[n] picks a surface, \n breaks the line, \e ends.
# In single quotes a backslash stays as it is; in double quotes write it
# twice. The text is UTF-8 here and is encoded for each reply in the
# charset the host asked for.

require 'time'

class Shiori
  NAME       = 'Sample'
  VERSION    = '1.0.0'
  CRAFTMAN   = 'Sample Author'
  CRAFTMAN_W = 'サンプル作者'

  # Resources the host GETs and shows as plain text.
  RESOURCES = {
    'name'      => NAME,
    'version'   => VERSION,
    'craftman'  => CRAFTMAN,
    'craftmanw' => CRAFTMAN_W,
  }.freeze

  # Events this ghost talks on: ID => method. Everything else gets 204.
  EVENTS = {
    'OnBoot'             => :on_boot,
    'OnClose'            => :on_close,
    'OnMouseDoubleClick' => :on_mouse_double_click,
  }.freeze

  # Charsets a host may name; a request naming none (or one we do not know)
  # is read and answered as Shift_JIS. Hosts mean the Windows flavour of
  # Shift_JIS, which Ruby calls Windows-31J.
  CHARSETS = {
    'UTF-8'     => Encoding::UTF_8,
    'Shift_JIS' => Encoding::Windows_31J,
  }.freeze
  DEFAULT_CHARSET = 'Shift_JIS'

  STATUS_TEXT = {
    200 => 'OK',
    204 => 'No Content',
    400 => 'Bad Request',
    500 => 'Internal Server Error',
  }.freeze

  # One parsed request. Header values are UTF-8 Strings.
  Request = Struct.new(:kind, :charset, :headers) do
    def id = headers['ID']
    def reference(n) = headers["Reference#{n}"]
  end

  class BadRequest < StandardError; end

  # Keep dir to reach the ghost's own files (the module evaluates this file
  # under its own name, so __dir__ and require_relative work as well).
  def load(dir)
    @dir = dir
    log "loaded from #{dir}"
    true
  end

  def unload
    log 'unloaded'
    true
  end

  def request(text)
    req = parse(text)
    case req.kind
    when :version then handshake(req)
    when :notify  then reply(req.charset, 204)
    when :get     then answer(req)
    end
  rescue BadRequest
    reply(DEFAULT_CHARSET, 400)
  rescue StandardError => e
    log e.full_message(highlight: false)
    reply(DEFAULT_CHARSET, 500)
  end

  private

  # --- events -----------------------------------------------------------

  def on_boot(req)
    log "OnBoot, shell #{req.reference(0)}"
    greeting =
      case Time.now.hour
      when 5..10  then 'おはよう！'
      when 11..17 then 'こんにちは！'
      else             'こんばんは。'
      end
    "\\h\\s[0]#{greeting}\\n今日もよろしくね。\\e"
  end

  def on_close(req)
    if req.reference(0) == 'system'
      '\h\s[0]もう終わりの時間？おやすみなさい。\e'
    else
      '\h\s[0]またね。\e'
    end
  end

  def on_mouse_double_click(req)
    if req.reference(3) == '0'
      '\h\s[2]わっ、びっくりした。\e'
    else
      '\u\s[10]なんだよ。\e'
    end
  end

  # --- answering ----------------------------------------------------------

  def handshake(req)
    reply(req.charset, 200, 'ID' => NAME, 'Craftman' => CRAFTMAN, 'Version' => VERSION)
  end

  def answer(req)
    value =
      if RESOURCES.key?(req.id) then RESOURCES[req.id]
      elsif EVENTS.key?(req.id) then send(EVENTS[req.id], req)
      end
    value ? reply(req.charset, 200, 'Value' => value) : reply(req.charset, 204)
  end

  # Builds the reply: status line, Charset, Sender and the given headers,
  # each line encoded in the request's charset, CR LF after each line and
  # an empty line at the end.
  def reply(charset, code, headers = {})
    encoding = CHARSETS.fetch(charset)
    lines = ["SHIORI/3.0 #{code} #{STATUS_TEXT.fetch(code)}",
             "Charset: #{charset}",
             "Sender: #{NAME}"]
    headers.each { |name, value| lines << "#{name}: #{value}" }
    lines.map { |line| line.encode(encoding, undef: :replace, replace: '?').b }
         .join("\r\n") + "\r\n\r\n"
  end

  # --- reading requests ---------------------------------------------------

  # Reads the request line and the headers up to the first empty line.
  # Raises BadRequest for anything else.
  def parse(text)
    raise BadRequest unless text.is_a?(String)

    first, *lines = text.b.each_line(chomp: true).take_while { |line| !line.empty? }
    kind =
      case first
      when %r{\AGET Version SHIORI/2\.\d+\z} then :version
      when %r{\AGET SHIORI/3\.0\z}           then :get
      when %r{\ANOTIFY SHIORI/3\.0\z}        then :notify
      else raise BadRequest
      end

    raw = lines.to_h do |line|
      name, value = line.split(':', 2)
      raise BadRequest if value.nil? || name.strip.empty?
      [name.strip, value.delete_prefix(' ')]
    end

    charset = CHARSETS.keys.find { |c| c.casecmp?(raw.fetch('Charset', '')) } || DEFAULT_CHARSET
    source = CHARSETS.fetch(charset)
    headers = raw.transform_values do |value|
      value.encode(Encoding::UTF_8, source, invalid: :replace, undef: :replace)
    end
    raise BadRequest if kind != :version && headers['ID'].to_s.empty?

    Request.new(kind, charset, headers)
  end

  def log(message)
    puts "[#{Time.now.iso8601}] #{message}"
  end
end
