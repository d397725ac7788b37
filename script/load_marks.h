// Marks along the module's first load, for the benchmark's breakdown of it
// (bench/bench_driver.cpp): each names the step that has just ended.  A host
// that exports shiori_ruby_load_mark (the benchmark's driver does) has it
// called with each mark's name on the worker thread; in any other process
// a mark is one test of a null address.  ELF builds only: a Windows module
// resolves no function of the process that loaded it by name.
#pragma once

namespace script {

void MarkLoadStep(const char *step);

}  // namespace script
