// A file of a layer that climbs out of its folder to a layer above: the
// compiler would find it beside the file, so the layer check refuses it.
#include "../control/options.h"
