#include "mail/heapreuse.h"

#include <malloc.h>

void KeepFreedMemoryForReuse()
{
    // Blocks below 32 MiB come from the heap, and up to 64 MiB of free heap stay mapped. Setting
    // them also stops the library from moving its own threshold around.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

void ReturnFreedMemory()
{
    malloc_trim(0);
}
