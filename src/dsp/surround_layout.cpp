/*
 * Holds the constants that the matrix steps look up by input layout code.
 */
#include "dsp/surround_layout.hpp"

namespace qortech {

// Row order must match the InputLayout codes, which index it directly. Row 9 reads the centre yet
// has hasCentre false, since folding has already added it to left and right; row 11 marks Sub
// unread, so it is cleared once it has scaled the surrounds.
const InputLayoutRow kInputLayoutRows[kInputLayoutCount] = {
    {{0, 0, 0, 0, 1, 1, 0}, 0.63f, 0.355f, 1.41f, 0.282f, false, true},
    {{1, 1, 0, 0, 0, 1, 0}, 0.63f, 0.355f, 1.41f, 0.282f, false, true},
    {{1, 1, 0, 0, 0, 1, 1}, 0.63f, 0.355f, 0.355f, 1.41f, false, false},
    {{1, 1, 1, 1, 0, 1, 0}, 0.63f, 0.355f, 2.82f, 0.282f, false, false},
    {{1, 1, 0, 0, 1, 1, 0}, 0.63f, 0.71f, 1.41f, 0.282f, true, true},
    {{1, 1, 0, 0, 1, 1, 1}, 0.63f, 0.71f, 0.355f, 1.41f, true, false},
    {{1, 1, 1, 1, 1, 1, 0}, 0.63f, 0.71f, 2.82f, 0.282f, true, false},
    {{1, 1, 1, 1, 1, 1, 1}, 0.63f, 0.71f, 2.82f, 0.71f, true, false},
    {{1, 1, 0, 0, 0, 1, 0}, 0.63f, 0.355f, 1.41f, 0.282f, false, true},
    {{1, 1, 1, 1, 1, 1, 0}, 0.63f, 0.251f, 2.82f, 0.282f, false, false},
    {{1, 1, 1, 1, 1, 1, 0}, 0.63f, 0.71f, 0.282f, 2.82f, true, false},
    {{1, 1, 1, 1, 1, 0, 0}, 0.63f, 0.71f, 2.82f, 0.282f, true, false},
};

} // namespace qortech
