/*
 * Prepares the Viper patch for one address in a scratch copy and writes it out whole, so the
 * shared blob stays unpatched and can be placed again at another address.
 */
#include "dol/viper.h"

#include <algorithm>
#include <vector>

#include "console/blobs.h"
#include "dol/writer.h"

namespace zimlo {

uint32_t viperPatchLength() {
    return console::viperPatch().length;
}

bool applyViperPatch(MutableBytes destination, uint32_t viperBase, uint32_t jumpTarget) {
    const console::Program& patch = console::viperPatch();
    if (destination.size() < patch.length)
        return false;
    std::vector<uint8_t> copy(patch.bytes.begin(), patch.bytes.end());
    relocate(copy, patch, viperBase);
    patchSlot(copy, patch.slots.jump, jumpTarget);
    std::copy(copy.begin(), copy.end(), destination.begin());
    return true;
}

}  // namespace zimlo
