# Makes `require` evaluate the kit's files from the sources the module
# carries (kit, saori), and hands the kit's plugin calls the module's side
# of them: saori_calls.rb's module, which `calls_of` answers when the
# plugin file is first required.
->(kit, saori, calls_of) {
  # Each file of the kit, by the name it is required by: its source, and the
  # constant that tells that this session has evaluated it.
  files = {
    'shiori_kit' => [kit, 'ShioriKit::Ghost'],
    'shiori_kit/saori' => [saori, 'ShioriKit::Saori'],
  }.transform_values { |source, mark| [source.dup.force_encoding(Encoding::UTF_8), mark] }
  loader = Module.new do
    define_method(:require) do |name|
      feature = name.respond_to?(:to_path) ? name.to_path : name
      feature = feature.delete_suffix('.rb') if feature.is_a?(String)
      source, mark = files[feature]
      return super(name) unless source
      return false if Object.const_defined?(mark)
      TOPLEVEL_BINDING.eval(source, "#{feature}.rb")
      ShioriKit::Saori.calls = calls_of.() if feature == 'shiori_kit/saori'
      true
    end
    private :require
  end
  Kernel.prepend(loader)
  nil
}
