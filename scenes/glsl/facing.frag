#version 120
// A colour shader: brighter where the surface faces the viewer.
uniform vec3 tint = vec3(0.2, 0.85, 0.55);

void main() {
  float f = abs(dot(normalize(kl_Normal), normalize(kl_Direction)));
  gl_FragColor = vec4(tint * (0.25 + 0.75 * f), 1.0);
}
