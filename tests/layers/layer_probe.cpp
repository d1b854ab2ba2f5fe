// Built by the layer tests against one layer's include roots (tests/CMakeLists.txt): a header of
// that layer or a lower one compiles, one of a higher layer must not even be found.
#include LAYER_PROBE_HEADER
