// One sphere on a plane under a point light, for bench/povray/run: the same
// scene as sphere_point.json (POV-Ray's axes: y up), lit as ours is: a
// light that falls off with the square of the distance (fade_distance 0.1
// fade_power 2 gives 2 / (1 + 100 d^2), 0.02 / d^2 within 0.02 % here; the
// colour makes it 60 / (pi d^2)) on surfaces whose albedo is their pigment.
#version 3.7;
global_settings { assumed_gamma 1.0 max_trace_level 5 }
camera { location <0, 2, -6> look_at <0, 1, 0> angle 45 right x*1280/960 }
light_source { <4, 6, -4> color rgb 954.93 fade_distance 0.1 fade_power 2 }
sphere { <0, 1, 0>, 1 pigment { color rgb <0.8, 0.3, 0.2> } finish { diffuse 1 ambient 0 } }
plane { y, 0 pigment { color rgb <0.7, 0.7, 0.7> } finish { diffuse 1 ambient 0 } }
