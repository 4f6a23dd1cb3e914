// One sphere on a plane under a area light, for bench/povray/run: the same
// scene as sphere_area.json (POV-Ray's axes: y up).
#version 3.7;
global_settings { assumed_gamma 1.0 max_trace_level 5 }
camera { location <0, 2, -6> look_at <0, 1, 0> angle 45 right x*1280/960 }
light_source { <4, 6, -4> color rgb <1, 1, 1> area_light <2, 0, 0>, <0, 0, 2>, 2, 2 }
sphere { <0, 1, 0>, 1 pigment { color rgb <0.8, 0.3, 0.2> } finish { diffuse 0.8 ambient 0 } }
plane { y, 0 pigment { color rgb <0.7, 0.7, 0.7> } finish { diffuse 0.8 ambient 0 } }
