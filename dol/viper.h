// The Viper environment patch placed into a program's image.
#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace zimlo {

// Relocates a fresh copy of the patch to run at viperBase, points its jump slot at jumpTarget
// and copies it to the start of destination. Returns false (nothing copied) when destination is
// shorter than the patch.
bool applyViperPatch(MutableBytes destination, uint32_t viperBase, uint32_t jumpTarget);

// Bytes of the patch as placed in an image.
uint32_t viperPatchLength();

}  // namespace zimlo
