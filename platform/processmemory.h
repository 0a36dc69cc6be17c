// What a run without a window does to keep its resident memory small: the pages it keeps mapped
// but never reads again, and what the toolkit would load for nothing.
#pragma once

// Gives back the pages of the dynamic linker's tables (symbols, their names, hash tables,
// relocations) of every loaded object: read while the libraries were linked at start, then only
// by a later dlopen or lazy binding, which page them in again. About 3 MB for Qt's libraries and
// ICU. Only a first segment that is read-only and never relocated is released: it maps the file
// as it is, so a page given back reads the same when touched again.
void releaseLoaderTables();

// The event loop without glib's main context and regular expressions without the JIT compiler;
// a value already in the environment wins. Before the core application exists.
void chooseLeanToolkitDefaults();

// Ends the process with status once the run and its objects are gone (its files closed), without
// the libraries' clean-up at exit, which pages in their unload code only to end. A sanitized build
// ends normally, so that its leak check runs.
[[noreturn]] void endProcess(int status);
