#version 120
// A diffuse base under a glossy coat, from two closures.
uniform vec3 base = vec3(0.75, 0.12, 0.08);
uniform float glossiness = 0.85;

void main() {
  kl_DiffuseArgs d;
  d.color = base * 0.8;
  d.normal = kl_Normal;
  d.roughness = 0.0;
  d.transparency = vec3(0.0);
  brdf_kl_diffuse(d);
  kl_PhongArgs p;
  p.color = vec3(0.2);
  p.normal = kl_Normal;
  p.glossiness = glossiness;
  p.glossiness2 = glossiness;
  p.subdivs = 8;
  p.unused = 0;
  p.mode = 0;
  p.transparency = vec3(0.0);
  p.param = 0;
  brdf_kl_phong(p);
  gl_FragColor = vec4(1.0);
}
