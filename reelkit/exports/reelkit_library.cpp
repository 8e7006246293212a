// The playback SDK's shared library: the internals of reelkit_core behind the exported
// ZKV_Kino_* functions, which this file will hold. Until then it exports nothing.
#include "dx_graph.h"
