# Prepends a hook to Process._fork, before Kernel#fork, Process.fork and
# IO.popen('-') go on: in a forked child it notes the latest exception
# raised on the main thread (the worker), so that an `exit` that ended the
# call gives its status.  Answers a lambda that gives that status (0 when
# the call simply returned), or nil where the interpreter cannot fork.
-> {
  return nil unless Process.respond_to?(:_fork)
  last = nil
  trace = TracePoint.new(:raise) do |tp|
    last = tp.raised_exception if Thread.current.equal?(Thread.main)
  end
  hook = Module.new do
    define_method(:_fork) do
      pid = super()
      trace.enable if pid == 0
      pid
    end
  end
  Process.singleton_class.prepend(hook)
  status = SystemExit.instance_method(:status)
  -> { SystemExit === last ? status.bind_call(last) : 0 }
}.call
