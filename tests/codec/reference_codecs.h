// Plain item-by-item encoders for both formats, written straight from the format rules with no
// shortcuts: the optimised encoders in codec/ must give exactly their bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace zimlo::codec::testing {

// One WindowLz block body. `block` holds the n block bytes followed by the two bytes the match
// finder may look at (their values must not matter).
std::vector<uint8_t> referenceWindowBody(const std::vector<uint8_t>& blockAndTwo, uint32_t n);

// One BucketLz block, header included.
std::vector<uint8_t> referenceBucketBlock(const std::vector<uint8_t>& block);

}  // namespace zimlo::codec::testing
