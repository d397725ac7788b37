// The interpreter binding's linked side: every entry of the table is
// filled, and calls through the table alone (no interpreter header here)
// start an interpreter and read its values as the script host will.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "script/ruby_api.h"

namespace {

namespace ruby = script::ruby;

// Each entry is the interpreter's own export of that very name, as the
// resolved side would take it by name: not a null, and not a function the
// interpreter's header put in its place under the same name.
TEST(LinkedBinding, EveryEntryIsTheInterpretersExportOfItsName) {
    ASSERT_TRUE(ruby::Bind(nullptr));
    const ruby::Functions &api = ruby::Api();
    std::set<const void *> seen;
    auto expectExport = [&](const void *entry, const char *name) {
        const void *exported = dlsym(RTLD_DEFAULT, name);
        EXPECT_NE(exported, nullptr) << name << " is not exported";
        EXPECT_EQ(entry, exported) << name;
        EXPECT_TRUE(seen.insert(entry).second) << name << " shares its entry with another name";
    };
#define EXPECT_EXPORT_FUNCTION(result, name, parameters) \
    expectExport(reinterpret_cast<const void *>(api.name), #name);
    SHIORI_RUBY_FUNCTIONS(EXPECT_EXPORT_FUNCTION)
#undef EXPECT_EXPORT_FUNCTION
#define EXPECT_EXPORT_VARIABLE(name) expectExport(api.name, #name);
    SHIORI_RUBY_VARIABLES(EXPECT_EXPORT_VARIABLE)
#undef EXPECT_EXPORT_VARIABLE
}

TEST(LinkedBinding, StartsAnInterpreterAndReadsItsValuesThroughTheTable) {
    ASSERT_TRUE(ruby::Bind(nullptr));
    const ruby::Functions &api = ruby::Api();
    EXPECT_FALSE(ruby::InterpreterSetUpInProcess());
    int argc = 0;
    char **argv = nullptr;
    ruby::SetUpProcess(&argc, &argv);
    ruby::VALUE stackBase = 0;
    api.ruby_init_stack(&stackBase);
    ASSERT_EQ(api.ruby_setup(), 0);
    EXPECT_TRUE(ruby::InterpreterSetUpInProcess());

    const ruby::Constants k = ruby::AskConstants();
    EXPECT_NE(k.nil, k.trueValue);
    EXPECT_NE(k.nil, k.falseValue);
    EXPECT_NE(k.trueValue, k.falseValue);
    EXPECT_EQ(api.rb_eval_string("1 == 1"), k.trueValue);
    EXPECT_EQ(api.rb_eval_string("[].first"), k.nil);

    // A String's bytes, NUL bytes included, read back through functions only.
    const std::string bytes("a\0b\r\n\xff", 6);
    ruby::VALUE text = api.rb_str_new(bytes.data(), static_cast<long>(bytes.size()));
    EXPECT_EQ(api.rb_obj_is_kind_of(text, api.rb_path2class("String")), k.trueValue);
    EXPECT_EQ(api.rb_obj_is_kind_of(k.nil, api.rb_path2class("String")), k.falseValue);
    long size = api.rb_num2long(api.rb_funcallv(text, api.rb_intern("bytesize"), 0, nullptr));
    ASSERT_EQ(size, 6);
    EXPECT_EQ(std::string(api.rb_string_value_ptr(&text), static_cast<std::size_t>(size)), bytes);
    EXPECT_EQ(api.rb_num2long(api.rb_int2inum(-7)), -7);
}

}  // namespace
