# An exception's report: full_message without highlighting, the message on
# top.  Where full_message cannot join the message and the backtrace (3.3
# raises when the backtrace is in Windows-31J, a ghost folder's name in code
# page 932, and the message in UTF-8), the same report is joined as bytes,
# as 3.1 joins it.
->(e) do
  e.full_message(highlight: false, order: :top)
rescue Encoding::CompatibilityError
  place, *rest = (e.backtrace || []).map { |line| line.to_s.b }
  text = place ? place + ': '.b : ''.b
  text << e.message.to_s.b << " (#{e.class})\n".b
  rest.each { |line| text << "\tfrom ".b << line << "\n".b }
  text
end
