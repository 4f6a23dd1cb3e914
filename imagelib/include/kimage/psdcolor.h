#pragma once
// Single-colour conversions between sRGB, CIE XYZ, L*a*b*, L*u*v*, LCh, HSL
// and inverted CMYK, in single precision. Components are in [0, 1], L in
// [0, 100], LCh hues in degrees; the PSD reader uses Lab and CMYK for its
// documents and HSL for its hue, saturation, colour and luminosity blends.
namespace KImage {

void labToSRGB(float L, float a, float b, float& R, float& G, float& B);
void labToXYZ(float L, float a, float b, float& X, float& Y, float& Z);
void xyzToSRGB(float X, float Y, float Z, float& R, float& G, float& B);
void srgbToXYZ(float R, float G, float B, float& X, float& Y, float& Z);
void xyzToLuv(float X, float Y, float Z, float& L, float& u, float& v);
void luvToXYZ(float L, float u, float v, float& X, float& Y, float& Z);
void lchToLuv(float L, float C, float h, float& Lo, float& u, float& v);
void luvToLCh(float L, float u, float v, float& Lo, float& C, float& h);
void lchToSRGB(float L, float C, float h, float& R, float& G, float& B);
void srgbToLCh(float R, float G, float B, float& L, float& C, float& h);
// Stored CMYK values, 1 meaning no ink.
void cmykToRGB(float C, float M, float Y, float K, float& R, float& G, float& B);
void rgbToHSL(float R, float G, float B, float& H, float& S, float& L);
void hslToRGB(float H, float S, float L, float& R, float& G, float& B);
float hueToChannel(float lo, float hi, float t);

}  // namespace KImage
