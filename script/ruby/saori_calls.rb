# The module's side of the plugins' calls as the kit sees it: a frozen
# module whose open, request, close and failure call the given procs.
->(open, request, close, failure) {
  calls = { open: open, request: request, close: close, failure: failure }
  Module.new do
    calls.each { |name, call| define_singleton_method(name) { |*args| call.call(*args) } }
  end.freeze
}
