/*
 * Pairs short GLSL programs with C++ functions that work out the same colour, and hands the pairs
 * out as one constant table. A caller gets the table from cases(), can run a row's source, and
 * compares gl_FragColor with the four floats the row's reference writes, within the row's ulps.
 * Shaders that begin with INPUTS read uniforms whose defaults are repeated by the constants A to
 * W, so both sides start from equal values. The references keep no state, so rows can be checked
 * in any order.
 */
#include <cmath>
#include <cstdint>
#include <cstring>

#include "glslconformance/cases.h"

namespace glslconformance {

namespace {

// Inputs come from uniforms with defaults, so that the front end cannot
// fold the expressions and every operation runs where the shader runs.
#define INPUTS                                                               \
  "#version 120\n"                                                           \
  "uniform float a = 1.5; uniform float b = -2.25; uniform float c = 0.3;\n" \
  "uniform int i = 7; uniform int j = -3;\n"                                 \
  "uniform vec4 v = vec4(0.5, -1.25, 2.0, 3.5);\n"                           \
  "uniform vec4 w = vec4(-0.75, 4.0, 0.125, -2.5);\n"
const float A = 1.5f, B = -2.25f, C = 0.3f;
const int I = 7, J = -3;
const float V[4] = {0.5f, -1.25f, 2.0f, 3.5f};
const float W[4] = {-0.75f, 4.0f, 0.125f, -2.5f};

// Mirrors shaders that end in vec4(0.0) + r, where one scalar is spread over the four components.
void all4(float out[4], float x) { out[0] = out[1] = out[2] = out[3] = x; }
void set4(float out[4], float x, float y, float z, float q) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = q;
}

// INPUTS is a string literal that joins the literal after it, and it ends in a newline, so
// #version stays the first line and the row's own code starts on a fresh one. The lambdas capture
// nothing, which lets them convert to the plain function pointer in Case. A reference has to
// repeat the shader's operations in the shader's order, because a row with 0 ulps leaves no room
// for different rounding. Integer division truncates toward zero on both sides: int_arith gives
// -21 + -2 - (-10) = -13.
const Case kCases[] = {
    // Arithmetic
    {"float_add_mul", INPUTS "void main() { float r = a * b + c; gl_FragColor = vec4(0.0) + r; }",
     [](float o[4]) { all4(o, A * B + C); }, 0},
    {"float_div_sub", INPUTS "void main() { float r = (a - c) / b; gl_FragColor = vec4(0.0) + r; }",
     [](float o[4]) { all4(o, (A - C) / B); }, 0},
    {"float_negate", INPUTS "void main() { gl_FragColor = vec4(0.0) + (-a + b); }", [](float o[4]) { all4(o, -A + B); },
     0},
    {"int_arith", INPUTS "void main() { int r = i * j + i / j - (j - i); gl_FragColor = vec4(0.0) + float(r); }",
     [](float o[4]) { all4(o, float(I * J + I / J - (J - I))); }, 0},
    {"int_to_float_mix", INPUTS "void main() { float r = float(i) * a + float(j); gl_FragColor = vec4(0.0) + r; }",
     [](float o[4]) { all4(o, float(I) * A + float(J)); }, 0},
    {"float_to_int_truncates", INPUTS "void main() { int r = int(b * 3.0); gl_FragColor = vec4(0.0) + float(r); }",
     [](float o[4]) { all4(o, float(int(B * 3.0f))); }, 0},
    {"vec_add_sub", INPUTS "void main() { gl_FragColor = v + w - v * w; }",
     [](float o[4]) {
       // The values are chosen so that products and sums are exact in float: component 0 is -0.25
       // + 0.375 = 0.125, component 3 is 1.0 + 8.75 = 9.75.
       for (int k = 0; k < 4; ++k) o[k] = V[k] + W[k] - V[k] * W[k];
     },
     0},
    {"vec_scalar_ops", INPUTS "void main() { gl_FragColor = (v + a) - (b - w); }",
     [](float o[4]) {
       // Covers a scalar on the right of a vector (v + a) and on the left (b - w), where swapped
       // operands would flip the sign. Component 0 is 2.0 - (-1.5) = 3.5.
       for (int k = 0; k < 4; ++k) o[k] = (V[k] + A) - (B - W[k]);
     },
     0},
    {"vec_times_scalar", INPUTS "void main() { gl_FragColor = v * a; }",
     [](float o[4]) {
       for (int k = 0; k < 4; ++k) o[k] = V[k] * A;
     },
     0},
    {"vec_divide", INPUTS "void main() { gl_FragColor = v / w + a / w; }",
     [](float o[4]) {
       // Two divisions, each rounded by itself, then a sum. Folding them into (V + A) / W would
       // round differently and could miss the 0 ulps bound. Component 1 is -0.3125 + 0.375 =
       // 0.0625.
       for (int k = 0; k < 4; ++k) o[k] = V[k] / W[k] + A / W[k];
     },
     0},
    {"compound_assign", INPUTS "void main() { vec4 r = v; r += w; r *= a; r -= 1.0; r /= 2.0; gl_FragColor = r; }",
     [](float o[4]) {
       // The brackets keep the order of the four assignments: component 0 goes from 0.5 to -0.25,
       // -0.375, -1.375 and then -0.6875.
       for (int k = 0; k < 4; ++k) o[k] = ((V[k] + W[k]) * A - 1.0f) / 2.0f;
     },
     0},
    {"increments",
     INPUTS "void main() { int k = i; int p = k++; int q = ++k; float f = a; f--; gl_FragColor = vec4(0.0) + (float(p "
            "* 100 + q) + f); }",
     [](float o[4]) { all4(o, float(I * 100 + (I + 2)) + (A - 1.0f)); }, 0},
    // Control flow
    {"if_else",
     INPUTS
     "void main() { float r; if (a > b) r = a; else r = b; if (c < 0.0) r = 100.0; gl_FragColor = vec4(0.0) + r; }",
     [](float o[4]) { all4(o, A > B ? A : B); }, 0},
    {"for_loop_sum",
     INPUTS
     "void main() { float s = 0.0; for (int k = 0; k < 10; k++) s += float(k) * a; gl_FragColor = vec4(0.0) + s; }",
     [](float o[4]) {
       // The terms run from 0 to 13.5 and add up to 45 * 1.5 = 67.5, with each partial sum exact.
       float s = 0.0f;
       for (int k = 0; k < 10; k++) s += float(k) * A;
       all4(o, s);
     },
     0},
    {"while_break_continue",
     INPUTS "void main() { int k = 0; int s = 0; while (true) { k++; if (k > 20) break; if (k / 2 * 2 == k) continue; "
            "s += k; } gl_FragColor = vec4(0.0) + float(s); }",
     [](float o[4]) {
       int k = 0, s = 0;
       while (true) {
         // The count goes up before either test, so the continue on even numbers still makes
         // progress; counted at the end of the body, the loop would stay on the first even k
         // forever.
         k++;
         if (k > 20) break;
         // Integer division drops the remainder, so 6 / 2 * 2 == 6 is skipped while 7 / 2 * 2 == 6
         // is added. The odd numbers 1 to 19 remain, 100 in all.
         if (k / 2 * 2 == k) continue;
         s += k;
       }
       all4(o, float(s));
     },
     0},
    {"for_continue_runs_the_step",
     INPUTS "void main() { int s = 0; for (int k = 0; k < i * 2; k++) { if (k == 3 || k == 8) continue; s += k; } "
            "gl_FragColor = vec4(0.0) + float(s); }",
     [](float o[4]) {
       // In a for loop, continue has to go to k++ and not straight to the condition; otherwise k
       // would stay at 3 and the shader would never finish. The sum of 0 to 13 is 91, less 3 and
       // 8, which gives 80.
       int s = 0;
       for (int k = 0; k < I * 2; k++) {
         if (k == 3 || k == 8) continue;
         s += k;
       }
       all4(o, float(s));
     },
     0},
    {"do_while",
     INPUTS "void main() { int k = 0; do { k += i; } while (k < 30); gl_FragColor = vec4(0.0) + float(k); }",
     [](float o[4]) {
       // The condition is tested after the body, so k passes through 7, 14, 21 and 28 and stops at
       // 35, the first value not below 30.
       int k = 0;
       do k += I;
       while (k < 30);
       all4(o, float(k));
     },
     0},
    {"nested_loops",
     INPUTS "void main() { float s = 0.0; for (int x = 0; x < 4; x++) for (int y = 0; y < x; y++) s += float(x - y) * "
            "c; gl_FragColor = vec4(0.0) + s; }",
     [](float o[4]) {
       // The inner bound depends on x, so the inner body does not run at all for x = 0 and runs
       // six times overall. The differences add up to 10, giving about 3.0. C is inexact, so the
       // terms are added one by one in the shader's order instead of being computed as 10 * C.
       float s = 0.0f;
       for (int x = 0; x < 4; x++)
         for (int y = 0; y < x; y++) s += float(x - y) * C;
       all4(o, s);
     },
     0},
    {"logic_short_circuit",
     INPUTS "int n = 0; bool bump() { n++; return true; }\n"
            "void main() { bool p = (a < 0.0) && bump(); bool q = (a > 0.0) || bump(); bool r = (a > 0.0) ^^ (b > 0.0);"
            " gl_FragColor = vec4(0.0) + float(n * 8 + (p ? 4 : 0) + (q ? 2 : 0) + (r ? 1 : 0)); }",
     [](float o[4]) { all4(o, 3.0f); }, 0},
    {"ternary", INPUTS "void main() { gl_FragColor = vec4(0.0) + (i > j ? a : b) + (c > 1.0 ? 10.0 : 20.0); }",
     [](float o[4]) { all4(o, A + 20.0f); }, 0},
    {"main_early_return", INPUTS "void main() { gl_FragColor = v; if (a > 0.0) return; gl_FragColor = w; }",
     [](float o[4]) { set4(o, V[0], V[1], V[2], V[3]); }, 0},
    // Functions
    {"function_call",
     INPUTS "float sq(float x) { return x * x; }\nvoid main() { gl_FragColor = vec4(0.0) + (sq(a) + sq(b)); }",
     [](float o[4]) { all4(o, A * A + B * B); }, 0},
    {"recursion_free_chain",
     INPUTS "float f1(float x) { return x + 1.0; } float f2(float x) { return f1(x) * 2.0; } float f3(float x, float "
            "y) { return f2(x) - f1(y); }\n"
            "void main() { gl_FragColor = vec4(0.0) + f3(a, b); }",
     [](float o[4]) { all4(o, (A + 1.0f) * 2.0f - (B + 1.0f)); }, 0},
    {"out_inout_params",
     INPUTS "void split(float x, out float lo, inout float acc) { lo = x - 1.0; acc += x; }\n"
            "void main() { float lo; float acc = 10.0; split(a, lo, acc); split(b, lo, acc); gl_FragColor = vec4(lo, "
            "acc, 0.0, 1.0); }",
     [](float o[4]) { set4(o, B - 1.0f, 10.0f + A + B, 0.0f, 1.0f); }, 0},
    {"early_return",
     INPUTS "float pick(float x) { if (x < 0.0) return -x; return x * 3.0; }\nvoid main() { gl_FragColor = "
            "vec4(pick(a), pick(b), 0.0, 0.0); }",
     [](float o[4]) { set4(o, A * 3.0f, -B, 0.0f, 0.0f); }, 0},
    // Vectors, swizzles, constructors
    {"swizzle_read", INPUTS "void main() { gl_FragColor = v.wzyx + w.xxyy; }",
     [](float o[4]) { set4(o, V[3] + W[0], V[2] + W[0], V[1] + W[1], V[0] + W[1]); }, 0},
    {"swizzle_store", INPUTS "void main() { vec4 r = v; r.zx = w.xy; r.y = a; gl_FragColor = r; }",
     [](float o[4]) { set4(o, W[1], A, W[0], V[3]); }, 0},
    {"constructors",
     INPUTS "void main() { vec2 p = vec2(a, b); vec3 q = vec3(p, c); gl_FragColor = vec4(q.zy, p.x, 1.0); }",
     [](float o[4]) { set4(o, C, B, A, 1.0f); }, 0},
    {"vector_index",
     INPUTS "void main() { vec4 r = v; for (int k = 0; k < 4; k++) r[k] = r[k] * float(k); gl_FragColor = r; }",
     [](float o[4]) {
       // The shader reads and writes a component through a loop variable, so the index is not a
       // literal. Expected are 0, -1.25, 4 and 10.5.
       for (int k = 0; k < 4; ++k) o[k] = V[k] * float(k);
     },
     0},
    // Arrays and structs
    {"array_loop",
     INPUTS "void main() { float t[5]; for (int k = 0; k < 5; k++) t[k] = float(k) * a; float s = 0.0; for (int k = 0; "
            "k < 5; k++) s += t[k]; gl_FragColor = vec4(0.0) + s; }",
     [](float o[4]) {
       // The shader fills an array in one loop and sums it in a second. One loop is enough here
       // because the same terms are added in the same order: 0 + 1.5 + 3 + 4.5 + 6 = 15.
       float s = 0.0f;
       for (int k = 0; k < 5; k++) s += float(k) * A;
       all4(o, s);
     },
     0},
    {"struct_members",
     INPUTS
     "struct S { vec3 p; float f; int n; };\n"
     "void main() { S s = S(vec3(a, b, c), 2.0, 3); s.f += 1.0; s.p.y = s.f; gl_FragColor = vec4(s.p, float(s.n)); }",
     [](float o[4]) { set4(o, A, 3.0f, C, 3.0f); }, 0},
    {"struct_copy_is_value",
     INPUTS
     "struct S { float x; float y; };\n"
     "void bump(S s) { s.x = 100.0; }\n"
     "void main() { S s1 = S(a, b); S s2 = s1; s2.x = 9.0; bump(s1); gl_FragColor = vec4(s1.x, s1.y, s2.x, s2.y); }",
     [](float o[4]) { set4(o, A, B, 9.0f, B); }, 0},
    {"array_of_structs",
     INPUTS "struct P { vec2 q; };\n"
            "void main() { P ps[3]; for (int k = 0; k < 3; k++) ps[k].q = vec2(float(k), a); gl_FragColor = "
            "vec4(ps[2].q, ps[1].q); }",
     [](float o[4]) { set4(o, 2.0f, A, 1.0f, A); }, 0},
    // Matrices
    {"matrix_vector",
     INPUTS "void main() { mat2 m = mat2(a, b, c, 2.0); vec2 p = vec2(1.0, -1.0); gl_FragColor = vec4(m * p, p * m); }",
     [](float o[4]) {
       // The constructor fills columns, so m has the columns (A, B) and (C, 2). m * p combines the
       // columns, about 1.2 and -4.25; p * m takes the dot product of p with each column, 3.75 and
       // about -1.7. Mixing up rows and columns changes all four numbers.
       set4(o, A * 1.0f + C * -1.0f, B * 1.0f + 2.0f * -1.0f, 1.0f * A + -1.0f * B, 1.0f * C + -1.0f * 2.0f);
     },
     0},
    {"matrix_matrix",
     INPUTS "void main() { mat2 m = mat2(a, b, c, 2.0); mat2 n = mat2(1.0, 2.0, 3.0, 4.0); mat2 r = m * n; "
            "gl_FragColor = vec4(r[0], r[1]); }",
     [](float o[4]) {
       // Both matrices are flattened column by column, so element [col][row] sits at col * 2 +
       // row.
       const float m[4] = {A, B, C, 2.0f}, n[4] = {1.0f, 2.0f, 3.0f, 4.0f};
       for (int col = 0; col < 2; ++col)
         for (int row = 0; row < 2; ++row) {
           // Each entry is a row of m times a column of n: column 0, row 0 is 1.5 * 1 + 0.3 * 2,
           // about 2.1, and column 1, row 1 is -6.75 + 8 = 1.25. Writing to col * 2 + row matches
           // vec4(r[0], r[1]), which lists whole columns.
           float s = 0.0f;
           s = s + m[0 * 2 + row] * n[col * 2 + 0];
           s = s + m[1 * 2 + row] * n[col * 2 + 1];
           o[col * 2 + row] = s;
         }
     },
     0},
    {"matrix_element_store",
     INPUTS "void main() { mat3 m = mat3(1.0); m[1][2] = a; m[2] = vec3(b); gl_FragColor = vec4(m[1], m[2].x); }",
     [](float o[4]) { set4(o, 0.0f, 1.0f, A, B); }, 0},
    // Built-in functions
    {"trig", INPUTS "void main() { gl_FragColor = vec4(sin(a), cos(b), tan(c), atan(a, b)); }",
     [](float o[4]) { set4(o, std::sin(A), std::cos(B), std::tan(C), std::atan2(A, B)); }, 1},
    {"exp_log_pow", INPUTS "void main() { gl_FragColor = vec4(exp(c), log(a), pow(a, c), sqrt(a)); }",
     [](float o[4]) { set4(o, std::exp(C), std::log(A), std::pow(A, C), std::sqrt(A)); }, 1},
    {"common_functions", INPUTS "void main() { gl_FragColor = vec4(abs(b), floor(b), fract(a), clamp(b, -1.0, 1.0)); }",
     [](float o[4]) { set4(o, std::fabs(B), std::floor(B), A - std::floor(A), -1.0f); }, 0},
    {"min_max_mix_step",
     INPUTS "void main() { gl_FragColor = vec4(min(a, b), max(a, b), mix(a, b, 0.25), step(0.0, b)); }",
     [](float o[4]) { set4(o, B, A, A * (1.0f - 0.25f) + B * 0.25f, 0.0f); }, 1},
    {"geometry",
     INPUTS "void main() { vec3 p = v.xyz; vec3 q = w.xyz; gl_FragColor = vec4(dot(p, q), length(p), cross(p, q).x, "
            "distance(p, q)); }",
     [](float o[4]) {
       // The shader takes .xyz, so index 3 plays no part here. The dot product is -0.375 - 5 +
       // 0.25 = -5.125.
       const float d = V[0] * W[0] + V[1] * W[1] + V[2] * W[2];
       const float l = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
       // The x component of the cross product is p.y * q.z - p.z * q.y, here -0.15625 - 8 =
       // -8.15625; reversing the operands would flip its sign.
       const float cx = V[1] * W[2] - V[2] * W[1];
       const float dx = V[0] - W[0], dy = V[1] - W[1], dz = V[2] - W[2];
       set4(o, d, l, cx, std::sqrt(dx * dx + dy * dy + dz * dz));
     },
     1},
    {"vector_relational",
     INPUTS "void main() { bvec4 lt = lessThan(v, w); gl_FragColor = vec4(lt) + vec4(any(lt) ? 10.0 : 0.0, all(lt) ? "
            "100.0 : 0.0, 0.0, 0.0); }",
     [](float o[4]) {
       // Each starts at the value that leaves its operator unchanged, false for or and true for
       // and, so the components alone decide the result.
       bool any = false, all = true;
       for (int k = 0; k < 4; ++k) {
         // Only component 1 passes (-1.25 < 4.0), which makes any true and all false, so the two
         // reductions can be told apart.
         const bool lt = V[k] < W[k];
         o[k] = lt ? 1.0f : 0.0f;
         any = any || lt;
         all = all && lt;
       }
       // Added after the loop, since the loop assigns o[k] and would overwrite an earlier bonus.
       // The final colour is (10, 1, 0, 0).
       o[0] += any ? 10.0f : 0.0f;
       o[1] += all ? 100.0f : 0.0f;
     },
     0},
    // More control flow, data and matrices
    {"switch_fallthrough",
     "#version 130\nuniform int i = 7;\n"
     "int pick(int k) { int r = 0; switch (k) { case 1: r += 1; case 2: r += 10; break; case 7: r = 70; break; "
     "default: r = -1; } return r; }\n"
     "void main() { gl_FragColor = vec4(float(pick(1)), float(pick(2)), float(pick(i)), float(pick(5))); }",
     [](float o[4]) { set4(o, 11.0f, 10.0f, 70.0f, -1.0f); }, 0},
    {"matrix_functions",
     "#version 150 compatibility\nuniform float a = 1.5; uniform float b = -2.25;\n"
     "void main() { mat2 m = mat2(a, b, 0.5, 2.0); mat2 t = transpose(m); gl_FragColor = vec4(determinant(m), t[0][1], "
     "t[1][0], inverse(m)[0][0]); }",
     [](float o[4]) {
       // This row brings its own #version and uniforms because determinant and inverse are not
       // part of the GLSL 1.20 that INPUTS asks for. The literals for a and b in its source must
       // match A and B too.
       const float m00 = A, m01 = B, m10 = 0.5f, m11 = 2.0f;  // column-major: m[c][r]
       const float det = m00 * m11 - m10 * m01;
       // Transposing swaps the two indices, so t[0][1] is m10 = 0.5 and t[1][0] is m01 = -2.25.
       // The determinant is 3 + 1.125 = 4.125, and the first element of the inverse is the
       // opposite diagonal element divided by it, 2 / 4.125.
       set4(o, det, m10, m01, m11 / det);
     },
     1},
    {"vector_equality_and_bools",
     INPUTS "void main() { bool e = v == v; bool n = v != w; bvec2 bv = bvec2(a > 0.0, b > 0.0); vec2 f = vec2(bv);"
            " gl_FragColor = vec4(float(e), float(n), f); }",
     [](float o[4]) { set4(o, 1.0f, 1.0f, 1.0f, 0.0f); }, 0},
    {"struct_return",
     INPUTS "struct R { float s; vec2 d; };\n"
            "R make(float x) { R r; r.s = x * 2.0; r.d = vec2(x, -x); return r; }\n"
            "void main() { R r = make(a); R q = make(b); gl_FragColor = vec4(r.s, r.d.y, q.s, q.d.x); }",
     [](float o[4]) { set4(o, A * 2.0f, -A, B * 2.0f, B); }, 0},
    {"array_element_updates",
     INPUTS "void main() { float t[3]; t[0] = a; t[1] = b; t[2] = c; int k = 1; t[k] += 1.0; t[k + 1]++; t[0] *= t[k];"
            " gl_FragColor = vec4(t[0], t[1], t[2], 0.0); }",
     [](float o[4]) { set4(o, A * (B + 1.0f), B + 1.0f, C + 1.0f, 0.0f); }, 0},
    {"const_array_lookup",
     INPUTS "const float w4[4] = float[4](0.1, 0.2, 0.3, 0.4);\n"
            "void main() { float s = 0.0; for (int k = 0; k < 4; k++) s += w4[k] * float(k + i); gl_FragColor = "
            "vec4(0.0) + s; }",
     [](float o[4]) {
       // The weights have no exact binary form, so the products are summed in the shader's order
       // to round alike. The terms are about 0.7, 1.6, 2.7 and 4.0, together about 9.
       const float w4[4] = {0.1f, 0.2f, 0.3f, 0.4f};
       float s = 0.0f;
       for (int k = 0; k < 4; k++) s += w4[k] * float(k + I);
       all4(o, s);
     },
     0},
};

}  // namespace

// n must point to a writable size, as it is stored through without a check. The count follows from
// the array, so a new row needs no other edit. The table has static storage: the pointer stays
// valid for the whole run and the caller frees nothing.
const Case* cases(std::size_t* n) {
  *n = sizeof kCases / sizeof kCases[0];
  return kCases;
}

}  // namespace glslconformance
