#pragma once
// The colour of black-body radiation for every whole temperature from 150 K
// to 9999 K, as CIE XYZ and as RGB scaled to luminous power.

struct BlackBodyTable {
  static constexpr int kFirst = 150;
  static constexpr int kSize = 10000;

  // Entries below kFirst stay 0.
  float xyz[kSize][3];
  float rgb[kSize][3];

  void fill();
  // XYZ to CIE RGB (equal-energy white), negatives clamped; with normalise
  // the mean becomes 683 x Y (lumens per watt).
  static void xyzToRgb(float c[3], bool normalise);
};

// The process-wide table, filled when the library loads.
const BlackBodyTable* getBlackBodyTable();
