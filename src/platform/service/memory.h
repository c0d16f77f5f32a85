// How the process's allocator treats memory it is given back. By default glibc returns freed
// memory at the top of a heap to the system as soon as a little of it is free, and serves blocks
// from 128 KiB up with fresh mappings; a request that builds a large document (a stamped invoice
// of a few thousand concepts is megabytes of nodes) then takes every page anew from the kernel,
// which costs more than the parsing itself. keepFreedMemory() keeps up to 64 MiB free per heap
// for the next request, serves blocks below 2 MiB from the heaps (larger ones, such as a request
// body, go back to the system as soon as they are freed) and keeps at most two heaps per core,
// which bounds what all heaps keep together. Call it once, early, before any thread starts.
// After a burst (many large requests at once) releaseFreedMemory() gives back to the system
// the free pages inside the heaps and what the main heap keeps at its top beyond 64 MiB.
#pragma once

namespace service {

void keepFreedMemory();
void releaseFreedMemory();

}  // namespace service
