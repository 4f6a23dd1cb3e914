#pragma once
// The integer cell box around a grid index that a four-point interpolation
// touches: minimum (i - 1, j - 1, k - 1), maximum (i + 2, j + 2, k + 2).
inline void cellStencilBox(int i, int j, int k, int box[6]) {
  box[0] = i - 1;
  box[1] = j - 1;
  box[2] = k - 1;
  box[3] = i + 2;
  box[4] = j + 2;
  box[5] = k + 2;
}
