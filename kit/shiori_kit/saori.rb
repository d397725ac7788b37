# frozen_string_literal: true

# Plugins (SAORI libraries) for a ghost on the kit: shared libraries that
# export load, request and unload as a SHIORI module does, and answer
# "EXECUTE SAORI/1.0" requests.
#
#   class Shiori
#     include ShioriKit::Ghost
#     saori 'saori/calendar.dll', external: true   # options, when it needs any
#     def on_boot(req) = "\\0#{saori('saori/calendar.dll').result('today')}\\e"
#   end
#
# A plugin is loaded at its first use and stays loaded for the session: one
# instance per library, however it is named.  The module unloads every
# plugin when the session ends.  Arguments go to the plugin in its charset
# (Shift_JIS unless declared otherwise); what comes back is in the ghost's
# encoding.  A plugin that cannot be loaded or called raises
# ShioriKit::SaoriError, which names it and what failed.

require 'shiori_kit' unless defined?(ShioriKit::Ghost)

module ShioriKit
  # A plugin that could not be loaded, refused a call, or answered nothing
  # that reads as a SAORI reply.
  class SaoriError < StandardError
    attr_reader :path

    def initialize(path, what)
      @path = path
      super("SAORI #{path}: #{what}")
    end
  end

  # The session's plugins, each by the file it was loaded from and by the
  # module's id of it, and what a call needs to know of the ghost that
  # makes it.
  module Plugins
    class << self
      # Whether the request being answered came from outside the machine.
      attr_accessor :external_request

      # The ghost's encoding, in which it reads what the plugins answer: set
      # by the ghost that names a plugin, UTF-8 until then.
      attr_writer :ghost_encoding

      def ghost_encoding = @ghost_encoding || Encoding::UTF_8

      # The plugin at `file` (a full path), loaded and checked at its first
      # use; `shown` names it in errors, as the ghost did.
      def open(file, shown: file, charset: DEFAULT_CHARSET, external: false, sender: nil)
        by_path[path_key(file)] ||= Saori.new(file, shown, charset: charset, external: external, sender: sender).load
      end

      # `path` in the folder `dir` (which ends in a separator), unless it is
      # absolute.  The folder's bytes are kept as they are: on Windows they
      # come in the ANSI code page.  Elsewhere a backslash, as ghosts made
      # for Windows write them, separates too.
      def full_path(path, dir)
        path = path.tr('\\', '/') unless File::ALT_SEPARATOR
        return path if path.match?(%r{\A(?:[/\\]|[A-Za-z]:[/\\])})

        dir + path
      rescue Encoding::CompatibilityError
        raise SaoriError.new(path, "its name (#{path.encoding}) and the ghost's folder (#{dir.encoding}) " \
                                   'are in encodings that do not mix')
      end

      # What tells two names of one file apart from names of two: separators
      # and "./" do not count, nor, on Windows, the case of ASCII letters.
      def path_key(file)
        key = file.b.tr('\\', '/').gsub(%r{/(?:\./)+}n, '/').squeeze('/')
        File::ALT_SEPARATOR ? key.downcase : key
      end

      # The Encoding of a plugin's charset (Shift_JIS is code page 932);
      # ArgumentError for a charset the interpreter does not know.
      def encoding_of(charset, path)
        Text.encoding_named(charset)
      rescue BadRequest
        raise ArgumentError, "SAORI #{path}: unknown charset #{charset.inspect}"
      end

      # The plugin loaded as the module's `id`, if any.
      def loaded_as(id) = by_id[id]

      def register(id, plugin) = (by_id[id] = plugin)

      def forget(plugin)
        [by_id, by_path].each { |plugins| plugins.delete_if { |_, known| known.equal?(plugin) } }
      end

      def loaded = by_id.values

      private

      def by_path = (@by_path ||= {})
      def by_id = (@by_id ||= {})
    end
  end
  private_constant :Plugins

  # One plugin of the session.
  class Saori
    # One reply: `status` is its code (200, 204, 400, 500...), `result` its
    # Result header (nil without one), `values` its Value0, Value1, ... (a
    # gap is nil), `headers` every header by name.
    Reply = Struct.new(:status, :status_text, :result, :values, :headers, keyword_init: true) do
      def ok? = status == 200
      def to_s = result.to_s
    end

    VERSION_LINE = 'SAORI/1.0'
    private_constant :VERSION_LINE

    class << self
      # The module's side of the calls: set when the module evaluates this
      # file, nil under a plain interpreter.
      attr_accessor :calls

      # Every plugin loaded now.
      def loaded = Plugins.loaded
    end

    attr_reader :path, :charset

    def initialize(file, shown, charset:, external:, sender:)
      @file = file
      @path = shown
      @charset = charset
      @encoding = Plugins.encoding_of(charset, shown)
      @external = external
      @sender = sender
      @id = nil
    end

    def loaded? = !@id.nil?
    def external? = @external

    # Loads the library, calls its load and checks that it speaks SAORI/1.0.
    # Answers the instance that holds it: another one when the library was
    # loaded already under another name.
    def load
      return self if loaded?

      calls = Saori.calls or raise fault('plugins can be called only inside the module')
      on_worker!
      id = calls.open(*file_name)
      raise fault(id) if id.is_a?(String)
      known = Plugins.loaded_as(id)
      return known if known

      @id = id
      probe
      Plugins.register(id, self)
    end

    # Sends the arguments (each turned into text with to_s) and answers the
    # Reply.
    def call(*args)
      if Plugins.external_request && !external?
        raise fault('refused: the request being answered came from outside the machine ' \
                    '(SecurityLevel: external), and the ghost did not mark this plugin external')
      end

      holder = load
      return holder.call(*args) unless holder.equal?(self)

      lines = ["EXECUTE #{VERSION_LINE}", *common_headers]
      args.each_with_index { |arg, i| lines << "Argument#{i}: ".b + argument(arg) }
      parse(send_request(lines))
    end

    # The Result of a call, or nil.
    def result(*args) = call(*args).result

    # Calls the plugin's unload and releases it; the next use loads it
    # afresh.
    def unload
      return false unless loaded?

      on_worker!
      Saori.calls.close(@id)
      Plugins.forget(self)
      @id = nil
      true
    end

    def inspect = "#<#{self.class} #{path}#{loaded? ? '' : ' (not loaded)'}>"

    private

    def fault(what) = SaoriError.new(path, what)

    # The library's name for the module: in UTF-8 when it is text that
    # converts, else its bytes as the system gives them (a name made in a
    # C locale, labelled US-ASCII, is such bytes).
    def file_name
      return [@file.b, false] if @file.encoding == Encoding::BINARY

      [@file.encode(Encoding::UTF_8).b, true]
    rescue EncodingError
      [@file.b, false]
    end

    def on_worker!
      return if Thread.current == Thread.main

      raise fault('called from a thread of the ghost\'s own: plugins are called on the module\'s thread only')
    end

    def common_headers
      ["Charset: #{charset}", "Sender: ".b + Text.encode(@sender || 'shiori-ruby', @encoding),
       "SecurityLevel: #{Plugins.external_request ? 'External' : 'Local'}"]
    end

    # An argument in the plugin's charset.  A line end would end the
    # request's header line: CR LF becomes LF, which plugins read as part of
    # the line.
    def argument(value)
      Text.encode(value.to_s, @encoding).gsub("\r\n".b, "\n".b)
    end

    def send_request(lines)
      on_worker!
      text = "#{lines.map(&:b).join("\r\n".b)}\r\n\r\n".b
      Saori.calls.request(@id, text) || raise(fault(Saori.calls.failure))
    end

    # GET Version: a library that does not answer SAORI/1.0 is released.
    def probe
      reply = send_request(["GET Version #{VERSION_LINE}", *common_headers.first(2)])
      first = reply.b[/\A[^\r\n]*/n]
      return if first.start_with?("#{VERSION_LINE} ")

      raise fault("does not speak #{VERSION_LINE}: its version probe answered #{first[0, 60].inspect}")
    rescue SaoriError
      unload
      raise
    end

    # A reply as plugins write it: lines end in CR LF, or all in LF; a bare
    # LF inside a CR LF line belongs to the line; the empty line that closes
    # it may be missing; NULs after it are dropped.  Without a Charset of
    # its own it is in the plugin's.
    def parse(bytes)
      bytes = without_trailing_nuls(bytes.b)
      raise fault('answered an empty reply') if bytes.empty?

      lines = bytes.split(bytes.include?("\r\n") ? "\r\n" : "\n", -1)
      first = lines.shift
      status = first.match(%r{\ASAORI/\d+\.\d+[ \t]+(\d{3})(?:[ \t]+(.*))?\z}n)
      raise fault("answered an unreadable reply: #{first[0, 60].inspect}") unless status

      raw = read_headers(lines)
      charset = raw.find { |name, _| name.casecmp?('Charset') }&.last
      encoding = (charset && (Text.encoding_named(charset) rescue nil)) || @encoding
      target = Plugins.ghost_encoding
      text = ->(field) { decode(field, encoding, target) }
      headers = raw.to_h { |name, value| [text.(name), text.(value)] }
      Reply.new(status: status[1].to_i, status_text: text.(status[2].to_s),
                result: headers.find { |name, _| name.casecmp?('Result') }&.last,
                values: values_of(headers), headers: headers.freeze)
    end

    # (A regexp anchored at the end tries every position of a reply of
    # several MiB.)
    def without_trailing_nuls(bytes)
      size = bytes.bytesize
      size -= 1 while size.positive? && bytes.getbyte(size - 1).zero?
      size == bytes.bytesize ? bytes : bytes.byteslice(0, size)
    end

    # Name and value of each header line up to the empty line, the first of
    # a name kept; a line without a colon is no header.
    def read_headers(lines)
      lines.take_while { |line| !line.empty? }.each_with_object({}) do |line, raw|
        colon = line.index(':')
        next if colon.nil? || colon.zero?

        name = line.byteslice(0, colon)
        start = colon + 1
        start += 1 while [0x20, 0x09].include?(line.getbyte(start))
        raw[name] ||= line.byteslice(start, line.bytesize - start)
      end
    end

    def values_of(headers)
      headers.filter_map { |name, value| [$1.to_i, value] if name =~ /\AValue(\d+)\z/i }
             .sort_by(&:first).each_with_object([]) { |(n, value), list| list[n] = value }
    end

    # Text of the reply in the ghost's encoding; a byte that does not belong
    # is replaced.
    def decode(bytes, encoding, target)
      text = bytes.dup.force_encoding(encoding)
      return text.force_encoding(target) if text.ascii_only? && target.ascii_compatible?

      text = text.scrub unless text.valid_encoding?
      text.encoding == target ? text : text.encode(target, invalid: :replace, undef: :replace)
    end
  end

  module External
    # Declares the options of a plugin the ghost calls: `charset` is what
    # the plugin reads and writes (Shift_JIS, read as code page 932, unless
    # given); `external: true` lets handlers that answer a request from
    # outside the machine call it.
    def saori(path, charset: DEFAULT_CHARSET, external: false)
      Plugins.encoding_of(charset, path)
      Declarations.of(self)[:saori_options][path] = { charset: charset, external: external }
      nil
    end
  end

  module Ghost
    # The plugin at `path` (relative to the ghost's folder), loaded at its
    # first use in the session.
    def saori(path)
      dir = ghost_dir or raise SaoriError.new(path, 'no plugin can be loaded before the ghost\'s load')
      file = Plugins.full_path(path.to_s, dir)
      Plugins.ghost_encoding = encoding
      Plugins.open(file, shown: path, sender: (self.class::NAME.to_s if self.class.const_defined?(:NAME)),
                         **saori_options_for(file, dir))
    end

    private

    # The options the class, or the nearest ancestor, declared for `file`.
    def saori_options_for(file, dir)
      key = Plugins.path_key(file)
      Declarations.along(self.class).each do |declared|
        declared[:saori_options].each do |path, given|
          return given if Plugins.path_key(Plugins.full_path(path, dir)) == key
        end
      end
      {}
    end

    # Marks the handler's run as an answer to an external request, for the
    # plugins' guard.
    module ExternalRequestMark
      private

      def answer(req)
        before = Plugins.external_request
        Plugins.external_request = req.external?
        super
      ensure
        Plugins.external_request = before
      end
    end
    private_constant :ExternalRequestMark
    prepend ExternalRequestMark
  end
end
