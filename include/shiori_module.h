/*
 * The module's public interface: the three entry points a host calls.
 *
 * Calling order: load() once with the ghost's base directory, then any
 * number of request() calls, then unload().  An unload() that answers 0 was
 * declined by the script: the module stays loaded and may take further
 * requests and another unload().  Calls may come from any thread; one that
 * overlaps another waits for it, and each caller gets its own reply.
 *
 * Block convention.  Every block crossing this boundary is a fixed global
 * memory block whose handle is its address; its length travels beside it
 * and it carries no terminator.
 *   - The blocks passed to load() and request() become the module's, which
 *     releases them as soon as it has copied them.
 *   - The block returned by request() becomes the host's, which releases it.
 * On Windows these are GlobalAlloc(GMEM_FIXED, n) and GlobalFree().  On
 * POSIX a block is malloc() memory: allocate request blocks with malloc()
 * (never null for n == 0 while memory lasts) and release reply blocks with
 * free().  Any host language can follow this (C, Python ctypes, Ruby fiddle).
 *
 * Base directory.  Pass the ghost's directory with its trailing separator
 * ("/home/me/ghost/master/"); the module forms every path by appending a
 * name to it: "shiori.rb" (the script), "rubylib" (library tree on the load
 * path) and "ruby_console.txt" (where the script's output and errors go).
 */
#ifndef SHIORI_MODULE_H
#define SHIORI_MODULE_H

/* The header stands alone: it needs no system header and defines no name
   without the shiori_ or SHIORI_ prefix, so it can be included beside
   <windows.h> or Objective-C headers.  A block is a void * (an HGLOBAL on
   Windows) and a verdict an int (a BOOL on Windows, 1 or 0). */
#ifdef _WIN32
#define SHIORI_CALL __cdecl
#else
#define SHIORI_CALL
#endif

typedef void *shiori_block;

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the script with the base directory held in the len bytes at h.
   Answers 1 when the script's load answered true, else 0. */
int SHIORI_CALL load(shiori_block h, long len);

/* Hands the *len bytes at h to the script.  Returns a new block holding the
   reply and stores the reply's length in *len.  Returns a null block with
   *len == 0 only when no reply block could be allocated. */
shiori_block SHIORI_CALL request(shiori_block h, long *len);

/* Asks the script to stop.  Answers 1 when the script's unload answered
   true (the module is then unloaded), else 0 (it stays loaded). */
int SHIORI_CALL unload(void);

/* Function-pointer types for hosts that resolve the entry points at run time. */
typedef int(SHIORI_CALL *shiori_load_fn)(shiori_block h, long len);
typedef shiori_block(SHIORI_CALL *shiori_request_fn)(shiori_block h, long *len);
typedef int(SHIORI_CALL *shiori_unload_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* SHIORI_MODULE_H */
