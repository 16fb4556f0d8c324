#include "filters/AudioFilter.h"

// Audio filters have no pins yet.
bool IsAnyAudioFilterPinActive(PKSFILTER) {
    return false;
}
