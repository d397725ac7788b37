# frozen_string_literal: true

# The ghost kit: what a ghost's shiori.rb needs beyond the raw contract.
#
#   require 'shiori_kit'
#   class Shiori
#     include ShioriKit::Ghost
#     NAME = 'Emily'; CRAFTMAN = 'someone'; VERSION = '1.0'
#     def on_boot(req) = "\\0\\s[0]Hello.\\e"
#     external def on_sstp_thing(req) = "\\0ok\\e"
#   end
#
# The kit parses each request, calls the handler named after its ID
# (OnMouseDoubleClick -> on_mouse_double_click), and writes the reply in the
# request's Charset.  Inside the ghost every text is in one encoding, the
# ghost's own: that of shiori.rb, or the one its ENCODING constant names.
# It keeps `save_data` in the ghost's folder.  It never raises into the
# module for a request: one it cannot read is answered 400, a handler that
# raises 500, with the place, and the console gets the backtrace.
#
# Only the standard library's built-in parts are used (json, set): no gem.

require 'json'
require 'set'

module ShioriKit
  # A request the kit cannot read: answered 400 with the reason.
  class BadRequest < StandardError; end

  CRLF = "\r\n"

  # The Charset of a request, and of a plugin, that names none.
  DEFAULT_CHARSET = 'Shift_JIS'

  # Names Encoding.find takes that name no Charset.
  SPECIAL_NAMES = %w[locale external filesystem internal].freeze

  # SHIORI/2.x request forms the kit knows, and the reply header that
  # carries the answer.
  FORMS_2X = { 'Version' => nil, 'Sentence' => 'Sentence', 'String' => 'String',
               'OwnerGhostName' => nil, 'TEACH' => nil }.freeze

  private_constant :CRLF, :DEFAULT_CHARSET, :SPECIAL_NAMES, :FORMS_2X

  # Text between the host's Charset, the ghost's encoding and bytes: what
  # the kit's classes share, no part of what a ghost calls.
  module Text
    module_function

    # The encoding a Charset header names.  Windows hosts mean code page 932
    # by Shift_JIS: characters such as ① and ～ exist only there.  A Charset
    # the kit cannot read and write text in (unknown, without a converter,
    # or one whose text is not ASCII-compatible, such as UTF-16) is refused.
    def encoding_named(name)
      encoding = (Encoding.find(name) unless SPECIAL_NAMES.include?(name.downcase))
      encoding = Encoding::Windows_31J if encoding == Encoding::Shift_JIS
      raise BadRequest, "unknown Charset #{name.b.inspect}" unless encoding
      raise BadRequest, "Charset #{name.b.inspect} cannot be read or written" unless convertible?(encoding)

      encoding
    rescue ArgumentError, EncodingError
      raise BadRequest, "unknown Charset #{name.b.inspect}"
    end

    def convertible?(encoding)
      return true if encoding == Encoding::UTF_8
      return false if encoding.dummy? || !encoding.ascii_compatible? || encoding == Encoding::BINARY

      Encoding::Converter.new(encoding, Encoding::UTF_8) && Encoding::Converter.new(Encoding::UTF_8, encoding)
    rescue EncodingError
      false
    end

    # The encoding of a Ruby file's text: the one its magic comment names
    # (first line, or second after a #! line), else UTF-8.
    def source_encoding(path)
      lines = File.open(path, 'rb') { |file| [file.gets, file.gets] }
      lines.shift if lines.first&.start_with?('#!')
      name = lines.first.to_s[/\A#.*?coding[:=][ \t]*([\w.-]+)/n, 1]
      text_encoding(name ? Encoding.find(name) : Encoding::UTF_8)
    rescue SystemCallError, IOError, ArgumentError
      Encoding::UTF_8
    end

    # An encoding a ghost's text can be in: an ASCII-compatible one with
    # converters; bytes (a file without a magic comment) are read as UTF-8.
    def text_encoding(encoding)
      encoding = Encoding::Windows_31J if encoding == Encoding::Shift_JIS
      encoding != Encoding::BINARY && convertible?(encoding) ? encoding : Encoding::UTF_8
    end

    # `bytes` read in `from`, as text in `to`; a byte or character that does
    # not fit is replaced, never raised.
    def convert(bytes, from, to)
      text = bytes.dup.force_encoding(from)
      return text.scrub if from == to

      text.encode(to, invalid: :replace, undef: :replace)
    end

    # A String as text: one labelled as bytes is read in `guess` when valid
    # there, else as UTF-8 when valid there, else it is nil.
    def text_of(text, guess)
      text = text.to_s
      return text unless text.encoding == Encoding::BINARY

      [guess, Encoding::UTF_8].lazy.map { |e| text.dup.force_encoding(e) }.find(&:valid_encoding?)
    end

    # A String's text as `to` (see text_of), what does not fit replaced;
    # text already in `to` keeps its bytes.  Nil when it cannot be read.
    def recode(text, to, guess = Encoding::UTF_8, replace: nil)
      text = text_of(text, guess)
      return nil unless text
      return (replace ? text.scrub(replace) : text.scrub) if text.encoding == to

      options = { invalid: :replace, undef: :replace }
      text.encode(to, **(replace ? options.merge(replace: replace) : options))
    rescue EncodingError
      nil
    end

    # Text in `encoding`, as bytes, never raising: a character it cannot hold
    # becomes "?".  Bytes that cannot be read as text are written as they are.
    def encode(text, encoding, guess = Encoding::UTF_8)
      (recode(text, encoding, guess, replace: '?') || text.to_s).b
    end

    # `text` cut to `limit` bytes in `encoding`, at a character's start.
    def cut(text, limit, encoding)
      return text if encode(text, encoding).bytesize <= limit

      kept = +''
      text.each_char do |c|
        break if encode(kept + c, encoding).bytesize + 3 > limit

        kept << c
      end
      "#{kept}..."
    end

    # A String's inspect showing its characters, in `encoding`.
    def shown(text, encoding)
      readable = recode(text, encoding, encoding)
      readable ? with_internal(encoding) { readable.inspect } : text.b.inspect
    end

    # Runs the block with `encoding` as Ruby's internal encoding, which
    # inspect shows characters of.  Setting it warns in verbose mode: not for
    # this brief change.
    def with_internal(encoding)
      verbose, $VERBOSE = $VERBOSE, nil
      saved = Encoding.default_internal
      Encoding.default_internal = encoding
      $VERBOSE = verbose
      yield
    ensure
      $VERBOSE = nil
      Encoding.default_internal = saved
      $VERBOSE = verbose
    end

    # Plain JSON data (UTF-8) as the ghost's text: Strings turn into `encoding`.
    def in_encoding(value, encoding)
      case value
      when String then convert(value, Encoding::UTF_8, encoding)
      when Array then value.map { |v| in_encoding(v, encoding) }
      when Hash then value.to_h { |k, v| [in_encoding(k, encoding), in_encoding(v, encoding)] }
      else value
      end
    end
  end
  private_constant :Text

  # A fixed clock and random seed, for transcripts of talk that follows
  # either: the host tool's --clock and --seed set these variables.
  CLOCK_VARIABLE = 'SHIORI_KIT_CLOCK'
  SEED_VARIABLE = 'SHIORI_KIT_SEED'
  private_constant :CLOCK_VARIABLE, :SEED_VARIABLE

  # The time a ghost should use for its talk: the fixed clock when one is
  # set ("2026-12-21 09:30:00", an ISO 8601 time, or seconds since 1970),
  # else Time.now.
  def self.now
    text = ENV.fetch(CLOCK_VARIABLE, '').strip
    return Time.now if text.empty?

    if text.match?(/\A\d+\z/) then Time.at(text.to_i)
    elsif (m = text.match(/\A(\d{4})-(\d\d)-(\d\d)[T ](\d\d):(\d\d)(?::(\d\d))?(Z|[+-]\d\d:?\d\d)?\z/))
      zone = m[7] && (m[7] == 'Z' ? '+00:00' : m[7].sub(/(\d\d)(\d\d)\z/, '\1:\2'))
      Time.new(*m[1, 5].map(&:to_i), m[6].to_i, zone)
    else
      Time.now
    end
  end

  # The fixed seed, or nil.
  def self.seed
    text = ENV.fetch(SEED_VARIABLE, '').strip
    text.match?(/\A-?\d+\z/) ? text.to_i : nil
  end

  # One request, as the host sent it.  Every header value, reference and
  # the ID are text in `encoding` (the ghost's); `raw` keeps the bytes.
  class Request
    attr_reader :request_method, :version, :form, :id, :headers, :references, :charset, :charset_name, :encoding

    # Reads the request text (bytes).  Raises BadRequest when it cannot.
    def self.parse(text, encoding: Encoding::UTF_8)
      raw = text.b
      lines = raw.split(CRLF, -1)
      first = lines.shift.to_s
      match = first.match(%r{\A([A-Z]+)(?: ([A-Za-z]+))? SHIORI/(\d\.\d)\z})
      raise BadRequest, "unreadable request line #{first[0, 40].inspect}" unless match

      fields = []
      lines.each do |line|
        break if line.empty?

        name, value = line.split(/:[ \t]?/n, 2)
        raise BadRequest, "malformed header line #{line[0, 40].inspect}" if value.nil? || name.empty?

        fields << [name, value]
      end
      new(match[1], match[3], match[2], fields, raw, encoding)
    end
    private_class_method :new

    def initialize(request_method, version, form, fields, raw, encoding)
      @request_method = request_method
      @version = version
      @form = request_method == 'TEACH' ? 'TEACH' : form
      @raw = raw.freeze
      known = if version.start_with?('2.') then FORMS_2X.key?(@form)
              else version.start_with?('3.') && form.nil? && %w[GET NOTIFY].include?(request_method)
              end
      raise BadRequest, "unknown request #{[request_method, form].compact.join(' ')} for SHIORI/#{version}" unless known

      @raw_headers = fields.to_h.freeze
      @external = fields.any? { |name, value| name.casecmp?('SecurityLevel') && value.strip.casecmp?('external') }
      @charset_name = @raw_headers['Charset'] || DEFAULT_CHARSET
      @charset = Text.encoding_named(@charset_name)
      @encoding = encoding
      @headers = @raw_headers.to_h do |name, value|
        [Text.convert(name, @charset, encoding), Text.convert(value, @charset, encoding)]
      end.freeze
      @id = @headers['ID'] || @headers['Event'] || (@form&.dup&.force_encoding(encoding) unless %w[Sentence String].include?(@form))
      raise BadRequest, 'no ID' if @id.nil? || @id.empty?

      @references = @headers.filter_map { |name, value| [$1.to_i, value] if name =~ /\AReference(\d+)\z/ }
                            .sort.each_with_object([]) { |(n, value), list| list[n] = value }.freeze
    end

    # The request as sent (bytes), or one header's value as sent.
    def raw(name = nil) = name ? @raw_headers[name] : @raw

    def [](name) = @headers[name]
    def get? = @request_method == 'GET'
    def notify? = @request_method == 'NOTIFY'
    def version2? = @version.start_with?('2.')
    def external? = @external
    def security_level = external? ? 'external' : 'local'
    def sender = @headers['Sender']
    def status = @headers['Status']
  end

  # A reply under the handler's full control: its status, its Value and
  # other headers by name, in the order they go out:
  #
  #   Response.new(312, value: 'x', headers: { 'Marker' => 'm' })
  class Response
    STATUS_TEXT = { 200 => 'OK', 204 => 'No Content', 310 => 'Communicate', 311 => 'Not Enough',
                    312 => 'Advice', 400 => 'Bad Request', 500 => 'Internal Server Error' }.freeze
    private_constant :STATUS_TEXT

    attr_reader :status, :value, :headers

    def initialize(status = 200, value: nil, headers: {})
      @status = status
      @value = value
      @headers = headers.to_h { |name, text| [name.to_s, text] }
    end

    # The reply's text, in `encoding` (a character it cannot hold becomes
    # "?"); `charset` names that encoding in the Charset header, `sender`
    # the ghost in the Sender header.  A String labelled as bytes is read
    # in `guess`, the ghost's encoding.
    def render(version: '3.0', charset: nil, sender: nil, encoding: Encoding::UTF_8, value_header: 'Value',
               guess: Encoding::UTF_8)
      lines = ["SHIORI/#{version} #{status} #{STATUS_TEXT.fetch(status, 'Unknown')}"]
      lines << "Charset: #{charset}" if charset
      fields = sender ? { 'Sender' => sender }.merge(headers) : headers.dup
      fields[value_header] = value if value_header && !value.nil?
      fields.each { |name, text| lines << "#{one_line(name)}: #{one_line(text)}" }
      lines.map { |line| Text.encode(line, encoding, guess) }.join(CRLF.b) + CRLF.b * 2
    end

    private

    # CR and LF bytes are never part of a character in an ASCII-compatible
    # encoding.
    def one_line(text)
      text = text.to_s
      text.b.delete("\r\n").force_encoding(text.encoding)
    end
  end

  # What save_data holds, checked and turned into UTF-8 for JSON: every
  # value that cannot be saved is named by its key path.  The kit's own.
  # (Its instances' class stays a public constant, as SaveFile's does: the
  # module lets a session's classes be collected through the constants
  # under ShioriKit that it can list.)
  class Plain
    attr_reader :faults

    def initialize(encoding)
      @encoding = encoding
      @faults = []
      @open = Set.new
    end

    # `value` as plain UTF-8 data, with `faults` naming what is not.
    def convert(value, at = 'save_data')
      case value
      when String then string(value, at)
      when Integer, true, false, nil then value
      when Float then value.finite? ? value : fault("#{at} is #{value}, which JSON cannot hold")
      when Array then nested(value, at) { value.each_with_index.map { |v, i| convert(v, "#{at}[#{i}]") } }
      when Hash then nested(value, at) { entries(value, at) }
      else fault("#{at} holds #{value.class}")
      end
    end

    private

    def fault(text)
      @faults << text
      nil
    end

    def string(value, at)
      text = value.encoding == Encoding::BINARY ? value.dup.force_encoding(@encoding) : value
      return fault("#{at} holds bytes that are not #{text.encoding} text") unless text.valid_encoding?

      text.encode(Encoding::UTF_8)
    rescue EncodingError
      fault("#{at} holds #{value.encoding} text that has no UTF-8 form")
    end

    # A value that holds itself, directly or not, cannot be written.
    def nested(value, at)
      return fault("#{at} holds a value that holds it (a cycle)") if @open.include?(value.object_id)

      @open << value.object_id
      begin
        yield
      ensure
        @open.delete(value.object_id)
      end
    end

    def entries(value, at)
      value.to_h do |k, v|
        next [nil, fault("#{at} has the key #{k.inspect}, not a String")] unless k.is_a?(String)

        path = "#{at}[#{Text.shown(k, @encoding)}]"
        [string(k, "the key #{path}"), convert(v, path)]
      end
    end
  end

  # The ghost's variables, kept in one file of its folder: written to a
  # temporary file and renamed over the old one, which becomes the backup.
  # The kit's own.
  class SaveFile
    NAME = 'save_data.json'

    attr_reader :path, :backup, :temporary

    def initialize(dir, encoding = Encoding::UTF_8)
      @path = File.join(dir, NAME)
      @backup = "#{@path}.bak"
      @temporary = "#{@path}.tmp"
      @encoding = encoding
    end

    # The saved Hash, in the ghost's encoding: from the file; when it is
    # missing, from a whole temporary file that is not older than the
    # backup (a save cut short between its two renames); else, or when it
    # cannot be read (said on the console), from the backup; else empty.
    def read
      sources = File.exist?(path) ? [[path, NAME]] : unfinished
      sources << [backup, "#{NAME}.bak"] if File.exist?(backup)
      sources.each_with_index do |(file, name), i|
        data = read_file(file)
        $stderr.puts "#{NAME} is missing; using #{name}, a whole save newer than its backup" if file == temporary
        return data
      rescue StandardError => e
        following = sources[i + 1]
        rest = following.nil? ? 'starting empty' : "using #{following[0] == backup ? 'its backup' : following[1]}"
        $stderr.puts "#{name}: #{e.message} (#{e.class}); #{rest}"
      end
      {}
    end

    # Writes `data`; false, with the reason on the console and the files on
    # disk untouched, when it cannot.
    def write(data)
      raise TypeError, "save_data holds #{data.class}, not a Hash" unless data.is_a?(Hash)

      plain = Plain.new(@encoding)
      json = plain.convert(data)
      unless plain.faults.empty?
        raise TypeError, "#{plain.faults.join('; ')}: not a plain value (String, number, true, false, nil, " \
                         'Array, Hash with String keys)'
      end

      text = JSON.pretty_generate(json)
      File.open(temporary, 'wb') do |file|
        file.write(text)
        file.flush
        file.fsync
      end
      renamed = File.exist?(path) && File.rename(path, backup)
      File.rename(temporary, path)
      true
    rescue StandardError => e
      # Once the old file is the backup, a whole temporary file is the save.
      File.delete(temporary) if !renamed && File.exist?(temporary) rescue nil
      $stderr.puts Text.recode("#{NAME} was not saved: #{e.message} (#{e.class}); the previous files are untouched",
                               @encoding, @encoding)
      false
    end

    private

    def unfinished
      return [] unless File.exist?(temporary)
      return [] if File.exist?(backup) && File.mtime(temporary) < File.mtime(backup)

      [[temporary, "#{NAME}.tmp"]]
    end

    def read_file(file)
      data = JSON.parse(File.read(file, mode: 'rb', encoding: Encoding::UTF_8))
      raise TypeError, 'it holds no Hash' unless data.is_a?(Hash)

      Text.in_encoding(data, @encoding)
    end
  end


  # What a ghost's class declares in its body, by class: the handlers a
  # request from outside the machine may reach, the options of the plugins
  # it calls, and the file that included the kit.  The kit keeps them, so
  # that the class gains nothing but the words it declares with.
  module Declarations
    class << self
      # The declarations of `mod`, begun at its first.
      def of(mod) = (registry[mod] ||= { external_handlers: Set.new, saori_options: {}, source: nil })

      # Those of `mod` and its ancestors, nearest first.
      def along(mod) = mod.ancestors.filter_map { |ancestor| registry[ancestor] }

      # Whether `mod` or an ancestor marked the handler `name` external.
      def external?(mod, name) = along(mod).any? { |declared| declared[:external_handlers].include?(name) }

      private

      def registry = (@registry ||= {}.compare_by_identity)
    end
  end
  private_constant :Declarations

  # The words of a ghost's class body.
  module External
    # Marks handlers that a request from outside the machine may reach:
    # `external def on_x(req) = ...`, or `external :on_x, :on_y`.
    def external(*names)
      Declarations.of(self)[:external_handlers].merge(names.map(&:to_sym))
      names.size == 1 ? names.first : names
    end
  end
  private_constant :External

  # Included in the ghost's Shiori class: the raw contract's load, unload
  # and request, built on handlers.
  module Ghost
    # The hooks are not events: no request reaches them.
    HOOKS = %i[on_load on_unload].freeze

    RESOURCES = { 'name' => %i[NAME], 'craftman' => %i[CRAFTMAN], 'craftmanw' => %i[CRAFTMANW CRAFTMAN],
                  'version' => %i[VERSION] }.freeze

    private_constant :HOOKS, :RESOURCES

    # The file that included the kit: its magic comment is the ghost's
    # encoding unless the class sets ENCODING.
    def self.included(base)
      base.extend(External)
      here = __FILE__
      Declarations.of(base)[:source] =
        caller_locations(1).map { |l| l.absolute_path || l.path }.find { |p| p && p != here }
    end

    # The method for an ID, in the ID's encoding: a leading "On" goes, words
    # of ASCII capitals are split with "_" (OnMouseDoubleClick ->
    # on_mouse_double_click), ASCII letters are made lower case, each run of
    # other ASCII characters becomes one "_", and every other character is
    # kept (On選択肢はい -> on_選択肢はい).
    def self.handler_name(id)
      word = id.valid_encoding? ? id : id.b
      word = word.sub(/\AOn(?=[A-Z0-9]|[^\x00-\x7F])/, '')
      word = word.gsub(/([A-Z\d]+)([A-Z][a-z])/, '\1_\2').gsub(/([a-z\d]|[^\x00-\x7F])([A-Z])/, '\1_\2')
      :"on_#{word.gsub(/[\x00-\x2F\x3A-\x40\x5B-\x60\x7B-\x7F]+/, '_').tr('A-Z', 'a-z')}"
    end

    # The encoding of every text inside the ghost: the class's ENCODING, or
    # that of the file that included the kit, UTF-8 when it names none.
    def encoding
      @encoding ||= if self.class.const_defined?(:ENCODING)
                      Text.text_encoding(Encoding.find(self.class.const_get(:ENCODING).to_s))
                    else
                      source = Declarations.along(self.class).filter_map { |declared| declared[:source] }.first
                      source ? Text.source_encoding(source) : Encoding::UTF_8
                    end
    end

    # The ghost's variables: plain values, loaded at load, saved at unload
    # and by save_now.
    def save_data
      @save_data ||= {}
    end

    # Saves save_data now; false when it could not (the console says why).
    def save_now
      @save_file ? @save_file.write(save_data) : false
    end

    # The ghost's folder, as load received it.
    attr_reader :ghost_dir

    def load(dir)
      @ghost_dir = dir
      seed = ShioriKit.seed
      srand(seed) if seed
      @save_file = SaveFile.new(dir, encoding)
      @save_data = @save_file.read
      respond_to?(:on_load) ? on_load(dir) != false : true
    end

    # The on_unload hook's answer decides; save_data is saved even when the
    # hook raises, and the raise goes on to the module.
    def unload
      respond_to?(:on_unload) ? on_unload != false : true
    ensure
      save_now
    end

    def request(text)
      req = Request.parse(text, encoding: encoding)
    rescue BadRequest, EncodingError => e
      bad_request(text, e.message)
    else
      begin
        reply_to(req, answer(req))
      rescue StandardError, ScriptError, SystemStackError => e
        failed(req, e)
      end
    end

    private

    # The handler's answer, or nil when no handler may take the request.
    # A request from outside reaches only an external handler: no
    # resource, no version handshake.
    def answer(req)
      name = Ghost.handler_name(req.id)
      return nil if req.external? && (req.form == 'Version' || !Declarations.external?(self.class, name))
      return version_handshake if req.version2? && req.form == 'Version'
      if !HOOKS.include?(name) && respond_to?(name)
        return method(name).arity.zero? ? public_send(name) : public_send(name, req)
      end

      resource(req.id) unless req.version2? || req.external?
    end

    # name, craftman(w) and version, from the class's constants.
    def resource(id)
      constant = RESOURCES.fetch(id.b, []).find { |name| self.class.const_defined?(name) }
      constant && self.class.const_get(constant).to_s
    end

    # The answer to "GET Version SHIORI/2.x": a 3.0 reply, after which the
    # host speaks 3.0.
    def version_handshake
      headers = { 'ID' => resource('name'), 'Craftman' => resource('craftman'), 'Version' => resource('version') }
      Response.new(200, headers: headers.compact)
    end

    # A NOTIFY only informs: its handler runs, and the host gets 204 unless
    # the handler answered a Response.
    def reply_to(req, answer)
      response = case answer
                 when Response then answer
                 when nil then Response.new(204)
                 else
                   if req.notify? then Response.new(204)
                   elsif answer.is_a?(String) then Response.new(200, value: answer)
                   else not_a_reply(Ghost.handler_name(req.id), answer)
                   end
                 end
      render(req, response)
    end

    # The fault of a handler that answered what no reply is, placed where
    # the handler is defined.
    def not_a_reply(name, answer)
      file, line = respond_to?(name) && method(name).source_location
      raise TypeError, "#{name} answered #{answer.class}, not a String, a ShioriKit::Response or nil",
            file ? ["#{File.expand_path(file)}:#{line}:in `#{name}'"] : caller
    end

    def render(req, response)
      if req.version2? && !(req.form == 'Version' && response.status == 200)
        return response.render(version: req.version, encoding: req.charset, guess: encoding,
                               value_header: FORMS_2X[req.form])
      end

      response.render(charset: req.charset_name, sender: resource('name'), encoding: req.charset, guess: encoding)
    end

    # 400 for a request the kit cannot read, saying why to a 3.x host, in
    # its Charset when that can be read, else in UTF-8.
    def bad_request(text, why)
      raw = text.b
      version = raw[%r{\A[^\r\n]* SHIORI/(\d\.\d)\r?$}n, 1] || '3.0'
      version = '3.0' unless version.start_with?('2.', '3.')
      return Response.new(400).render(version: version) if version.start_with?('2.')

      named = raw[/^Charset:[ \t]?([^\r\n]*)\r?$/n, 1] || DEFAULT_CHARSET
      charset = begin
        [Text.encoding_named(named), named]
      rescue BadRequest
        [Encoding::UTF_8, 'UTF-8']
      end
      Response.new(400, headers: { 'ErrorLevel' => 'warning', 'ErrorDescription' => why.b })
              .render(charset: charset[1], sender: resource('name'), encoding: charset[0], guess: encoding)
    end

    # 500 for a handler that raised: the console gets the backtrace under
    # the call's name, and the host the place and the message.
    def failed(req, error)
      text = ErrorReport.text(error, encoding)
      $stderr.write("Error in Shiori#request (#{Ghost.handler_name(req.id)}):\n", text[:report])
      parts = [ErrorReport.place(error, ghost_dir), error.class.name, text[:message]].compact
      line = parts.map { |part| Text.recode(part, encoding, encoding) || part.b.gsub(/[\x80-\xFF]/n, '?') }
                  .join(': ').gsub(/[\x00-\x1f\x7f]+/, ' ').strip
      return Response.new(500).render(version: req.version) if req.version2?

      description = Text.cut(line, 300, req.charset)
      render(req, Response.new(500, headers: { 'ErrorLevel' => 'error', 'ErrorDescription' => description }))
    end
  end

  # What a handler's failure says: its message and console report in the
  # ghost's encoding, and the place it happened.
  module ErrorReport
    module_function

    # The message and the console report of an error, in `encoding`, read
    # while that is the internal encoding: a receiver in the message (the
    # String of `undefined method for "鏡示":String`) then shows its text.
    def text(error, encoding)
      message, report = Text.with_internal(encoding) do
        message = (error.message rescue '(its message could not be read)')
        [message, begin
          error.full_message(highlight: false, order: :top)
        rescue EncodingError
          ([("#{error.backtrace&.first}: ".b + message.to_s.b + " (#{error.class})".b)] +
            Array(error.backtrace).drop(1).map { |line| "\tfrom #{line}".b }).join("\n".b) + "\n".b
        end]
      end
      { message: unescaped(Text.recode(message, encoding, encoding), encoding) || message.to_s.b,
        report: unescaped(Text.recode(report, encoding, encoding), encoding) || report.to_s.b }
    end

    # Ruby shows a Windows-31J String inspected in another encoding as
    # "\x{955C}\x{8EA6}": each such character, when it is one in code page
    # 932, as the text it stands for.
    def unescaped(text, encoding)
      text&.gsub(/\\x\{(\h{4})\}/) do
        character = [Regexp.last_match(1)].pack('H*').force_encoding(Encoding::Windows_31J)
        character.valid_encoding? ? character.encode(encoding, undef: :replace) : Regexp.last_match(0)
      end
    end

    # "shiori.rb:12": the first place of the backtrace in the ghost's folder,
    # relative to it, or the first place when none is there.
    def place(error, dir)
      places = if error.backtrace_locations
                 error.backtrace_locations.map { |l| [comparable(l.absolute_path || l.path), l.lineno] }
               else
                 Array(error.backtrace).filter_map { |l| (m = l.match(/\A(.+?):(\d+)/)) && [comparable(m[1]), m[2].to_i] }
               end
      folder = dir && comparable(dir)
      folder += '/' if folder && !folder.end_with?('/')
      path, line = places.find { |p, _| folder && p.start_with?(folder) } || places.first
      path && "#{folder && path.start_with?(folder) ? path.delete_prefix(folder) : path}:#{line}"
    end

    # A path as UTF-8 with "/" between names.
    def comparable(path)
      path = Text.recode(path.to_s, Encoding::UTF_8, path.to_s.encoding) || path.to_s.b
      File::ALT_SEPARATOR ? path.tr(File::ALT_SEPARATOR, '/') : path
    end
  end
  private_constant :ErrorReport
end
require 'shiori_kit/saori'
