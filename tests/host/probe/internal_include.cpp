// Must not build: the host reaches the library through its public header
// only, so the allocator's header is out of its sight.
#include "standin_host.h"
#include "core/alloc.h"
