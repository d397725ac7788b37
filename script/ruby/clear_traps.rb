# Clears the interpreter's trap commands of the given signals (0 is the
# EXIT trap): a block stays with the interpreter, and would run whenever
# the interpreter's handler next takes the signal.  SIGCHLD and EXIT are
# set back to the interpreter's default; the others to IGNORE for the
# moment, which loses a signal that arrives before the session's
# disposition is back rather than acting on it.
->(numbers, chld) {
  numbers.each do |n|
    trap(n, n == 0 || n == chld ? 'DEFAULT' : 'IGNORE')
  rescue ArgumentError
  end
  nil
}
