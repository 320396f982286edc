#pragma once

namespace gpu {

// Keeps freed heap memory mapped for reuse instead of handing it back to the kernel: up to
// 256 MB of a heap's freed top stays mapped, and blocks up to 32 MB come from the heap (the limit
// glibc would otherwise reach on its own, but only after first mapping and unmapping each size).
// For work that builds and frees tens of MB of small blocks again and again, which would
// otherwise fault the same memory in page by page each time. Applies to the whole process, once;
// malloc settings given in the environment win.
void keepFreedHeapMapped();

} // namespace gpu
