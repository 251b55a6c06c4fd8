// The picture masks of the address fields (network prefix 146, ESI and selector 168).
#include "vorantis.h"

// Joins one hex-pair pattern into both masks by string-literal concatenation: the prefix has 13
// pairs with colons between, the other six such pairs, a dash and a last pair, 20 address bytes
// together.
#define VR_HEX_PAIR "[0-9A-Fa-f][0-9A-Fa-f]"
const char *const vrPrefixMask = VR_HEX_PAIR "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR
                                             "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR
                                             "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR;
const char *const vrEsiMask = VR_HEX_PAIR "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR "':'" VR_HEX_PAIR
                                          "':'" VR_HEX_PAIR "'-'" VR_HEX_PAIR;
#undef VR_HEX_PAIR
