// Compiled against the bottom layer only: reaching up to the readers must
// fail, since each layer's headers come only with a link to that layer.
#include "core/alloc.h"
#include "objio/readers.h"

int probe() { return 0; }
