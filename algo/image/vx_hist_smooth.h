// One pass of the [1 2 1] / 4 smoothing of a 256-bin histogram: out[i] = (in[i-1] + 2 in[i] +
// in[i+1]) >> 2 (an arithmetic shift of the sum) for bins 1..254, bins 0 and 255 copied. in and
// out must differ.
#pragma once

template <class T>
inline void VxSmoothHist121(const T* in, T* out) {
  out[0] = in[0];
  out[255] = in[255];
  for (int i = 1; i < 255; ++i) out[i] = (in[i - 1] + 2 * in[i] + in[i + 1]) >> 2;
}
