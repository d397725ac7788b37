# Keeps the console of a session that ended with an error (a line the
# module or the kit starts with "Error in ") as "ruby_console.txt.1",
# replacing an older one, so that the next session's fresh console does
# not erase the backtrace being fixed.
->(path) {
  return nil unless File.file?(path)
  errored = File.open(path, 'rb') { |file| file.each_line.any? { |line| line.start_with?('Error in ') } }
  File.rename(path, path + '.1') if errored
  nil
}
