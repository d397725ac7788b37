# The texts of failures: the line of an error reply (describe) and the
# report of a failed set-up (set_up_failure), in the encodings they go out
# in.  Evaluated once; everything a script might redefine is reached through
# the objects themselves, and every step that can fail has a fallback.
# An interpreter without its library (on Windows, its DLL copied alone)
# has no constants Encoding::UTF_8 and the like, yet finds its built-in
# encodings by name.
Module.new do
  @utf8 = (Encoding::UTF_8 rescue Encoding.find('UTF-8'))
  @binary = (Encoding::BINARY rescue Encoding.find('ASCII-8BIT'))
  # Without its library the interpreter warns of the encoding it cannot
  # load, and gives ASCII-8BIT for it.
  find = lambda do |name|
    verbose, $VERBOSE = $VERBOSE, nil
    found = (Encoding.find(name) rescue nil)
    found unless found == @binary
  ensure
    $VERBOSE = verbose
  end
  @windows_31j = (Encoding::Windows_31J rescue find.('Windows-31J'))
  @shift_jis = (Encoding::Shift_JIS rescue find.('Shift_JIS'))

  def self.utf8(text)
    text = text.to_s
    bytes = text.b
    utf8 = bytes.dup.force_encoding(@utf8)
    return utf8 if utf8.valid_encoding?
    if text.encoding != @binary && text.valid_encoding?
      converted = (text.encode(@utf8) rescue nil)
      return converted if converted
    end
    sjis = bytes.dup.force_encoding(@windows_31j) if @windows_31j
    converted = (sjis.encode(@utf8) rescue nil) if sjis&.valid_encoding?
    converted || utf8.scrub('?')
  end

  # Paths are compared as UTF-8 with '/' between names: on Windows the
  # interpreter names a required file with '/' in its own encoding, the
  # host's folder with '\\' in the ANSI code page's.
  def self.comparable(path)
    path = utf8(path)
    File::ALT_SEPARATOR ? path.tr(File::ALT_SEPARATOR, '/') : path
  end

  # The ghost's folder, ending in '/', as comparable(): that of shiori.rb,
  # or `dir` when no Shiori exists.
  def self.ghost_dir(dir)
    folder = (File.dirname(Object.const_source_location(:Shiori)[0]) rescue nil) || dir
    return nil unless folder
    folder = comparable(folder)
    folder.end_with?('/') ? folder : folder + '/'
  end

  # A file's name as the ghost's author knows it: relative to its folder.
  def self.relative(path, dir)
    path = comparable(path)
    dir && path.start_with?(dir) ? path.delete_prefix(dir) : path
  end

  # Where the failure happened, "shiori.rb:12", or nil: the place a
  # SyntaxError's message starts with, else the first frame in the ghost's
  # folder, else the first frame but the module's own evaluated text.
  def self.where(error, dir)
    if error.is_a?(SyntaxError)
      place = (error.message.to_s.b[/\A(.+?:\d+): /n, 1] rescue nil)
      return relative(place, dir) if place
    end
    locations = (error.backtrace_locations rescue nil) || []
    paths = locations.map { |l| [comparable((l.absolute_path || l.path).to_s), l.lineno] }.reject { |p, _| p == 'eval' }
    path, line = paths.find { |p, _| dir && p.start_with?(dir) } || paths.first
    path && "#{relative(path, dir)}:#{line}"
  end

  # The exception's message; a SyntaxError's without the places it starts
  # its lines with, which where() gives first.
  def self.message(error)
    text = (error.message rescue nil)
    return '(its message could not be read)' unless text
    error.is_a?(SyntaxError) ? text.to_s.b.gsub(/^.+?:\d+: /n, '') : text
  end

  # `unplaced` stands first when the failure has no place.
  def self.text(method, kind, error, answer, dir, unplaced = nil)
    if error
      parts = [where(error, ghost_dir(dir)) || unplaced, (kind unless kind.empty?), error.class.name || 'an exception',
               message(error)]
      parts.compact.map { |part| utf8(part) }.join(': ')
    elsif !kind.empty?
      "#{method}: #{kind}"
    else
      "#{method} answered #{utf8(answer.class.name || 'an object')}, not a String"
    end
  end

  # The encoding that a request's Charset names and the name as sent, or
  # nil.  Windows hosts mean code page 932 by Shift_JIS: ① and ～ exist only
  # there.
  def self.charset(request)
    name = request.b[/^Charset:[ \t]*([^\r\n]*?)[ \t]*\r?$/i, 1]
    return nil if name.nil? || name.empty?
    encoding = (Encoding.find(name) rescue nil)
    encoding = @windows_31j if @shift_jis && encoding == @shift_jis
    encoding && [encoding, name]
  end

  # "CHARSET\nTEXT": the line in the request's Charset when that can encode
  # it, else UTF-8, cut to `limit` bytes; CHARSET is empty for plain ASCII.
  def self.encode(line, request, limit)
    line = utf8(line).gsub(/[\x00-\x1f\x7f]+/, ' ').strip
    target, name = charset(request)
    encoded = (line.encode(target) rescue nil) if target
    encoded, name = line, 'UTF-8' unless encoded && encoded.bytes.none? { |b| b < 0x20 || b == 0x7f }
    if encoded.bytesize > limit
      cut = +''.encode(encoded.encoding)
      ellipsis = '...'.encode(encoded.encoding)
      encoded.each_char do |c|
        break if cut.bytesize + c.bytesize + ellipsis.bytesize > limit
        cut << c
      end
      encoded = cut << ellipsis
    end
    "#{encoded.ascii_only? ? '' : name}\n".b + encoded.b
  end

  def self.describe(method, kind, error, answer, request, limit)
    encode(text(method, kind, error, answer, nil), request, limit)
  end

  def self.set_up_failure(what, kind, error, dir)
    text(what, kind, error, nil, dir, what).b
  end
end
