#pragma once

namespace veltra {

// Has the C library's allocator keep memory the program frees, up to 64 MiB at the top of each arena, and
// serve blocks below 16 MiB from its arenas. The pages of a download (an answer's text, its documents) are
// made in megabytes of memory and freed before the next page; by default that memory goes back to the
// system after each page and every page of the next is touched afresh, a page fault each. For the start of
// main, before any other thread runs; a no-op where the C library has no such settings.
void keepFreedMemoryForReuse();

} // namespace veltra
