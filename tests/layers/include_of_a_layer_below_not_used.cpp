// Seen as a file of the console layer: directory lies below it, but the
// console does not use it.
#include "directory/directory_file.h"
