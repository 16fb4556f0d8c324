// The driver's one component identifier, answered by the control filter and
// by every audio filter (KSPROPERTY_GENERAL_COMPONENTID).
#pragma once

#include <ks.h>

extern const KSCOMPONENTID DriverComponentId;
