#include "script/error_description.h"

#include <string>

namespace script {
namespace {

// Evaluated once; everything a script might redefine is reached through
// the objects themselves, and every step that can fail has a fallback.
constexpr const char *kDescriber = R"RUBY(
Module.new do
  def self.utf8(text)
    text = text.to_s
    bytes = text.b
    utf8 = bytes.dup.force_encoding(Encoding::UTF_8)
    return utf8 if utf8.valid_encoding?
    if text.encoding != Encoding::BINARY && text.valid_encoding?
      converted = (text.encode(Encoding::UTF_8) rescue nil)
      return converted if converted
    end
    sjis = bytes.dup.force_encoding(Encoding::Windows_31J)
    converted = (sjis.encode(Encoding::UTF_8) rescue nil) if sjis.valid_encoding?
    converted || utf8.scrub('?')
  end

  # Where the failure happened: the first frame in the ghost's directory
  # (the directory of shiori.rb), named relative to it.  Paths are compared
  # as UTF-8 with '/' between names: on Windows the interpreter names a
  # required file with '/' in its own encoding, the host's folder with '\\'
  # in the ANSI code page's.
  def self.comparable(path)
    path = utf8(path)
    File::ALT_SEPARATOR ? path.tr(File::ALT_SEPARATOR, '/') : path
  end

  def self.where(error, dir)
    locations = (error.backtrace_locations rescue nil) || []
    paths = locations.map { |l| [comparable((l.absolute_path || l.path).to_s), l.lineno] }
    path, line = paths.find { |p, _| dir && p.start_with?(dir) } || paths.first
    return '' unless path
    " at #{dir && path.start_with?(dir) ? path.delete_prefix(dir) : path}:#{line}"
  end

  def self.text(method, kind, error, answer)
    dir = (comparable(File.dirname(Object.const_source_location(:Shiori)[0])) + '/' rescue nil)
    if error
      message = (error.message rescue nil)
      parts = [utf8(error.class.name || 'an exception'), ': ', utf8(message || '(its message could not be read)'),
               utf8(where(error, dir))]
      parts.unshift(utf8(kind), ': ') unless kind.empty?
      parts.join
    elsif !kind.empty?
      "#{method}: #{kind}"
    else
      "#{method} answered #{utf8(answer.class.name || 'an object')}, not a String"
    end
  end

  def self.charset(request)
    name = request.b[/^Charset:[ \t]*([^\r\n]*?)[ \t]*\r?$/i, 1]
    name && !name.empty? ? (Encoding.find(name) rescue nil) : nil
  end

  def self.describe(method, kind, error, answer, request, limit)
    line = text(method, kind, error, answer).gsub(/[\x00-\x1f\x7f]+/, ' ').strip
    target = charset(request)
    encoded = (line.encode(target) rescue nil) if target
    encoded = line unless encoded && encoded.bytes.none? { |b| b < 0x20 || b == 0x7f }
    if encoded.bytesize > limit
      cut = +''.encode(encoded.encoding)
      ellipsis = '...'.encode(encoded.encoding)
      encoded.each_char do |c|
        break if cut.bytesize + c.bytesize + ellipsis.bytesize > limit
        cut << c
      end
      encoded = cut << ellipsis
    end
    encoded.b
  end
end
)RUBY";

rb::VALUE g_describer = 0;

const char *KindName(rb::Exit exit) {
    switch (exit) {
    case rb::Exit::Throw: return "";  // UncaughtThrowError names itself
    case rb::Exit::Jump: return "a break or return out of its block";
    case rb::Exit::Fatal: return "the interpreter's fatal error";
    case rb::Exit::CppException: return "the module failed while calling it";
    case rb::Exit::OutOfMemory: return "the module ran out of memory";
    default: return "";
    }
}

}  // namespace

ByteString DescribeFailure(const char *method, const rb::Outcome &outcome, std::optional<rb::VALUE> answer,
                           std::string_view request) {
    using rb::VALUE;
    ByteString description;
    const bool haveError = rb::Test(outcome.error);
    // Charset is a header: the body, if any, is never needed.
    const std::string_view headers = request.substr(0, request.find("\r\n\r\n"));
    rb::Protect(method, [&] {
        if (!rb::Test(g_describer)) {
            g_describer = rb::Evaluate(kDescriber);
            rb::KeepAlive(&g_describer);
        }
        VALUE args[] = {rb::TextString(method), rb::TextString(KindName(outcome.exit)),
                        haveError ? outcome.error : rb::Nil(), answer ? *answer : rb::Nil(),
                        rb::Api().rb_str_new(headers.data(), static_cast<long>(headers.size())),
                        rb::Integer(static_cast<long>(kDescriptionLimit))};
        VALUE text = rb::Call(g_describer, "describe", 6, args);
        if (!rb::IsString(text)) return;
        const std::string_view bytes = rb::BytesOf(text);
        description.assign(bytes.data(), bytes.size());
    });
    if (description.empty()) description = std::string(method) + " failed";
    return description;
}

}  // namespace script
