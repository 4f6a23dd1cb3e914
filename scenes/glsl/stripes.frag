#version 120
// Stripes along the first texture coordinate.
uniform vec3 color_a = vec3(0.9, 0.72, 0.2);
uniform vec3 color_b = vec3(0.12, 0.2, 0.55);
uniform float frequency = 10.0;

void main() {
  vec2 uv = gl_TexCoord[0].st;
  float s = step(0.5, fract(uv.x * frequency));
  gl_FragColor = vec4(mix(color_a, color_b, s), 1.0);
}
