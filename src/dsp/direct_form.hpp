// The direct-form sections of the Rondix decoder and binaural core, with
// their input and output histories as state:
// first order y = c0*x + c1*x[n-1] + c2*y[n-1];
// biquad y = c0*x + c1*x[n-1] + c2*x[n-2] + c3*y[n-1] + c4*y[n-2].
#pragma once

#include <cstdint>

namespace qortech {

struct DirectFirstOrderCoefs {
    float c[3];
};
struct DirectBiquadCoefs {
    float c[5];
};

struct DirectFirstOrderState {
    float x1, y1;
};
struct DirectBiquadState {
    float x1, x2, y1, y2;
};

// y = c0*x + c1*x[n-1] + c2*y[n-1]
inline void direct_first_order_process(const DirectFirstOrderCoefs& k, DirectFirstOrderState& st, const float* in,
                                       float* out, uint32_t n)
{
    const float c0 = k.c[0], c1 = k.c[1], c2 = k.c[2];
    float x1 = st.x1, y1 = st.y1;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = c0 * x + c1 * x1 + c2 * y1;
        x1 = x;
        y1 = y;
        out[i] = y;
    }
    st.x1 = x1;
    st.y1 = y1;
}

// y = c0*x + c1*x[n-1] + c2*x[n-2] + c3*y[n-1] + c4*y[n-2]
inline void direct_biquad_process(const DirectBiquadCoefs& k, DirectBiquadState& st, const float* in, float* out,
                                  uint32_t n)
{
    const float c0 = k.c[0], c1 = k.c[1], c2 = k.c[2], c3 = k.c[3], c4 = k.c[4];
    float x1 = st.x1, x2 = st.x2, y1 = st.y1, y2 = st.y2;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = c0 * x + c1 * x1 + c2 * x2 + c3 * y1 + c4 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = y;
    }
    st.x1 = x1;
    st.x2 = x2;
    st.y1 = y1;
    st.y2 = y2;
}

} // namespace qortech
