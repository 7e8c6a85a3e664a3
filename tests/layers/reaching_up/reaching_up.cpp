// A console file that reaches up into control: the layer check refuses it.
#include "console/console.h"
#include "control/options.h"
