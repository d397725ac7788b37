# Flushes every open file's buffer to the system.
-> {
  ObjectSpace.each_object(File) do |f|
    begin
      f.flush unless f.closed?
    rescue Exception
    end
  end
  nil
}
