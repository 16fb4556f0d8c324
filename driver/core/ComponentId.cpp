#include "core/ComponentId.h"

namespace {

// The multimedia manufacturer GUID of a manufacturer id: the maker's id is
// supplied with the product; until then the id for makers without one.
constexpr USHORT kManufacturerId = 0xFFFF;

}  // namespace

const KSCOMPONENTID DriverComponentId = {
    {0xD5A47FA7u + kManufacturerId, 0x6D98, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // Manufacturer
    // The product is the ASIO driver's class identifier.
    {0x5C1A7E20, 0x93B4, 0x4D6F, {0xA2, 0xE8, 0x0B, 0x7D, 0x4C, 0x9F, 0x1E, 0x36}},  // Product
    {},                                                                              // Component
    {},                                                                              // Name
    0x00070000,                                                                      // Version
    3500,                                                                            // Revision
};
