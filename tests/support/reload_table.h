// Reloads as a host makes them: a ghost loaded, asked and unloaded again and
// again in one process, with the module kept open or freed between loads.
// Every load after the first must show what the first showed.  Shared by
// the reload cases of both targets and the Windows layouts of the
// interpreter.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/module_host.h"

namespace testing_support {

// A ghost on the kit that needs the standard library (json, set, nkf) and
// a file of its own rubylib.  Its probe answers what it found: the
// library's work, the identities of the library's modules (the same module
// at every load, as the library stays loaded), its own file's edition and
// how often that file is loaded, and the entries of the load path that its
// first load saw but this one lacks (a global survives the session).  Its
// own file says on the console that it was read, at every load.
inline void WriteReloadingGhost(const Ghost &ghost) {
    ghost.Write("shiori.rb", R"RUBY(# encoding: utf-8
require 'json'
require 'set'
require 'nkf'
require 'shiori_kit'
require 'own_library'

class Shiori
  include ShioriKit::Ghost
  PAUSE_MS = 0

  def on_load(dir)
    ($first_load_path ||= {})[dir] ||= $LOAD_PATH.map(&:dup)
    true
  end

  def on_probe(req)
    [JSON.generate('set' => Set[1, 2, 2].size),
     NKF.nkf('-w', "\x82\xA0".b).unpack1('H*'),
     [JSON, Set, NKF].map(&:object_id).join(','),
     OwnLibrary::EDITION,
     $LOADED_FEATURES.grep(/own_library/).size,
     ($first_load_path[ghost_dir] - $LOAD_PATH).inspect].join('|')
  end
end
)RUBY");
    ghost.Write("rubylib/own_library.rb", "module OwnLibrary\n  EDITION = 'own'\nend\nputs 'own library read'\n");
}

inline const std::string kProbeRequest = "GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnProbe\r\n\r\n";

// The probe's Value at a load that went as the first one should: json and
// set work, the Shift_JIS あ comes out as UTF-8, the ghost's file was loaded
// once, and no entry of the load path went missing.
inline bool ProbeWorked(const std::string &reply) {
    return Contains(reply, "Value: {\"set\":2}|e38182|") && Contains(reply, "|own|1|[]\r\n");
}

// What one load, probe and unload showed.
struct LoadView {
    int loaded = -1;
    std::string reply;
    std::string console;
    int unloaded = -1;

    bool operator==(const LoadView &other) const {
        return loaded == other.loaded && reply == other.reply && console == other.console &&
               unloaded == other.unloaded;
    }
    std::string Describe() const {
        return "load " + std::to_string(loaded) + ", unload " + std::to_string(unloaded) + ", reply " + reply +
               "console: " + console;
    }
};

inline LoadView LoadProbeUnload(ModuleHost &module, const Ghost &ghost) {
    LoadView view;
    view.loaded = module.Load(ghost.path());
    view.reply = module.Request(kProbeRequest).bytes;
    view.console = ghost.Console();
    view.unloaded = module.Unload();
    return view;
}

struct Reloads {
    LoadView first;
    // The first few later loads that showed something else, numbered.
    std::vector<std::string> unlike;
};

// Loads the ghost `loads` times from the module at `modulePath`, opening the
// module once or, with `reopen`, afresh for every load (the previous one
// closed first: FreeLibrary on Windows).
inline Reloads LoadRepeatedly(const std::string &modulePath, const Ghost &ghost, int loads, bool reopen) {
    Reloads reloads;
    std::unique_ptr<ModuleHost> module;
    for (int n = 1; n <= loads; ++n) {
        if (!module || reopen) {
            module.reset();
            module = std::make_unique<ModuleHost>(modulePath);
        }
        const LoadView view = LoadProbeUnload(*module, ghost);
        if (n == 1)
            reloads.first = view;
        else if (!(view == reloads.first) && reloads.unlike.size() < 3)
            reloads.unlike.push_back("load " + std::to_string(n) + ": " + view.Describe());
    }
    return reloads;
}

// The first load worked, and every later one showed the same.
inline void ExpectEveryLoadLikeTheFirst(const Reloads &reloads) {
    EXPECT_EQ(reloads.first.loaded, 1) << reloads.first.Describe();
    EXPECT_TRUE(ProbeWorked(reloads.first.reply)) << reloads.first.Describe();
    EXPECT_EQ(reloads.first.console, "own library read\n");
    EXPECT_EQ(reloads.first.unloaded, 1);
    for (const std::string &unlike : reloads.unlike) ADD_FAILURE() << unlike;
}

}  // namespace testing_support
