// One sphere on a plane under an area light, for bench/povray/run: the same
// scene as sphere_area.json (POV-Ray's axes: y up), lit as ours is: the
// point light of sphere_point.pov spread over a 2 x 2 square facing the
// sphere, as ours' rectangle is. Ours' rectangle emits by the cosine of its
// normal, POV-Ray's area light evenly: the plane far from the light's axis
// comes out a few per cent brighter here.
#version 3.7;
global_settings { assumed_gamma 1.0 max_trace_level 5 }
camera { location <0, 2, -6> look_at <0, 1, 0> angle 45 right x*1280/960 }
light_source {
  <4, 6, -4> color rgb 954.93 fade_distance 0.1 fade_power 2
  area_light <-1.414, 0, -1.414>, <0.977, -1.445, -0.977>, 2, 2
}
sphere { <0, 1, 0>, 1 pigment { color rgb <0.8, 0.3, 0.2> } finish { diffuse 1 ambient 0 } }
plane { y, 0 pigment { color rgb <0.7, 0.7, 0.7> } finish { diffuse 1 ambient 0 } }
