// Seen as a file of the console layer: control is above it.
#include "control/options.h"
