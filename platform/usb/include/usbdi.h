// The USB driver interface as a function driver includes it.
#pragma once

#include "usb.h"
#include "usbbusif.h"
#include "usbdlib.h"
#include "usbioctl.h"
