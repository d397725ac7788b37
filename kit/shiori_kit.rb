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
# request's Charset.  It keeps `save_data` in the ghost's folder.  It never
# raises into the module for a request it cannot read: that is answered 400.
# A handler that raises does raise, so the module's error reply and the
# console say where.

require 'json'
require 'set'

module ShioriKit
  CRLF = "\r\n"

  # A request the kit cannot read: answered 400 with the reason.
  class BadRequest < StandardError; end

  # The encoding a Charset header names.  Windows hosts mean code page 932
  # by Shift_JIS: characters such as ① and ～ exist only there.
  def self.encoding_named(name)
    encoding = Encoding.find(name)
    encoding == Encoding::Shift_JIS ? Encoding::Windows_31J : encoding
  rescue ArgumentError
    raise BadRequest, "unknown Charset #{name.b.inspect}"
  end

  # One request, as the host sent it.
  class Request
    # SHIORI/2.x request forms the kit knows, and the reply header that
    # carries the answer.
    FORMS_2X = { 'Version' => nil, 'Sentence' => 'Sentence', 'String' => 'String',
                 'OwnerGhostName' => nil, 'TEACH' => nil }.freeze

    attr_reader :method, :version, :form, :id, :headers, :references, :charset, :charset_name

    # Reads the request text (bytes).  Raises BadRequest when it cannot.
    def self.parse(text)
      lines = text.b.split(CRLF, -1)
      first = lines.shift.to_s
      match = first.match(%r{\A([A-Z]+)(?: ([A-Za-z]+))? SHIORI/(\d\.\d)\z})
      raise BadRequest, "unreadable request line #{first[0, 40].inspect}" unless match

      headers = {}
      lines.each do |line|
        break if line.empty?
        name, value = line.split(/:[ \t]?/n, 2)
        raise BadRequest, "malformed header line #{line[0, 40].inspect}" if value.nil? || name.empty?

        headers[name] = value
      end
      new(match[1], match[3], match[2], headers)
    end

    def initialize(method, version, form, raw_headers)
      @method = method
      @version = version
      @form = method == 'TEACH' ? 'TEACH' : form
      known = if version.start_with?('2.') then FORMS_2X.key?(@form)
              else version.start_with?('3.') && form.nil? && %w[GET NOTIFY].include?(method)
              end
      raise BadRequest, "unknown request #{[method, form].compact.join(' ')} for SHIORI/#{version}" unless known

      @charset_name = raw_headers['Charset'] || 'Shift_JIS'
      @charset = ShioriKit.encoding_named(@charset_name)
      @headers = raw_headers.transform_values { |value| decode(value) }.freeze
      @id = @headers['ID'] || @headers['Event'] || (@form unless @form == 'Sentence' || @form == 'String')
      raise BadRequest, 'no ID' if @id.nil? || @id.empty?

      @references = @headers.filter_map { |name, value| [$1.to_i, value] if name =~ /\AReference(\d+)\z/ }
                            .sort.each_with_object([]) { |(n, value), list| list[n] = value }.freeze
    end

    def [](name) = @headers[name]
    def get? = @method == 'GET'
    def notify? = @method == 'NOTIFY'
    def version2? = @version.start_with?('2.')
    def security_level = (@headers['SecurityLevel'] || 'local').downcase
    def external? = security_level == 'external'
    def sender = @headers['Sender']
    def status = @headers['Status']

    private

    # A header value in the request's charset, or in Encoding.default_internal
    # when the ghost set one; a byte that does not belong is replaced.
    def decode(bytes)
      value = bytes.dup.force_encoding(@charset)
      value = value.scrub unless value.valid_encoding?
      target = Encoding.default_internal
      target && target != @charset ? value.encode(target, invalid: :replace, undef: :replace) : value
    end
  end

  # A reply under the handler's full control: status and extra headers.
  class Response
    STATUS_TEXT = { 200 => 'OK', 204 => 'No Content', 310 => 'Communicate', 311 => 'Not Enough',
                    312 => 'Advice', 400 => 'Bad Request', 500 => 'Internal Server Error' }.freeze

    attr_reader :status, :value, :headers

    def initialize(status = 200, value: nil, **headers)
      @status = status
      @value = value
      @headers = headers.transform_keys(&:to_s)
    end

    # The reply's text, in `encoding` (a character it cannot hold becomes
    # "?"); `charset` names that encoding in the Charset header, `sender`
    # the ghost in the Sender header.
    def render(version: '3.0', charset: nil, sender: nil, encoding: Encoding::UTF_8, value_header: 'Value')
      lines = ["SHIORI/#{version} #{status} #{STATUS_TEXT.fetch(status, 'Unknown')}"]
      lines << "Charset: #{charset}" if charset
      fields = sender ? { 'Sender' => sender }.merge(headers) : headers.dup
      fields[value_header] = value if value_header && !value.nil?
      fields.each { |name, text| lines << "#{one_line(name)}: #{one_line(text)}" }
      lines.map { |line| ShioriKit.encode(line, encoding) }.join(CRLF.b) + CRLF.b * 2
    end

    private

    def one_line(text) = text.to_s.delete("\r\n")
  end

  # Text in `encoding`, as bytes.  A String labelled as bytes is read as
  # UTF-8 when it is valid UTF-8 (a script without a magic comment), else
  # taken as it is.
  def self.encode(text, encoding)
    text = text.to_s
    if text.encoding == Encoding::BINARY
      utf8 = text.dup.force_encoding(Encoding::UTF_8)
      return text unless utf8.valid_encoding?

      text = utf8
    end
    text.encode(encoding, invalid: :replace, undef: :replace, replace: '?').b
  end

  # The ghost's variables, kept in one file of its folder: written to a
  # temporary file and renamed over the old one, which becomes the backup.
  class SaveFile
    NAME = 'save_data.json'

    attr_reader :path, :backup

    def initialize(dir)
      @path = File.join(dir, NAME)
      @backup = "#{@path}.bak"
      @temporary = "#{@path}.tmp"
    end

    # The saved Hash: from the file, or from the backup when the file cannot
    # be read (said on the console), or empty.
    def read
      return {} unless File.exist?(path) || File.exist?(backup)

      read_file(path)
    rescue StandardError => e
      $stderr.puts "#{NAME}: #{e.message} (#{e.class}); #{File.exist?(backup) ? 'using its backup' : 'starting empty'}"
      begin
        File.exist?(backup) ? read_file(backup) : {}
      rescue StandardError => e
        $stderr.puts "#{NAME}.bak: #{e.message} (#{e.class}); starting empty"
        {}
      end
    end

    # Writes `data`; false, with the reason on the console and the previous
    # files untouched, when it cannot.
    def write(data)
      where = ShioriKit.not_plain(data)
      raise TypeError, "#{where}, not a plain value (String, number, true, false, nil, Array, Hash)" if where

      File.open(@temporary, 'wb') do |file|
        file.write(JSON.pretty_generate(data))
        file.flush
        file.fsync
      end
      File.rename(path, backup) if File.exist?(path)
      File.rename(@temporary, path)
      true
    rescue StandardError => e
      File.delete(@temporary) if File.exist?(@temporary) rescue nil
      $stderr.puts "#{NAME} was not saved: #{e.message} (#{e.class}); the previous files are untouched"
      false
    end

    private

    def read_file(file)
      data = JSON.parse(File.read(file, encoding: Encoding::UTF_8))
      raise TypeError, 'it holds no Hash' unless data.is_a?(Hash)

      data
    end
  end

  # Where `value` holds something that is not a plain value, or nil.
  def self.not_plain(value, at = 'save_data')
    case value
    when String, Integer, Float, true, false, nil then nil
    when Array then value.each_with_index.lazy.filter_map { |v, i| not_plain(v, "#{at}[#{i}]") }.first
    when Hash
      value.lazy.filter_map do |k, v|
        k.is_a?(String) ? not_plain(v, "#{at}[#{k.inspect}]") : "#{at} has the key #{k.inspect}"
      end.first
    else "#{at} holds #{value.class}"
    end
  end

  # The handlers a request from outside the machine may reach.
  module External
    def external(*names)
      external_handlers.merge(names.map(&:to_sym))
      names.size == 1 ? names.first : names
    end

    def external_handlers
      @external_handlers ||= Set.new
    end

    def external_handler?(name)
      ancestors.any? { |mod| mod.respond_to?(:external_handlers) && mod.external_handlers.include?(name) }
    end
  end

  # Included in the ghost's Shiori class: the raw contract's load, unload
  # and request, built on handlers.
  module Ghost
    # The hooks are not events: no request reaches them.
    HOOKS = %i[on_load on_unload].freeze

    def self.included(base)
      base.extend(External)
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
      @save_file = SaveFile.new(dir)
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
      req = Request.parse(text)
    rescue BadRequest, EncodingError => e
      bad_request(text, e.message)
    else
      reply_to(req, answer(req))
    end

    # The method for an ID: OnMouseDoubleClick -> on_mouse_double_click.
    def self.handler_name(id)
      snake = id.gsub(/([A-Z\d]+)([A-Z][a-z])/, '\1_\2').gsub(/([a-z\d])([A-Z])/, '\1_\2')
      "on_#{snake.downcase.gsub(/[^a-z0-9_]+/, '_').sub(/\Aon_/, '')}".to_sym
    end

    private

    # The handler's answer, or nil when no handler may take the request.
    def answer(req)
      return version_handshake if req.version2? && req.form == 'Version'

      name = Ghost.handler_name(req.id.b)
      return nil if req.external? && !self.class.external_handler?(name)
      if !HOOKS.include?(name) && respond_to?(name)
        return method(name).arity.zero? ? public_send(name) : public_send(name, req)
      end

      resource(req.id) unless req.version2?
    end

    RESOURCES = { 'name' => %i[NAME], 'craftman' => %i[CRAFTMAN], 'craftmanw' => %i[CRAFTMANW CRAFTMAN],
                  'version' => %i[VERSION] }.freeze

    # name, craftman(w) and version, from the class's constants.
    def resource(id)
      constant = RESOURCES.fetch(id, []).find { |name| self.class.const_defined?(name) }
      constant && self.class.const_get(constant).to_s
    end

    # The answer to "GET Version SHIORI/2.x": a 3.0 reply, after which the
    # host speaks 3.0.
    def version_handshake
      headers = { 'ID' => resource('name'), 'Craftman' => resource('craftman'), 'Version' => resource('version') }
      Response.new(200, **headers.compact.transform_keys(&:to_sym))
    end

    # A NOTIFY only informs: its handler runs, and the host gets 204 unless
    # the handler answered a Response.
    def reply_to(req, answer)
      response = case answer
                 when Response then answer
                 when nil then Response.new(204)
                 when String then req.notify? ? Response.new(204) : Response.new(200, value: answer)
                 else raise TypeError, "#{Ghost.handler_name(req.id.b)} answered #{answer.class}, not a String, " \
                                       'a ShioriKit::Response or nil'
                 end
      if !req.version2? || req.form == 'Version'
        return response.render(charset: req.charset_name, sender: resource('name'), encoding: req.charset)
      end

      response.render(version: req.version, encoding: req.charset, value_header: Request::FORMS_2X[req.form])
    end

    # 400 for a request the kit cannot read, saying why to a 3.x host.
    def bad_request(text, why)
      version = text.b[%r{\A[^\r\n]* SHIORI/(\d\.\d)\r?$}n, 1] || '3.0'
      version = '3.0' unless version.start_with?('2.', '3.')
      extra = version.start_with?('3.') ? { ErrorLevel: 'warning', ErrorDescription: why } : {}
      Response.new(400, **extra).render(version: version, encoding: Encoding::UTF_8)
    end
  end
end
require 'shiori_kit/saori'
