/*
 * Defines the taggable object's defaulted constructor and destructor; the destructor drops the
 * tag's reference.
 */
#include "ObjectBase/TaggableObject.h"

namespace TS {

LTaggableObject::LTaggableObject() = default;

LTaggableObject::~LTaggableObject() = default;

}  // namespace TS
