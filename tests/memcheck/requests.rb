# Writes a request file of N requests, alternating GET and NOTIFY.
n = Integer(ARGV.fetch(0))
n.times do |i|
  kind = i.even? ? 'GET' : 'NOTIFY'
  puts "#{kind} SHIORI/3.0", 'Charset: UTF-8', 'Sender: memcheck', "ID: OnSecondChange",
       "Reference0: #{i}", ''
end
