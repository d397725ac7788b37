# Registered before any script runs, this at_exit block is the last to
# run.  Once armed (at the host's exit), it turns the end of an earlier
# block by a signal exception (`at_exit { raise Interrupt }`) into a
# silent exit: the interpreter would otherwise raise that signal as it
# finishes, to die of it as plain Ruby does, and from 3.3 on it unblocks
# the signal first, so the host would die of it.  Unarmed, in a process
# the script forked, plain Ruby's way stays.  Answers the lambda that arms it.
-> {
  armed = false
  at_exit { exit if armed && SignalException === $! }
  -> { armed = true }
}.call
