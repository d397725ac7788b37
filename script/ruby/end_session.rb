# Kills and joins every thread but the worker's, within the bound, and
# says which did not end.
->(bound) {
  me = Thread.current
  others = Thread.list.reject { |t| t.equal?(me) }
  others.each { |t| t.kill rescue nil }
  clock = -> { Process.clock_gettime(Process::CLOCK_MONOTONIC) }
  deadline = clock.() + bound
  others.each do |t|
    left = deadline - clock.()
    begin
      t.join(left > 0 ? left : 0)
    rescue Exception
    end
  end
  others.select(&:alive?).each do |t|
    begin
      $stderr.puts "The ghost's thread #{t.inspect} did not end within #{bound} s of the end of its session and is left running."
    rescue Exception
    end
  end
  # The hooks it registered with the interpreter end with it.
  ObjectSpace.each_object(TracePoint) { |tp| tp.disable if tp.enabled? rescue nil }
  set_trace_func(nil)
  global_variables.each { |g| untrace_var(g) rescue nil }
  nil
}
