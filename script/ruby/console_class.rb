# The console's class: a File whose writes never fail.  The console is the
# script author's diagnostics, so a write that cannot be made (a full disk,
# a console the script closed) is dropped and the script goes on as if it
# had been made.  The first failure is remembered and said once, on the
# console, as soon as a write works again, or at the start of the next
# set-up's console.  Every way of printing (puts, print, p, warn, <<) ends
# in write, and so do the module's own error reports.  `dropped` is
# [class, message, since, count] of the first failure while it is unsaid.
# At the end of its session the module lets the file go (let_go): what is
# written after that is added to the file's end a write at a time.
Class.new(File) do
  def write(*args)
    return dropped(args) if @closed_by_script
    if @dropped
      begin
        put(dropped_note)
        @dropped = nil
      rescue SystemCallError, IOError
        return dropped(args)
      end
    end
    put(*args)
  rescue SystemCallError, IOError => e
    @dropped ||= [e.class.name, e.message, Time.now, 0]
    dropped(args)
  end

  # A script that closes its console only stops its output: the file stays
  # open underneath, so that nothing that prints (p flushes as well) fails.
  def close
    return nil if @closed_by_script
    @closed_by_script = true
    @dropped ||= ['IOError', 'closed stream', Time.now, 0]
    nil
  end

  def closed?
    @closed_by_script || (!@appending && super)
  end

  # The module's own close, when the next set-up replaces the console.
  def close_console
    IO.instance_method(:close).bind_call(self) unless IO.instance_method(:closed?).bind_call(self)
  end

  # The module's own, at the end of a session: the file is closed, so that
  # the ghost's folder can be moved or removed while the host runs on, and
  # what is still written (by a thread left running, an at_exit block) is
  # added to its end.
  def let_go
    @appending = path
    close_console
  end

  def flush
    super
  rescue SystemCallError, IOError
    self
  end

  private def put(*args)
    return IO.instance_method(:write).bind_call(self, *args) unless @appending
    File.open(@appending, 'a') { |file| file.write(*args) }
  end

  def dropped(args)
    @dropped[3] += 1
    args.sum { |a| a.to_s.bytesize }
  end

  # What was dropped and why, or nil when nothing was.
  def dropped_note
    return nil unless @dropped
    kind, message, since, count = @dropped
    "(The console could not be written from #{since.strftime('%H:%M:%S')} on: #{message} " \
      "(#{kind}); #{count} #{count == 1 ? 'write was' : 'writes were'} dropped.)\n"
  end
end
