// Whole shaders in the forms programs written for today's compilers use:
// trailing commas, nested initialiser lists, arrays of structs built from
// lists, the int and float conversions of assignments and arguments, and
// conditions of every numeric type. Each prints values worked out by hand
// at the tests' flat shading point (u = 0.25, v = 0.75).
#include <array>
#include <complex>

#include "osltesting.h"

namespace {

// One row of a table: a label, a complete shader source and the exact text the shader must print.
// The members are plain pointers to string literals, so a row can be copied freely by the test
// framework and its text outlives every test.
struct Program {
  const char* what;
  const char* source;
  const char* prints;
};

// Holds no state: each row is compiled and run on its own. The plain tests further down share the
// suite name but run on the framework's default fixture, and the rows are listed under their
// prefix, as in Structs/Programs, so the two kinds do not clash.
class Programs : public ::testing::TestWithParam<Program> {};

// One body serves every table of Program rows. A new row needs no new code, only a source whose
// values can be worked out at u = 0.25 and v = 0.75, and its expected text.
TEST_P(Programs, PrintTheValuesTheLanguageDefines) {
  // The source is added to the failure message because the test's own name gives only the row's
  // index in its table.
  EXPECT_EQ(osltest::printed(GetParam().source), GetParam().prints) << GetParam().source;
}

// Each row puts a comma before a different closing bracket and checks that it adds nothing: {1, 2,
// 3,} still fills float[3] exactly, and f(5, 2,) is still a call with two arguments, giving 3. A
// %g given an array prints its elements with spaces between, which is how one conversion yields "1
// 2 3". The metadata rows can only show that the shader compiles and that the parameter keeps its
// default, since metadata is not printed.
const Program kTrailingCommas[] = {
    {"after the last shader parameter", "surface s(float a = 1, float b = 2,) { printf(\"%g %g\", a, b); }", "1 2"},
    {"after the last formal and argument",
     "float f(float x, float y,) { return x - y; }\nsurface s() { printf(\"%g\", f(5, 2,)); }", "3"},
    {"after the last metadata item",
     "surface s(float a = 3 [[ string help = \"h\", float max = 4, ]],) { printf(\"%g\", a); }", "3"},
    {"after the last metadata value of a list",
     "surface s(float a = 1 [[ float range[2] = {0, 2,} ]]) { printf(\"%g\", a); }", "1"},
    {"after the last initialiser", "surface s() { float a[3] = {1, 2, 3,}; printf(\"%g\", a); }", "1 2 3"},
    {"after the last default of an array parameter", "surface s(float a[2] = {4, 5,}) { printf(\"%g\", a); }", "4 5"},
};
// The lambda names each test by its position, because the framework accepts only letters, digits
// and underscores in these names and the labels hold spaces and punctuation. A row inserted in the
// middle therefore renames those after it, which matters to anyone who filters tests by name.
INSTANTIATE_TEST_SUITE_P(TrailingCommas, Programs, ::testing::ValuesIn(kTrailingCommas),
                         [](const auto& info) { return std::to_string(info.index); });

// A single number given to a colour fills its three components, and one %g prints all three, so
// A(1, 0.5) reads back as 1 and 0.5 0.5 0.5. Elements left out of a list are zero. Several rows
// index with int(u * 8), which is 2 here, so that the index is not a written constant. Where mk
// prints as it runs, three calls among the arguments of one printf give "mk mk mk " ahead of that
// printf's own text, since arguments are worked out first.
const Program kStructs[] = {
    {"an array of structs from constructors",
     "struct A { float x; color c; };\nsurface s() { A as[2] = {A(1, 0.5), A(2, 1)}; printf(\"%g %g %g\", as[0].x, "
     "as[1].x, as[0].c); }",
     "1 2 0.5 0.5 0.5"},
    {"an array of structs from nested lists",
     "struct A { float x; color c; };\nsurface s() { A as[3] = {{1, 0.5}, {2, color(1, 2, 3)},}; printf(\"%g %g "
     "%g\", as[1].x, as[1].c, as[2].x); }",
     "2 1 2 3 0"},
    {"a struct holding an array from a nested list",
     "struct I { float v[2]; int n; };\nsurface s() { I i = {{4, 5}, 2}; printf(\"%g %d\", i.v, i.n); }", "4 5 2"},
    {"an array of structs from variables and calls",
     "struct A { float x; };\nA mk(float v) { return A(v * 2); }\nsurface s() { A a = A(7); A as[2] = {a, mk(3)}; "
     "printf(\"%g %g\", as[0].x, as[1].x); }",
     "7 6"},
    {"a struct holding a struct: built, passed, returned, copied and written",
     "struct A { float x; float y; };\nstruct B { A a; float z; };\nfloat sum(A a) { return a.x + a.y; }\nB mk(float "
     "v) { return B(A(v, v + 1), v + 2); }\nsurface s() { B b = mk(1); printf(\"%g %g|\", sum(b.a), b.z); b.a = "
     "A(5, 6); B c; c = b; c.a.x = 9; printf(\"%g %g %g\", b.a.x, c.a.x, c.a.y); }",
     "3 3|5 9 6"},
    {"structs nested three deep from nested lists",
     "struct A { float x; };\nstruct B { A a; };\nstruct C { B b; A a2; color k; };\nsurface s() { C c = {{{1}}, "
     "{2}, 0.5}; printf(\"%g %g %g\", c.b.a.x, c.a2.x, c.k); }",
     "1 2 0.5 0.5 0.5"},
    {"an array of structs holding structs",
     "struct A { float x; };\nstruct B { A a; float z; };\nsurface s() { B bs[2] = {B(A(1), 2), {{3}, 4}}; B q = "
     "bs[1]; printf(\"%g %g %g\", bs[1].z, bs[0].z, q.a.x); }",
     "4 2 3"},
    {"a struct parameter's default from a list and from a constructor",
     "struct A { float x; float y; };\nstruct B { A a; float z; };\nsurface s(A a = {1, 2}, B b = B(A(3, 4), 5),) "
     "{ printf(\"%g %g %g %g\", a.x, a.y, b.a.y, b.z); }",
     "1 2 4 5"},
    {"fields through an element of an array of structs, read and written",
     "struct A { float x; color c; };\nstruct B { A a; float z; };\nsurface s() { B bs[4]; int i = int(u * 8); "
     "bs[i].a.x = 5; bs[i].a.c = color(0, 0.5, 0); bs[0].a = A(1, 2); A t = bs[i].a; bs[i + 1].a = t; printf(\"%d "
     "%g %g %g %g|%g %g %g\", i, bs[2].a.x, bs[2].a.c, bs[i].z, t.x, bs[3].a.x, bs[i + 1].a.c, bs[0].a.c); }",
     "2 5 0 0.5 0 0 5|5 0 0.5 0 2 2 2"},
    {"a struct parameter's default holding an array of structs",
     "struct A { float x; color c; };\nstruct B { A as[2]; float z; };\nsurface s(B b = {{A(1, 0.5), {2, color(1, 2, "
     "3)}}, 7},) { printf(\"%g %g %g %g %g\", b.as[0].x, b.as[0].c, b.as[1].x, b.as[1].c, b.z); }",
     "1 0.5 0.5 0.5 2 1 2 3 7"},
    {"fields of a returned struct and of a struct in it",
     "struct A { float x; color c; };\nstruct B { A a; float z; };\nB mk(float v) { printf(\"mk \"); return "
     "B(A(v, v * 2), v + 1); }\nsurface s() { printf(\"%g %g %g|\", mk(3).a.x, mk(1).a.c, mk(2).z); float y = "
     "mk(4).a.c[2]; printf(\"%g\", y); }",
     "mk mk mk 3 2 2 2 3|mk 8"},
    {"a struct field that is an array of structs",
     "struct A { float x; color c; };\nstruct B { A as[2]; float z; };\nfloat first(B b) { return b.as[0].x; "
     "}\nsurface s() { B b = {{A(1, 0.5), {2, color(1, 2, 3)}}, 7}; int k = int(u * 4); b.as[k].c = 4; B d = b; "
     "b.as[0] = A(9, 0); printf(\"%g %g %g %g|%g %g %g\", b.as[0].x, b.as[1].x, d.as[1].c, b.z, first(d), "
     "first(b), d.as[0].x); }",
     "9 2 4 4 4 7|1 9 1"},
    {"a component of an array's element written in place",
     "surface s() { color cs[3]; int i = int(u * 8); cs[i][1] = 0.5; cs[i].b = 2; cs[0].r += 3; cs[i][2] *= 2; "
     "cs[i - 1][i] = 7; printf(\"%g|%g|%g\", cs[2], cs[0], cs[1]); }",
     "0 0.5 4|3 0 0|0 0 7"},
    {"a component of a struct element's field written in place",
     "struct A { float x; color c; };\nstruct B { A a; float z; };\nsurface s() { B bs[4]; int i = int(u * 8); "
     "bs[i].a.c[1] = 0.25; bs[i].a.c.b = 1; bs[i].a.c[0] += 2; bs[i + 1].a.c.g = bs[i].a.c[1] * 4; "
     "printf(\"%g|%g|%g\", "
     "bs[2].a.c, bs[3].a.c, bs[1].a.c); }",
     "2 0.25 1|0 1 0|0 0 0"},
    {"a component of an element of a struct's array field written in place",
     "struct C { point ps[2]; float z; };\nsurface s() { C c; c.ps[1][2] = 5; c.ps[1].x = 1; C d = c; d.ps[0][1] = 3; "
     "printf(\"%g|%g|%g\", c.ps[1], c.ps[0], d.ps[0]); }",
     "1 0 5|0 0 0|0 3 0"},
};
// With int(u * 4) equal to 1, the first row writes ps[1].w[2] = 9, ps[0].w[1] = 10 and ps[2].w[0]
// = 9 + 1, and prints each element's array whole so that a write landing in a neighbour would
// show. The sums weight places by powers of ten for the same reason: {1, 2}, {3, 4} and a colour
// of 2 give 1 + 20 + 300 + 4000 + 20000 = 24321. An index of 2 into two elements is reported and
// then held to 1, within the same element's array.
const Program kArraysOfStructsWithArrayFields[] = {
    {"elements of an element's array field read and written, each element apart",
     "struct P { float w[3]; color c; };\nsurface s() { P ps[3]; int i = int(u * 4); ps[i].w[2] = 9; "
     "ps[i - 1].w[i] += 10; ps[i + 1].w[0] = ps[i].w[2] + 1; ps[i].c = 0.5; printf(\"%g|%g|%g|%g|%g\", ps[0].w, "
     "ps[1].w, ps[2].w, ps[i].w[2], ps[1].c); }",
     "0 10 0|0 0 9|10 0 0|9|0.5 0.5 0.5"},
    {"from lists and constructors, the rest zero",
     "struct P { float w[2]; float z; };\nsurface s() { float w[2] = {4, 5}; P ps[3] = {{{1, 2}, 3}, P(w, 6)}; "
     "printf(\"%g|%g|%g|%g "
     "%g\", ps[0].w, ps[1].w, ps[2].w, ps[0].z, ps[1].z); }",
     "1 2|4 5|0 0|3 6"},
    {"an element copied out and in, and its array field whole",
     "struct P { float w[2]; float z; };\nsurface s() { P ps[2] = {{{1, 2}, 3}, {{4, 5}, 6}}; P q = ps[1]; "
     "ps[1].w[0] = 7; ps[0] = q; float a[2] = ps[1].w; ps[1].w = q.w; a[1] = 8; printf(\"%g %g|%g|%g|%g\", q.w, "
     "q.z, ps[0].w, ps[1].w, a); }",
     "4 5 6|4 5|4 5|7 8"},
    {"copied whole and passed, element and array field",
     "struct P { float w[2]; };\nfloat second(P p) { return p.w[1]; }\nfloat sum(float a[2]) { return a[0] + a[1]; "
     "}\nfloat all(P ps[2]) { return ps[0].w[0] + ps[1].w[1]; }\nsurface s() { P ps[2] = {{{1, 2}}, {{3, 4}}}; P "
     "qs[2]; qs = ps; ps[1].w[1] = 9; printf(\"%g %g %g %g|%g\", second(qs[1]), sum(ps[1].w), all(ps), all(qs), "
     "qs[1].w); }",
     "4 12 10 5|3 4"},
    {"an element's array of colours written by component",
     "struct P { color cs[2]; };\nsurface s() { P ps[2]; int i = int(u * 4); ps[i].cs[1][2] = 5; ps[i].cs[0] = "
     "color(1, 2, 3); ps[0].cs[i].g = 4; printf(\"%g|%g|%g|%d\", ps[1].cs, ps[0].cs, ps[1].cs[0][1], "
     "arraylength(ps[0].cs)); }",
     "1 2 3 0 0 5|0 0 0 0 4 0|2|2"},
    {"an element out of range at run time held to the last, not to another's places",
     "struct P { float w[2]; };\nsurface s() { P ps[2]; int i = int(u * 4); ps[i + 1].w[0] = 3; ps[0].w[i + 1] = 4; "
     "printf(\"%g|%g\", ps[1].w, ps[0].w); }",
     "[shader s line 2: array index 2 out of range][shader s line 2: array index 2 out of range]3 0|0 4"},
    {"through an element's field that is an array of structs, each element apart",
     "struct P { float x; };\nstruct Q { P ps[2]; };\nsurface s() { Q qs[2]; int i = int(u * 4); qs[i].ps[0].x = 1; "
     "qs[0].ps[i].x = 2; P t = qs[1].ps[0]; qs[0].ps[0] = t; printf(\"%g %g %g %g\", qs[0].ps[0].x, qs[0].ps[1].x, "
     "qs[1].ps[0].x, qs[1].ps[1].x); }",
     "1 2 1 0"},
    {"array fields of structs in an array field of an array of structs",
     "struct P { float w[2]; };\nstruct Q { P ps[2]; float z; };\nsurface s() { Q qs[2]; int i = int(u * 4); "
     "qs[i].ps[0].w[1] = 1; qs[0].ps[i].w = qs[i].ps[0].w; Q q = qs[0]; q.ps[1].w[0] = 5; "
     "printf(\"%g|%g|%g|%g|%g\", qs[0].ps[0].w, qs[0].ps[1].w, qs[1].ps[0].w, qs[1].ps[1].w, q.ps[1].w); }",
     "0 0|0 1|0 1|0 0|5 1"},
    {"a struct's array of structs with array fields from nested lists",
     "struct P { float w[2]; };\nstruct Q { P ps[2]; };\nsurface s() { Q q = {{{{1, 2}}, {{3, 4}}}}; "
     "printf(\"%g|%g\", q.ps[0].w, q.ps[1].w); }",
     "1 2|3 4"},
    {"a struct's array of structs passed, copied and written whole",
     "struct P { float w[2]; };\nstruct Q { P ps[2]; };\nfloat f(P ps[2]) { return ps[1].w[0]; }\nsurface s() { Q "
     "q; q.ps[1].w[0] = 3; P b[2] = q.ps; P c[2]; c = q.ps; q.ps[1].w[0] = 4; Q r; r.ps = c; printf(\"%g %g %g "
     "%g\", f(q.ps), b[1].w, f(c), r.ps[1].w); }",
     "4 3 0 3 3 0"},
    {"a struct's array of structs as an output argument, and of plain fields as an input",
     "struct P { float w[2]; };\nstruct Q { P ps[2]; };\nstruct R { float x; };\nstruct S { R rs[2]; };\nvoid "
     "f(output P ps[2]) { ps[1].w[0] = 7; }\nfloat g(R rs[2]) { return rs[1].x; }\nsurface s() { Q q; f(q.ps); S t; "
     "t.rs[1].x = 3; printf(\"%g|%g\", q.ps[1].w, g(t.rs)); }",
     "7 0|3"},
    {"an element passed to and returned from functions",
     "struct P { float w[2]; };\nfloat f(P ps[2]) { return ps[1].w[0]; }\nP g(P p) { P q = p; q.w[0] += 1; return q; "
     "}\nsurface s() { P ps[2]; ps[1].w[0] = 3; ps[0] = g(ps[1]); printf(\"%g %g\", f(ps), ps[0].w); }",
     "3 4 0"},
    {"an element's array of structs read, passed, copied and written whole",
     "struct P { float w[2]; color c; };\nstruct Q { float k; P ps[2]; };\nfloat sum(P a[2]) { return a[0].w[0] + "
     "a[0].w[1] * 10 + a[1].w[0] * 100 + a[1].w[1] * 1000 + a[1].c[2] * 10000; }\nsurface s() { Q qs[2] = {{7, "
     "{{{1, 2}, 1}, {{3, 4}, 2}}}, {8, {{{5, 6}, 3}, {{7, 8}, 4}}}}; int i = int(u * 4); P b[2] = qs[1].ps; P c[2]; c "
     "= qs[0].ps; qs[0].ps = qs[i].ps; qs[1].ps = c; printf(\"%g %g|%g %g %g|%g %g|%g|%d\", sum(qs[i].ps), "
     "sum(qs[1 - i].ps), b[0].w[1], b[1].w[0], b[1].c[0], c[1].w[1], c[0].c[1], qs[1].k, arraylength(qs[i].ps)); }",
     "24321 48765|6 7 4|4 1|8|2"},
    {"through three levels of arrays of structs, each index apart",
     "struct R { float v[2]; };\nstruct P { R rs[2]; };\nstruct Q { float k; P ps[2]; };\nfloat sumr(R r[2]) { "
     "return r[0].v[0] + r[0].v[1] * 10 + r[1].v[0] * 100 + r[1].v[1] * 1000; }\nsurface s() { Q qs[2]; for (int i "
     "= 0; i < 2; i++) for (int j = 0; j < 2; j++) for (int k = 0; k < 2; k++) { qs[i].ps[j].rs[k].v[0] = i * 4 + j * "
     "2 + k; qs[i].ps[j].rs[k].v[1] = 9; } R t[2] = qs[0].ps[1].rs; qs[1].ps[0].rs = t; printf(\"%g %g|%g %g|%g\", "
     "sumr(qs[1].ps[1].rs), sumr(qs[1].ps[0].rs), t[0].v[0], t[1].v[0], qs[0].ps[1].rs[1].v[0]); }",
     "9796 9392|2 3|3"},
    {"an index out of range at run time held to the last element",
     "struct P { float w; };\nstruct Q { P ps[2]; };\nfloat f(P a[2]) { return a[1].w; }\nsurface s() { Q qs[2]; "
     "qs[1].ps[1].w = 6; int i = int(u * 20); printf(\"%g\", f(qs[i].ps)); }",
     "[shader s line 4: array index 5 out of range]6"},
};
// Each instantiation needs a prefix of its own within the suite, and the index starts again from 0
// in each, so the same number under two prefixes means two different rows.
INSTANTIATE_TEST_SUITE_P(ArraysOfStructsWithArrayFields, Programs, ::testing::ValuesIn(kArraysOfStructsWithArrayFields),
                         [](const auto& info) { return std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(Structs, Programs, ::testing::ValuesIn(kStructs),
                         [](const auto& info) { return std::to_string(info.index); });

// The length counts elements, not numbers: color c[] = {1, color(0, 1, 0)} has two elements, so
// arraylength answers 2 while %g prints six values. A nested {2} among constructors counts as one
// element like the A(1) beside it.
const Program kArraysOfNoLength[] = {
    {"a local array takes the length of its list",
     "surface s() { float a[] = {1, 2, 3}; color c[] = {1, color(0, 1, 0)}; printf(\"%d %g|%d %g\", arraylength(a), a, "
     "arraylength(c), c); }",
     "3 1 2 3|2 1 1 1 0 1 0"},
    {"a local array of structs takes the length of its list",
     "struct A { float x; };\nsurface s() { A as[] = {A(1), {2}, A(3)}; printf(\"%d %g\", arraylength(as), as[2].x); }",
     "3 3"},
    {"an array parameter takes the length of its default",
     "surface s(float a[] = {1, 2, 3}) { printf(\"%d %g\", "
     "arraylength(a), a); }",
     "3 1 2 3"},
};
// An array parameter of no length takes the length of its list when its
// defaults are computed too; an instance value of its own length stands in
// for the list, as it does for a constant one.
TEST(Programs, ArrayParametersOfNoLengthWithComputedDefaults) {
  // Two of these values depend on the shading point, so the list cannot be stored as constants and
  // has to be computed when the shader runs. Its length, 3, is still known from the list.
  const std::string computed = "surface s(float a[] = {u, v, 1}) {\n  printf(\"%d %g\", arraylength(a), a);\n}\n";
  // The same shader with a constant list. Its values differ from those bound below, so a default
  // that wrongly survived would be seen in the output.
  const std::string constant = "surface s(float a[] = {4, 5, 1}) {\n  printf(\"%d %g\", arraylength(a), a);\n}\n";
  EXPECT_EQ(osltest::printed(computed), "3 0.25 0.75 1");
  // Both kinds of default have to give way to the bound 5 6 7. For the computed one this also
  // shows that its code does not run afterwards and overwrite the bound value with 0.25 0.75 1.
  for (const std::string& src : {computed, constant}) {
    osltest::Runner r;
    ASSERT_TRUE(r.build(src, {{"a", {5, 6, 7}}})) << r.handler.all();
    EXPECT_EQ(osltest::printedBy(r), "3 5 6 7") << src;
  }
  // From here the compiled text is examined rather than run, since a host that lists a shader's
  // parameters sees only what the compiler recorded there.
  osltest::RecordingHandler h;
  const std::string oso = osltest::compile(computed, h);
  ASSERT_FALSE(oso.empty()) << h.all();
  OSL::OSLQuery q;
  ASSERT_TRUE(q.load(oso)) << q.error();
  ASSERT_NE(q.getparam("a"), nullptr);
  // The parameter is marked as having no length of its own even though its default has three
  // elements; a host needs this to know that it may bind another number.
  EXPECT_TRUE(q.getparam("a")->varlenarray);
  // No constant default can be reported, because u and v have no values until there is a point to
  // shade.
  EXPECT_FALSE(q.getparam("a")->validdefault);
  osltest::RecordingHandler e;
  // A single computed value is refused: without a list there is nothing to count, so the array
  // would have no length. The path is passed only so that the start of the message can be checked
  // with its file and line.
  EXPECT_TRUE(osltest::compile("surface s(float a[] = u) {}\n", e, "/shaders/a.osl").empty());
  EXPECT_NE(e.all().find("/shaders/a.osl:1: error: array parameter 'a' of no length needs a {} list default"),
            std::string::npos)
      << e.all();
}

// A {} list is an expression wherever its type is known: assigned, returned
// by a function of a struct, passed to a struct or array formal, and within
// those a triple or a matrix from its values (as the manual's RGBA examples).
const Program kInitialiserLists[] = {
    {"returned, deduced by the function's return type",
     "struct RGBA { color rgb; float a; };\nRGBA add(RGBA a, RGBA b) { return { a.rgb + b.rgb, a.a + b.a }; }\n"
     "surface s() { color col = 0.5; RGBA c = {col, 0.25}; RGBA d = add(c, {{.25, .5, 1}, 1}); "
     "printf(\"%g %g\", d.rgb, d.a); }",
     "0.75 1 1.5 1.25"},
    {"passed to a struct formal, chosen among overloads",
     "struct P { float x; float y; };\nfloat f(float a) { return -1; }\nfloat f(P p) { return p.x * 10 + p.y; }\n"
     "surface s() { printf(\"%g %g\", f({u, 2}), f(3)); }",
     "4.5 -1"},
    {"passed to an array formal, of a length and of no length",
     "float total(float x[]) { float t = 0; for (int i = 0; i < arraylength(x); i++) t += x[i]; return t; }\n"
     "float second(float x[3]) { return x[1]; }\nint n(float x[]) { return arraylength(x); }\n"
     "surface s() { printf(\"%g %g %d\", total({1, 2, 3, 4}), second({5, v, 7}), n({1, 1})); }",
     "10 0.75 2"},
    {"assigned to a struct and an array",
     "struct P { float x; color c; };\nsurface s() { P p = {1, 2}; p = {u, {1, 2, 3}}; float a[3] = {9, 9, 9}; "
     "a = {1, 2}; printf(\"%g %g|%g\", p.x, p.c, a); }",
     "0.25 1 2 3|1 2 9"},
    {"a triple or a matrix of its values, alone or as elements",
     "surface s() { color c = {1, 0.5, 0}; point p = {u}; matrix m = {2}; color cs[2] = {{1, 2, 3}, 4}; "
     "matrix k = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}; "
     "printf(\"%g|%g|%g|%g|%g\", c, p, m[1][1], cs, k[2][1]); }",
     "1 0.5 0|0.25 0.25 0.25|2|1 2 3 4 4 4|10"},
    {"a struct array to a formal of no length",
     "struct P { float x; float y; };\n"
     "float total(P ps[]) { float t = 0; for (int i = 0; i < arraylength(ps); i++) t += ps[i].x * ps[i].y; return t; "
     "}\n"
     "surface s() { P two[2] = {{1, 2}, {3, 4}}; P three[3] = {{1, 1}, {2, 2}, {3, 3}}; "
     "printf(\"%g %g\", total(two), total(three)); }",
     "14 14"},
    {"an array of structs assigned a list, and lists that read what they are assigned to",
     "struct P { float x; float y; };\nsurface s() { P ps[2] = {{1, 2}, {3, 4}}; P t = ps[1]; ps = {{5, 6}, P(7, 8)}; "
     "P qs[2] = {{1, 2}, {3, 4}}; qs = {qs[1], qs[0]}; float a[3] = {1, 2, 3}; a = {a[2], a[1], a[0]}; "
     "printf(\"%g %g %g|%g %g %g %g|%g\", t.x, ps[0].y, ps[1].x, qs[0].x, qs[0].y, qs[1].x, qs[1].y, a); }",
     "3 6 7|3 4 1 2|3 2 1"},
    {"return without a value ends a void function",
     "void say(float x) { if (x > 0) { printf(\"+\"); return; } printf(\"-\"); }\n"
     "surface s() { say(1); say(-1); say(u); }",
     "+-+"},
};
// Two rows here guard the order of work. In a = {a[2], a[1], a[0]} the whole list must be read
// before anything is stored: 1 2 3 becomes 3 2 1, where storing element by element would give 3 2
// 3. A list shorter than the array it is assigned to leaves the rest as it was, so {1, 2} over 9 9
// 9 gives 1 2 9, unlike an initialiser, whose missing elements are zero.
INSTANTIATE_TEST_SUITE_P(InitialiserLists, Programs, ::testing::ValuesIn(kInitialiserLists),
                         [](const auto& info) { return std::to_string(info.index); });

// A function declared inside a body is called from that body (and bodies
// within it) alone, before one of the same formals declared farther out.
const Program kLocalFunctions[] = {
    {"in a function",
     "float outer(float x) { float twice(float y) { return 2 * y; } return twice(x) + 1; }\n"
     "surface s() { printf(\"%g\", outer(3)); }",
     "7"},
    {"in the shader, and one within that",
     "surface s() { float g(float y) { float h(float z) { return z + 100; } return h(y) * 2; } printf(\"%g\", g(u)); }",
     "200.5"},
    {"overloads by formals and by the type returned",
     "float f(float x) { return 1; }\nfloat f(output float x) { x = 5; return 2; }\nint f(float x) { return 3; }\n"
     "color f(color c) { return c * 2; }\nsurface s() { float a = f(0.5); int b = f(0.5); "
     "printf(\"%g %d %g\", a, b, f(color(1))); }",
     "1 3 2 2 2"},
    {"nearer than one at the top",
     "float f(float x) { return -1; }\nfloat outer(float x) { float f(float y) { return 2 * y; } return f(x); }\n"
     "surface s() { printf(\"%g %g\", outer(3), f(3)); }",
     "6 -1"},
};
// The overload row leans on two rules at once. The literal 0.5 cannot be passed to an output
// formal, which rules out the version returning 2, and the type being assigned to then chooses
// between the float version (1) and the int version (3). In the nested row g(u) is (0.25 + 100) *
// 2 = 200.5, which needs h to be found from within g.
INSTANTIATE_TEST_SUITE_P(LocalFunctions, Programs, ::testing::ValuesIn(kLocalFunctions),
                         [](const auto& info) { return std::to_string(info.index); });

// The other side of the table above: twice is called properly inside outer on the first line of
// the source and improperly from the shader on the second, so the error has to name the second.
// Exactly one of the two calls is wrong, which shows that the name ends with the body that
// declares it.
TEST(Programs, ALocalFunctionIsNotCalledFromOutsideItsBody) {
  osltest::RecordingHandler e;
  // A failed compile is recognised by its empty result; the reason is found only in the handler.
  EXPECT_TRUE(osltest::compile("float outer(float x) { float twice(float y) { return 2 * y; } return twice(x); }\n"
                               "surface s() { printf(\"%g\", twice(3)); }\n",
                               e, "/s/local.osl")
                  .empty());
  EXPECT_NE(e.all().find("/s/local.osl:2: error: function 'twice' was not declared"), std::string::npos) << e.all();
}

// Expressions joined by commas where the grammar takes a compound
// expression: each in turn, the value the last's.
const Program kCommaExpressions[] = {
    {"a for's declarations and steps",
     "surface s() { int n = 0; for (int i = 0, j = 10; i < j; i++, j--) n++; printf(\"%d\", n); }", "5"},
    {"in parentheses, a statement and a return",
     "float f(float x) { float t = x; return (t += 1, t * 2); }\nsurface s() { int a = 1, b; b = (a = 3, a + 1); a++, "
     "b++; "
     "float y = 1; printf(\"%d %d %g\", a, b, f(y)); }",
     "4 5 4"},
    {"conditions of if, while and do",
     "surface s() { int i = 0, k = 0; while (i++, i < 4) k += i; int d = 0; do d++; while (k--, k > 3); "
     "if (k = 0, k == 0) printf(\"z\"); printf(\" %d %d %d\", i, k, d); }",
     "z 4 0 3"},
};
// The loop row traces as follows. The while steps i before testing it, so k gains 1, 2 and 3 and
// ends at 6 with i at 4. The do loop takes k to 5, 4 and 3 and stops there, leaving d at 3. The if
// then sets k to 0 in its own condition, hence "z 4 0 3". Only the last expression decides each
// test, but the ones before it must still take effect.
INSTANTIATE_TEST_SUITE_P(CommaExpressions, Programs, ::testing::ValuesIn(kCommaExpressions),
                         [](const auto& info) { return std::to_string(info.index); });

// A shader built with instance values, and what it prints with them.
struct WithValues {
  // Shown in the failure message, because these cases run in a loop inside one test and have no
  // names of their own.
  const char* what;
  // Parameter names, each with its values as one flat run of floats. A colour takes three of them,
  // so nine floats bind a colour array of three elements; a field of a struct parameter is named
  // with a dot, as in "ps.x". An empty list leaves the defaults in place.
  std::vector<std::pair<std::string, std::vector<float>>> values;
  const char* prints;
};

// An array parameter of no length is as long as its instance value, longer
// or shorter than its default: what arraylength answers, what a loop over
// it and a formal of no length see, an element past the default's length,
// and the parameters after it in their places.
TEST(Programs, ArrayParametersOfNoLengthTakeTheLengthOfTheirInstanceValue) {
  // The word DEFAULT stands where the list goes, so that the same shader can be built with two
  // kinds of default. The read of a[4] sits behind a length test: it is past the default's three
  // elements, and the compiler must accept it because a longer value may be bound.
  const std::string body =
      "float total(float x[]) { float t = 0; for (int i = 0; i < arraylength(x); i++) t += x[i]; return t; }\n"
      "surface s(float a[] = DEFAULT, float after = 9, color c[] = {1, 2}, output float o[] = {7}) {\n"
      "  printf(\"%d %g|%g|%g|%d %g|%d\", arraylength(a), a, total(a), after, arraylength(c), c, arraylength(o));\n"
      "  if (arraylength(a) > 4) printf(\"|%g\", a[4]);\n"
      "}\n";
  // In the longer case five values give a total of 15 and the guarded read adds "|5". Binding
  // after = 4 beside it checks that the parameter following the array is neither overwritten by
  // the extra elements nor read from the wrong place. The last case lengthens a colour array,
  // where nine floats are three elements, and an output array, where two values make arraylength
  // answer 2.
  const WithValues cases[] = {
      {"the default", {}, "3 1 2 3|6|9|2 1 1 1 2 2 2|1"},
      {"a longer value, element 4 within it",
       {{"a", {1, 2, 3, 4, 5}}, {"after", {4}}},
       "5 1 2 3 4 5|15|4|2 1 1 1 2 2 2|1|5"},
      {"a shorter value", {{"a", {8}}, {"after", {4}}}, "1 8|8|4|2 1 1 1 2 2 2|1"},
      {"a colour array of three and an output of two",
       {{"c", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"o", {5, 6}}},
       "3 1 2 3|6|9|3 1 2 3 4 5 6 7 8 9|2"},
  };
  // The second list computes the same numbers as the first, u * 4 = 1 and v * 8 / 3 = 2, so one
  // expected text serves for a constant and for a computed default.
  for (const char* dflt : {"{1, 2, 3}", "{u * 4, v * 8 / 3, 3}"}) {
    std::string src = body;
    // 7 is the number of letters in DEFAULT. The replacement is made in a fresh copy of the
    // source, so the word is still there for the next round.
    src.replace(src.find("DEFAULT"), 7, dflt);
    for (const WithValues& c : cases) {
      osltest::Runner r;
      ASSERT_TRUE(r.build(src, c.values)) << c.what << ": " << r.handler.all();
      // A length other than the default's is an ordinary binding, so it must not even cause a
      // warning. The check comes before the run so that only messages from the build are judged.
      EXPECT_EQ(r.handler.all(), "") << c.what;
      EXPECT_EQ(osltest::printedBy(r), c.prints) << c.what << " with " << dflt;
    }
  }
  // A later parameter's computed default reads the bound length.
  {
    // Four values are bound to a parameter whose default has two, so n must become 4 and last must
    // be a[3], which is 7. Had the defaults been computed with the default's length, the result
    // would be 2 and 5. This also needs the defaults to be computed in the order of declaration,
    // after a is bound.
    osltest::Runner r;
    ASSERT_TRUE(
        r.build("surface s(float a[] = {1, 2}, float n = arraylength(a), float last = a[arraylength(a) - 1]) "
                "{ printf(\"%g %g\", n, last); }",
                {{"a", {4, 5, 6, 7}}}))
        << r.handler.all();
    EXPECT_EQ(osltest::printedBy(r), "4 7");
  }
  // Past the default's length is refused no more where it is written, but
  // a negative index is.
  osltest::RecordingHandler e;
  // No binding can make a negative index valid, so a constant one is still refused at compile
  // time, whatever length the array may take.
  EXPECT_TRUE(osltest::compile("surface s(float a[] = {1}) { printf(\"%g\", a[-1]); }\n", e, "/s/a.osl").empty());
  EXPECT_NE(e.all().find("/s/a.osl:1: error: index -1 is out of range"), std::string::npos) << e.all();
}

// An array of structs of no length is as long as the values its fields are
// given, as a plain array parameter is: every field in step (an array
// field, and the arrays of structs within each element, as many times
// longer), read through elements, loops and a formal of no length; the
// query lists it and its fields as of no length.
TEST(Programs, ArraysOfStructsOfNoLengthTakeTheLengthOfTheirInstanceValue) {
  // The shader reads the last element through arraylength and writes to the last element of o, so
  // the results shift if any length is wrong. With the defaults, total is (1 + 3) + (4 + 6) = 14.
  // The index i is int(u * 12) = 3, used only when ps has more than three elements, which the
  // default of two does not reach.
  const std::string src =
      "struct P { float x; color c; float w[2]; };\nstruct Q { float k; P ps[2]; };\n"
      "float total(P ps[]) { float t = 0; for (int i = 0; i < arraylength(ps); i++) t += ps[i].x + ps[i].w[1]; "
      "return t; }\n"
      "surface s(P ps[] = {{1, 0.5, {2, 3}}, {4, 1, {5, 6}}}, float after = 9, Q qs[] = {{7, {{1, 0, {2, 3}}}}},\n"
      "          output P o[] = {{0, 0, {0, 0}}}) {\n"
      "  int i = int(u * 12);\n"
      "  o[arraylength(o) - 1].w[1] = 8;\n"
      "  printf(\"%d %g|%g|%g|%d %g %g|%g\", arraylength(ps), ps[arraylength(ps) - 1].w[0], total(ps), after, "
      "arraylength(qs),\n"
      "         qs[arraylength(qs) - 1].ps[1].w[1], qs[0].k, o[arraylength(o) - 1].w);\n"
      "  if (arraylength(ps) > 3) printf(\"|%g %g %g|%g\", ps[i].x, ps[i].c, ps[i].w[1], ps[3].c[2]);\n"
      "}\n";
  // In the longer case the fields agree on four elements: 4 floats for x, 12 for the colours and 8
  // for w, which has two per element. The total is then (1 + 2 + 3 + 4) + (2 + 4 + 6 + 10) = 32.
  // For qs.ps.w each outer element takes 2 * 2 floats, so eight values make qs two long, matching
  // the two values of k. Binding only o.x is enough to lengthen o to three, and the write to its
  // last element still reads back as 0 8.
  const WithValues cases[] = {
      {"the defaults", {}, "2 5|14|9|1 0 7|0 8"},
      {"longer: four elements on every field, the nested array two",
       {{"ps.x", {1, 2, 3, 4}},
        {"ps.c", {0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9}},
        {"ps.w", {1, 2, 3, 4, 5, 6, 7, 10}},
        {"after", {4}},
        {"qs.ps.w", {0, 0, 0, 0, 0, 0, 0, 12}},
        {"qs.k", {5, 6}},
        {"o.x", {0, 0, 0}}},
       "4 7|32|4|2 12 5|0 8|4 7 8 9 10|9"},
      {"shorter: one element", {{"ps.x", {6}}, {"ps.w", {1, 2}}, {"ps.c", {1, 1, 1}}}, "1 1|8|9|1 0 7|0 8"},
  };
  for (const WithValues& c : cases) {
    osltest::Runner r;
    ASSERT_TRUE(r.build(src, c.values)) << c.what << ": " << r.handler.all();
    // Fields left unbound, such as qs.ps.c in the longer case, are lengthened with the rest
    // without a message.
    EXPECT_EQ(r.handler.all(), "") << c.what;
    EXPECT_EQ(osltest::printedBy(r), c.prints) << c.what;
  }
  // A field given fewer elements than another is refused with a warning,
  // the array as long as the longest.
  {
    // Nine floats give ps.c three elements while ps.x is given one. The longest field decides, so
    // ps has three and the single value for x no longer fits its type. The build itself still
    // succeeds.
    osltest::Runner r;
    ASSERT_TRUE(r.build(src, {{"ps.c", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"ps.x", {1}}})) << r.handler.all();
    EXPECT_NE(r.handler.all().find("parameter 'ps.x' is float[3], not float"), std::string::npos) << r.handler.all();
    // Only the start of the text is checked: the length, 3, and ps[2].w[0], which is 0 because the
    // default of w covers just two elements.
    EXPECT_EQ(osltest::printedBy(r).substr(0, 4), "3 0|");
  }
  // Copied whole into an array of the default's length: as long or shorter
  // it fits, longer it is refused when bound, naming what to do.
  const std::string copied =
      "struct A { float x; };\nsurface s(A as[] = {{1}, {2}}) {\n  A c[2] = as;\n  printf(\"%g %g\", c[0].x, "
      "c[1].x);\n}\n";
  {
    // One bound element copied into an array of two: the second must read as 0, not as the
    // default's 2.
    osltest::Runner r;
    ASSERT_TRUE(r.build(copied, {{"as.x", {7}}})) << r.handler.all();
    EXPECT_EQ(osltest::printedBy(r), "7 0");
  }
  {
    // The refusal comes from the build, not from a run: the source compiles, since the default's
    // two elements fit into c, and the mismatch of 3 against 2 is known only once the values are
    // bound.
    osltest::Runner r;
    EXPECT_FALSE(r.build(copied, {{"as.x", {7, 8, 9}}}));
    EXPECT_NE(r.handler.all().find("line 3: op 'assign': 'as.x' is bound at 3 elements, more than the 2 it is copied "
                                   "into: copy it element by element"),
              std::string::npos)
        << r.handler.all();
  }
  osltest::RecordingHandler h;
  const std::string oso = osltest::compile(src, h);
  ASSERT_FALSE(oso.empty()) << h.all();
  OSL::OSLQuery q;
  ASSERT_TRUE(q.load(oso)) << q.error();
  // The mark has to be present on the struct parameter itself, on its fields and on a field of the
  // array nested within, because a host may look up any of these names.
  for (const char* name : {"ps", "ps.x", "ps.w", "qs", "qs.ps.w"}) {
    ASSERT_NE(q.getparam(name), nullptr) << name;
    EXPECT_TRUE(q.getparam(name)->varlenarray) << name;
  }
  // A control: the flag must belong to the arrays of no length and not to whatever parameter lies
  // among them.
  EXPECT_FALSE(q.getparam("after")->varlenarray);
  // The default of an array field is listed flat, element after element: {2, 3} from the first
  // struct, then {5, 6} from the second.
  EXPECT_EQ(q.getparam("ps.w")->fdefault, (std::vector<float>{2, 3, 5, 6}));
  // Past the default's length is refused no more where it is written; a
  // negative index still is.
  osltest::RecordingHandler e;
  // The bad index stands alone on the third line of this source, so that the line in the message
  // can be checked.
  EXPECT_TRUE(osltest::compile("struct A { float x; };\nsurface s(A a[] = {{1}}) {\n  printf(\"%g\", a[-1].x);\n}\n", e,
                               "/s/a.osl")
                  .empty());
  EXPECT_NE(e.all().find("/s/a.osl:3: error: index -1 is out of range"), std::string::npos) << e.all();
}

// A field of an array of structs of no length fed by an array output makes
// the whole array as long as the output holds the field's values; an
// output that holds no whole number of them is refused.
TEST(Programs, ArraysOfStructsOfNoLengthTakeTheLengthOfWhatFeedsThem) {
  // The body overwrites f4[3] with u, so the fourth value that arrives downstream is 0.25 and not
  // the default 4. This tells a value passed on from a shader that ran apart from a copy of the
  // constants.
  const std::pair<std::string, std::string> up = {
      "up", "shader up(output float f4[4] = {1, 2, 3, 4}, output float f3[3] = {1, 2, 3}) { f4[3] = u; }"};
  // The default has one element, {7, {8, 9}}, so a length other than 1 in n can only have come
  // from the connection. The three outputs report the length, the fed or unfed x values and the
  // end of the array field w.
  const std::pair<std::string, std::string> down = {
      "down",
      "struct A { float x; float w[2]; };\n"
      "surface down(A as[] = {{7, {8, 9}}}, output float n = 0, output float sum = 0, output float last = 0) {\n"
      "  int k = arraylength(as); n = k; for (int i = 0; i < k; i++) sum += as[i].x; last = as[k - 1].w[1];\n"
      "}\n"};
  const struct {
    const char* what;
    // Source layer, its output, receiving layer, its input, in that order.
    std::array<std::string, 4> link;
    // The first case feeds x: four elements, a sum of 1 + 2 + 3 + 0.25 = 6.25, and a last w of 0,
    // since the default of w covers only the first element. The second feeds w, which takes two
    // values per element: 4 / 2 = 2 elements, x summing to 7 + 0, and the last value being the
    // computed 0.25.
    float n, sum, last;
  } cases[] = {
      {"four values of a plain field: four elements", {"up", "f4", "down", "as.x"}, 4, 6.25f, 0},
      {"four values of an array field of two: two elements", {"up", "f4", "down", "as.w"}, 2, 7, 0.25f},
  };
  for (const auto& c : cases) {
    // Each case has a new group, as the lengths settled by one connection must not carry over to
    // the next.
    osltest::Group g;
    ASSERT_TRUE(g.make({up, down}, {c.link})) << c.what << ": " << g.handler.all();
    g.run();
    // Exact comparison is sound here because the expected numbers are small sums of quarters,
    // which a float holds without rounding.
    EXPECT_EQ(g.floats("n"), std::vector<float>{c.n}) << c.what;
    EXPECT_EQ(g.floats("sum"), std::vector<float>{c.sum}) << c.what;
    EXPECT_EQ(g.floats("last"), std::vector<float>{c.last}) << c.what;
  }
  osltest::Group g;
  // Three values for a field that takes two per element would make one and a half elements, so the
  // connection is turned down instead of being rounded either way.
  EXPECT_FALSE(g.make({up, down}, {{"up", "f3", "down", "as.w"}}));
  EXPECT_NE(g.handler.all().find("does not connect"), std::string::npos) << g.handler.all();
}

// An input of no length fed by an array output takes the output's length;
// one of a fixed length, or of another element type, is still refused.
TEST(Programs, ArrayParametersOfNoLengthTakeTheLengthOfWhatFeedsThem) {
  // The float array is the one that fits; the colour array is there for the refusal below, since
  // its element type differs from that of the input.
  const std::pair<std::string, std::string> up = {
      "up", "shader up(output float f4[4] = {1, 2, 3, 4}, output color c2[2] = {1, 2}) { f4[3] = u; }"};
  // The parameter named fixed has a stated length of two and serves as the counterpart to a, whose
  // default of one element may be replaced by a longer array.
  const std::pair<std::string, std::string> down = {
      "down",
      "float total(float x[]) { float t = 0; for (int i = 0; i < arraylength(x); i++) t += x[i]; return t; }\n"
      "surface down(float a[] = {7}, float after = 9, float fixed[2] = {0, 0}, output float n = 0,\n"
      "             output float sum = 0, output float last = 0) {\n"
      "  n = arraylength(a); sum = total(a); last = a[arraylength(a) - 1];\n"
      "}\n"};
  {
    osltest::Group g;
    // The third argument binds a value on the receiving layer beside the connection. The parameter
    // after lies directly behind the array that grows from one element to four, so it shows
    // whether the later places were moved along with it.
    ASSERT_TRUE(g.make({up, down}, {{"up", "f4", "down", "a"}}, {{"down.after", 5}})) << g.handler.all();
    g.run();
    // Read back with four elements, including the 0.25 written by the body of the feeding shader.
    EXPECT_EQ(g.floats("down.a"), (std::vector<float>{1, 2, 3, 0.25f}));
    EXPECT_EQ(g.floats("n"), std::vector<float>{4});
    EXPECT_EQ(g.floats("sum"), std::vector<float>{6.25f});
    EXPECT_EQ(g.floats("last"), std::vector<float>{0.25f});
    EXPECT_EQ(g.floats("down.after"), std::vector<float>{5});
  }
  // Four floats into an array of exactly two, and colours into floats: the first fails on length,
  // the second on type although its target has no length.
  const std::array<std::string, 4> refused[] = {{"up", "f4", "down", "fixed"}, {"up", "c2", "down", "a"}};
  for (const auto& link : refused) {
    osltest::Group g;
    EXPECT_FALSE(g.make({up, down}, {link})) << link[1] << " -> " << link[3];
    EXPECT_NE(g.handler.all().find("does not connect"), std::string::npos) << g.handler.all();
    // The group must still exist after a refused connection, and it is checked here because the
    // run below depends on it.
    ASSERT_TRUE(g.group);
    g.run();
    // With the link refused, the input keeps its default {7}, so the receiving shader still runs
    // and reports a length of 1.
    EXPECT_EQ(g.floats("n"), std::vector<float>{1}) << link[1] << " -> " << link[3];
  }
}

INSTANTIATE_TEST_SUITE_P(ArraysOfNoLength, Programs, ::testing::ValuesIn(kArraysOfNoLength),
                         [](const auto& info) { return std::to_string(info.index); });

// Elements not given are zero in each field, inner arrays included: with three elements declared
// and two listed, ps[2].w prints 0 0 and ps[2].c prints 0 0 0. The same holds one level down,
// where qs[1] lists one of its two inner structs and the other reads as zero. The values differ
// from place to place so that swapped elements or fields cannot go unseen. One row takes the
// lengths of a field and of a local array instead, where the answer must be that of the field, 3.
const Program kStructArrayParameters[] = {
    {"elements from lists, the rest zero",
     "struct A { float x; color c; };\nsurface s(A as[3] = {A(1, 0.5), {2, color(1, 2, 3)}}, float k = 1) { "
     "printf(\"%g %g %g|%g %g|%d\", as[0].x, as[1].x, as[2].x, as[1].c, as[0].c, arraylength(as)); }",
     "1 2 0|1 2 3 0.5 0.5 0.5|3"},
    {"of no length: the length of its default",
     "struct A { float x; };\nsurface s(A as[] = {{4}, {5}, {6},}) { printf(\"%d %g\", arraylength(as), as[2].x); }",
     "3 6"},
    {"the length of a struct's field that is an array of structs",
     "struct A { float x; };\nstruct B { A as[3]; };\nsurface s() { B b; A a[2]; printf(\"%d %d\", "
     "arraylength(b.as), arraylength(a)); }",
     "3 2"},
    {"with array fields, from nested lists, the elements not given zero",
     "struct P { float w[2]; color c; };\nsurface s(P ps[3] = {{{1, 2}, 0.5}, {{3, 4}, color(1, 2, 3)}}, P vs[] = "
     "{{{9, 8}, 0}, {{7, 6}, 1},}) { printf(\"%g %g %g %g %g %g|%g|%g|%d %d|%g %g %g\", ps[0].w[0], ps[0].w[1], "
     "ps[1].w[0], ps[1].w[1], ps[2].w[0], ps[2].w[1], ps[1].c, ps[2].c, arraylength(ps), arraylength(vs), vs[1].w[0], "
     "vs[1].w[1], vs[0].w[1]); }",
     "1 2 3 4 0 0|1 2 3|0 0 0|3 2|7 6 8"},
    {"of structs holding arrays of structs with array fields",
     "struct P { float w[2]; color c; };\nstruct Q { float k; P ps[2]; };\nsurface s(Q qs[2] = {{7, {{{1, 2}, 1}, "
     "{{3, 4}, 2}}}, {8, {{{5, 6}, 3}}}}) { printf(\"%g %g %g %g %g %g %g %g|%g %g|%g %g %g\", qs[0].ps[0].w[0], "
     "qs[0].ps[0].w[1], qs[0].ps[1].w[0], qs[0].ps[1].w[1], qs[1].ps[0].w[0], qs[1].ps[0].w[1], qs[1].ps[1].w[0], "
     "qs[1].ps[1].w[1], qs[0].k, qs[1].k, qs[0].ps[1].c[0], qs[1].ps[0].c[1], qs[1].ps[1].c[2]); }",
     "1 2 3 4 5 6 0 0|7 8|2 3 0"},
};
// Struct parameters' defaults may be computed, as any parameter's: from
// the shading point and the parameters before them, field by field and
// element by element, the constant ones kept as they are.
const Program kComputedStructDefaults[] = {
    {"fields from the shading point and earlier parameters",
     "struct A { float x; color c; };\nsurface s(float k = 2, A a = {u * k, color(v)}, A b = A(1, k + a.x)) { "
     "printf(\"%g %g|%g %g\", a.x, a.c, b.x, b.c); }",
     "0.5 0.75 0.75 0.75|1 2.5 2.5 2.5"},
    {"elements of an array of structs with array fields",
     "struct P { float w[2]; color c; };\nsurface s(float k = 3, P ps[3] = {{{u, 1}, v}, {{2, k}, 0.5}}) { "
     "printf(\"%g|%g|%g|%g %g\", ps[0].w, ps[1].w, ps[2].w, ps[0].c, ps[1].c[2]); }",
     "0.25 1|2 3|0 0|0.75 0.75 0.75 0.5"},
    {"a struct in a struct, an int field from a float",
     "struct A { int n; float f; };\nstruct B { A a; string s; };\nsurface s(B b = {{u * 10, -v}, concat(\"x\", "
     "\"y\")}) { printf(\"%d %g %s\", b.a.n, b.a.f, b.s); }",
     "2 -0.75 xy"},
};
// The first row depends on order: a.x is u * k = 0.5, and b then uses it, giving k + a.x = 2.5 in
// each component of its colour. The last row shows that a computed value is converted to the type
// of its field, so u * 10 = 2.5 becomes 2 in the int field while -v stays -0.75 in the float one.
INSTANTIATE_TEST_SUITE_P(ComputedStructDefaults, Programs, ::testing::ValuesIn(kComputedStructDefaults),
                         [](const auto& info) { return std::to_string(info.index); });

// A computed field default is the field's own: an instance value of the
// field stands in for it (its code not run), the query lists it as having
// no constant default, and a field of a constant default keeps its own.
TEST(Programs, ComputedStructDefaultsAreTheFieldsOwn) {
  // One field computed and one constant in the same list, so that the two can be seen to be
  // treated separately.
  const std::string src =
      "struct A { float x; float y; };\nsurface s(A a = {u * 4, 7}) {\n  printf(\"%g %g\", a.x, a.y);\n}\n";
  osltest::RecordingHandler h;
  const std::string oso = osltest::compile(src, h);
  ASSERT_FALSE(oso.empty()) << h.all();
  OSL::OSLQuery q;
  ASSERT_TRUE(q.load(oso)) << q.error();
  ASSERT_NE(q.getparam("a.x"), nullptr);
  // u * 4 depends on the shading point, so this field has no constant to report, while its
  // neighbour below must still report 7.
  EXPECT_FALSE(q.getparam("a.x")->validdefault);
  ASSERT_NE(q.getparam("a.y"), nullptr);
  EXPECT_TRUE(q.getparam("a.y")->validdefault);
  EXPECT_EQ(q.getparam("a.y")->fdefault, std::vector<float>{7});
  {
    // With nothing bound, u * 4 is 1 and the constant stays 7. This is the reference for the next
    // block.
    osltest::Runner r;
    ASSERT_TRUE(r.build(src)) << r.handler.all();
    EXPECT_EQ(osltest::printedBy(r), "1 7");
  }
  {
    // Binding one field must leave the other as it was: 5 replaces the computed 1, and y is still
    // 7.
    osltest::Runner r;
    ASSERT_TRUE(r.build(src, {{"a.x", {5}}})) << r.handler.all();
    EXPECT_EQ(osltest::printedBy(r), "5 7");
  }
}

INSTANTIATE_TEST_SUITE_P(StructArrayParameters, Programs, ::testing::ValuesIn(kStructArrayParameters),
                         [](const auto& info) { return std::to_string(info.index); });

// A closure field starts out empty and prints as 0, and in a list it can be given as 0. The weight
// in front of each lobe is printed as three components, so 0.5 * diffuse(N) reads (0.5, 0.5, 0.5)
// * diffuse. In the second row b is a copy of a, and add changes b alone: a must still print one
// lobe while Ci, taken from b, prints two.
const Program kClosureFields[] = {
    {"set, read and printed",
     "struct A { float x; closure color c; };\nsurface s() { A a; a.x = 1; a.c = diffuse(N); A e; "
     "printf(\"%g %s|%s\", a.x, a.c, e.c); }",
     "1 (1, 1, 1) * diffuse|0"},
    {"built, returned, copied and added to through an output argument",
     "struct A { float x; closure color c; };\nA mk(float k) { return A(k, k * diffuse(N)); }\nvoid add(output A a) { "
     "a.c += emission(); }\nsurface s() { A a = mk(0.5); A b = a; add(b); Ci = b.c; printf(\"%s|%s\", a.c, Ci); }",
     "(0.5, 0.5, 0.5) * diffuse|(0.5, 0.5, 0.5) * diffuse + (1, 1, 1) * emission"},
    {"in an array of structs",
     "struct A { float x; closure color c; };\nsurface s() { A as[2]; as[1].c = 0.25 * diffuse(N); as[0] = as[1]; "
     "printf(\"%s|%s\", as[0].c, as[1].c); }",
     "(0.25, 0.25, 0.25) * diffuse|(0.25, 0.25, 0.25) * diffuse"},
    {"of a struct parameter, empty by default",
     "struct A { float x; closure color c; };\nsurface s(A a = {1, 0}, output A o = {2, 0}) { o.c = diffuse(N); "
     "printf(\"%g %s|%g %s\", a.x, a.c, o.x, o.c); }",
     "1 0|2 (1, 1, 1) * diffuse"},
};
INSTANTIATE_TEST_SUITE_P(ClosureFields, Programs, ::testing::ValuesIn(kClosureFields),
                         [](const auto& info) { return std::to_string(info.index); });

// An output struct argument in the places of an array of structs is
// copied in, and back once the call is done, its index worked out once.
const Program kStructOutputArguments[] = {
    {"a struct's field that is a struct",
     "struct A { float x; };\nstruct B { A a; };\nvoid g(output A a) { a.x += 5; "
     "}\nsurface s() { B b; b.a.x = 1; g(b.a); printf(\"%g\", b.a.x); }",
     "6"},
    {"elements and their struct fields, the others untouched",
     "struct A { float x; };\nstruct B { A a; };\nvoid g(output A a) { a.x += 5; }\nsurface s() { A as[2] = {{1}, "
     "{2}}; B bs[2]; g(as[1]); g(bs[0].a); printf(\"%g %g|%g %g\", as[0].x, as[1].x, bs[0].a.x, bs[1].a.x); }",
     "1 7|5 0"},
    {"an element's array of structs and an element of it",
     "struct A { float x; };\nstruct C { A as[2]; };\nvoid g(output A a) { a.x += 5; }\nvoid h(output A a[2]) { "
     "a[1].x = a[0].x + 7; }\nsurface s() { C cs[2]; int i = 1; cs[1].as[0].x = 1; h(cs[i++].as); g(cs[0].as[1]); "
     "printf(\"%g %g %g %g|%d\", cs[0].as[0].x, cs[0].as[1].x, cs[1].as[0].x, cs[1].as[1].x, i); }",
     "0 5 1 8|2"},
    {"an element's array field written whole from a {} list, through an output formal and in place",
     "struct P { float x; float w[2]; };\nvoid f(output P a[2]) { a[1].w = {1, 2}; a[0] = {3, {4, 5}}; }\n"
     "surface s() { P q[2]; f(q); P r[2] = {{1, {2, 3}}}; int i = int(u * 4); r[i].w = {r[0].w[1], r[i].w[0]}; "
     "printf(\"%g %g %g|%g %g\", q[1].w, q[0].x, q[0].w, r[0].w, r[1].w); }",
     "1 2 3 4 5|2 3 3 0"},
    {"a {} list of elements to an array of structs, of a length and of none",
     "struct P { float x; color c; };\nfloat g(P a[2]) { return a[1].x + a[0].c[1]; }\nfloat h(P a[]) { return "
     "arraylength(a) * 10 + a[2].x; }\nsurface s() { P q = {1, 2}; printf(\"%g %g\", g({{1, 2}, {5, 3}}), "
     "h({q, {5, 3}, P(u, 0)})); }",
     "7 30.25"},
};
INSTANTIATE_TEST_SUITE_P(StructOutputArguments, Programs, ::testing::ValuesIn(kStructOutputArguments),
                         [](const auto& info) { return std::to_string(info.index); });

// The choice covers the whole struct, so x and c must come from the same side: with u = 0.25, u >
// 0.5 picks b and prints 2 with 1 1 1, while u < 0.5 picks a. Since u is known only at the point,
// neither branch can be settled when the shader is compiled. The second row also reads a field
// straight from the chosen value without storing it first.
const Program kStructChoices[] = {
    {"either branch, by the condition at the point",
     "struct A { float x; color c; };\nsurface s() { A a = A(1, 0.5), b = A(2, 1); A c = u > 0.5 ? a : b; A d = u < "
     "0.5 "
     "? a : b; printf(\"%g %g|%g %g\", c.x, c.c, d.x, d.c); }",
     "2 1 1 1|1 0.5 0.5 0.5"},
    {"of returned structs, assigned and read through",
     "struct A { float x; };\nA mk(float k) { return A(k); }\nsurface s() { A a; a = u > 0 ? mk(3) : mk(4); float y = "
     "(u > 1 ? mk(5) : mk(6)).x; printf(\"%g %g\", a.x, y); }",
     "3 6"},
};
INSTANTIATE_TEST_SUITE_P(StructChoices, Programs, ::testing::ValuesIn(kStructChoices),
                         [](const auto& info) { return std::to_string(info.index); });

// Truncation and floor differ only below zero, which is why negative values appear: g(-1.5) is -1
// + 1 = 0, where floor would give -1. An int division is done before the result becomes a float,
// so 7 / 2 prints 3. In the last row a is 1 - 8 = -7: a % b is -1, -a % -b is 7 % -2 = 1, a / b is
// -3, and a remainder by 0 is defined as 0. The pairs written as constants must agree with those
// computed from u.
const Program kConversions[] = {
    {"a float assigned to an int truncates toward zero",
     "surface s() { int i = 2.7; int j = -2.7; int k; k = u * 10; printf(\"%d %d %d\", i, j, k); }", "2 -2 2"},
    {"an int assigned to a float", "surface s() { float f = 3; f = 7 / 2; printf(\"%g\", f); }", "3"},
    {"a float passed to an int formal",
     "int g(int x) { return x + 1; }\nsurface s() { printf(\"%d %d\", g(2.5), g(-1.5)); }", "3 0"},
    {"an int passed to a float formal", "float h(float x) { return x / 2; }\nsurface s() { printf(\"%g\", h(3)); }",
     "1.5"},
    {"an int formal keeps an exact int argument",
     "int g(int x) { return 1; }\nint g(float x) { return 2; }\nsurface s() { printf(\"%d %d\", g(1), g(1.0)); }",
     "1 2"},
    {"a float returned from an int function",
     "int r(float x) { return x * 3; }\nsurface s() { printf(\"%d\", r(1.5)); }", "4"},
    {"a float ?: into an int", "surface s() { int k = 1 ? 2.9 : 3; printf(\"%d\", k); }", "2"},
    {"the integer % keeps the dividend's sign, as fmod does; mod floors",
     "surface s() { int a = int(u * 4) - 8, b = 2; printf(\"%d %d %d %d %d|%d %d|%g %g\", a % b, -a % -b, a % -b, a % "
     "0, "
     "a / b, -7 % 2, 7 % -2, fmod(-7.0, 2), mod(-7.0, 2)); }",
     "-1 1 -1 0 -3|-1 1|-1 1"},
};
INSTANTIATE_TEST_SUITE_P(Conversions, Programs, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::to_string(info.index); });

// Letters are printed only by the conditions that hold, so a missing or an extra letter points to
// the one at fault. The expression u - 0.25 is exactly 0 at this point and must count as false.
// For a matrix one nonzero entry is enough, which setting z[3][2] shows after the same matrix has
// been false. The loop over f runs for 3, 2 and 1 and ends at 0, so i is 3.
const Program kConditions[] = {
    {"float", "surface s() { if (0.5) printf(\"a\"); if (0.0) printf(\"b\"); if (u - 0.25) printf(\"c\"); }", "a"},
    {"triples: any component",
     "surface s() { if (color(0, 0, 1)) printf(\"a\"); if (point(0)) printf(\"b\"); "
     "if (N) printf(\"c\"); }",
     "ac"},
    {"matrix",
     "surface s() { matrix z = 0; matrix m = 1; if (m) printf(\"a\"); if (z) printf(\"b\"); "
     "z[3][2] = 1; if (z) printf(\"c\"); }",
     "ac"},
    {"string: not empty", "surface s() { string e = \"\"; if (\"x\") printf(\"a\"); if (e) printf(\"b\"); }", "a"},
    {"loops and ?: of floats",
     "surface s() { int i = 0; for (float f = 3; f; f -= 1) i++; float g = 2; while (g) g -= 1; printf(\"%d %d %d\", "
     "i, 0.0 ? 1 : 2, color(1) ? 3 : 4); }",
     "3 2 3"},
    {"logic of every type",
     "surface s() { printf(\"%d %d %d %d\", 0.5 && \"a\", !color(0), matrix(0) || 0.0, "
     "!\"\"); }",
     "1 1 0 1"},
};
INSTANTIATE_TEST_SUITE_P(Conditions, Programs, ::testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::to_string(info.index); });

// layer(top, base) scales the base by one minus the albedo of the top, per channel. With 0.25 on
// top the rest is 0.75, and color(1, 0.5, 2) becomes (0.75, 0.375, 1.5). In the last row the
// albedo is weight times the given albedo, plus 0.1 for the emission: 0.1 + 0.1, 0.4 + 0.1 and 2 +
// 0.1. The third channel is over 1, and the base's share there is held at 0 instead of turning
// negative.
const Program kClosures[] = {
    {"negation", "surface s() { closure color c = 0.5 * diffuse(N); closure color d = -c; printf(\"%s\", d); }",
     "(-0.5, -0.5, -0.5) * diffuse"},
    {"a layer over a base: the base takes what the top does not reflect",
     "surface s() { closure color c = layer(0.25 * diffuse(N), color(1, 0.5, 2) * emission()); printf(\"%s\", c); }",
     "(0.25, 0.25, 0.25) * diffuse + (0.75, 0.375, 1.5) * emission"},
    {"the top's reflectance from the albedo its lobes were given",
     "surface s() { closure color t = color(0.5, 1, 1) * diffuse(N, \"kalo_albedo\", color(0.2, 0.4, 2)) + 0.1 * "
     "emission(); printf(\"%g|%s\", kalo_albedo(t), layer(t, diffuse(N))); }",
     "0.2 0.5 2.1|(0.5, 1, 1) * diffuse + (0.1, 0.1, 0.1) * emission + (0.8, 0.5, 0) * diffuse"},
};
INSTANTIATE_TEST_SUITE_P(Closures, Programs, ::testing::ValuesIn(kClosures),
                         [](const auto& info) { return std::to_string(info.index); });

// Strings take C's escapes: the named ones, one to three octal digits and
// \x with the hex digits that follow; each character's code read back
// through getchar, so the bytes themselves are checked, whatever prints.
const Program kStringEscapes[] = {
    {"the named escapes",
     "surface s() { string e = \"\\n\\t\\r\\v\\f\\a\\b\\\\\\\"\\'\\?\"; for (int i = 0; i < strlen(e); i++) "
     "printf(\"%d \", getchar(e, i)); }",
     "10 9 13 11 12 7 8 92 34 39 63 "},
    {"octal of one to three digits, a fourth digit a character of its own",
     "surface s() { string e = \"\\101\\7\\12x\\1014\\377\"; for (int i = 0; i < strlen(e); i++) printf(\"%d \", "
     "getchar(e, i)); }",
     "65 7 10 120 65 52 255 "},
    {"hex of one or more digits, either case, leading zeros read as any others",
     "surface s() { string e = \"\\x41\\x7\\xfF\\x0041\\x4g\"; for (int i = 0; i < strlen(e); i++) printf(\"%d \", "
     "getchar(e, i)); }",
     "65 7 255 65 4 103 "},
    {"in a printed format and kept by a parameter's default",
     "surface s(string p = \"\\x41\\102\\rC\") { printf(\"\\x3c%s\\076 %d %d\", p, strlen(p), getchar(p, 2)); }",
     "<AB\rC> 4 13"},
    {"any other character after a backslash is that character", "surface s() { printf(\"%s\", \"\\q\\%\\8\"); }",
     "q%8"},
};
// Escapes are doubled in these sources because C++ takes one level of backslashes before the
// shader compiler sees the text. Octal stops after three digits, so \1014 is 65 followed by the
// character 4, code 52. Hex runs on while digits follow, so \x4g is 4 and then g, code 103. The
// value 255 checks that getchar does not answer with a negative number. In the row with a
// parameter, the carriage return is one character, so the length is 4 and the code at index 2 is
// 13.
INSTANTIATE_TEST_SUITE_P(StringEscapes, Programs, ::testing::ValuesIn(kStringEscapes),
                         [](const auto& info) { return std::to_string(info.index); });

// A malformed escape, or one of a character the object text cannot hold,
// is refused at the string's line with what to write instead.
TEST(Programs, MalformedStringEscapesAreRefusedAtTheirLine) {
  // Raw literals keep the backslashes as the shader will contain them, with the shader's own
  // quotes included. Since hex takes each digit that follows, \x41b is one number above 0xff and
  // not the letter A followed by b. \400 is 256, the first octal value too large for a byte. A
  // zero byte is refused in each of its spellings.
  const std::pair<const char*, const char*> cases[] = {
      {R"("a\xg")", "'\\x' with no hex digits after it: write '\\\\x' for a backslash and x"},
      {R"("\x")", "'\\x' with no hex digits"},
      {R"("\x41b")", "hex escape '\\x41b' is out of range for a character (at most \\xff)"},
      {R"("\x100")", "hex escape '\\x100' is out of range"},
      {R"("\400")", "octal escape '\\400' is out of range for a character"},
      {R"("a\0b")", "zero byte in a string"},
      {R"("\x00")", "zero byte in a string"},
      {R"("\000")", "zero byte in a string"},
  };
  for (const auto& [literal, says] : cases) {
    osltest::RecordingHandler h;
    // A good string is placed on the second line and the bad one on the third, so an error
    // reported at the start of the shader or at the first string would be noticed.
    const std::string src = std::string("surface s() {\n  string a = \"ok\";\n  printf(\"%s\", ") + literal + ");\n}\n";
    EXPECT_TRUE(osltest::compile(src, h, "/shaders/e.osl").empty()) << literal;
    // Exactly one message: a bad escape must not set off further errors after it. This has to stop
    // the test when it fails, because the checks below read the first message.
    ASSERT_EQ(h.messages.size(), 1u) << literal << ": " << h.all();
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the message begins with the file, line and severity.
    EXPECT_EQ(h.messages[0].second.rfind("/shaders/e.osl:3: error: ", 0), 0u) << h.messages[0].second;
    EXPECT_NE(h.messages[0].second.find(says), std::string::npos) << h.messages[0].second;
  }
}

// Each case is one line of shader body put into a common frame and expected to give a single error
// that names its own line. The wording is checked by a fragment, so the rest of a message may
// change without touching this table.
TEST(Programs, WhatTheLanguageRefusesIsAnErrorAtItsLine) {
  // Several rows come in pairs that differ in how the place is reached, such as a missing field on
  // a variable, on an element and on a constructed value, since each of these may be resolved by a
  // different route. The refusals for writes to a component are limited to elements that are not
  // triples: a colour in an array may be written by component, and there only the index 3 is
  // wrong. The last two rows use the functions first and set from the frame.
  const std::pair<const char*, const char*> cases[] = {
      {"  A as[1] = {A(1), A(2)};", "too many initialisers"},
      {"  A as[2] = {A(1), 3};", "expected a 'A' here"},
      {"  A as[2] = {{1, 2}};", "struct 'A' has 1 fields, not 2"},
      {"  float a[2] = {1, 2,,};", "syntax error"},
      {"  int i = \"s\";", "cannot assign 'string' to 'int'"},
      {"  float a[2]; if (a) exit();", "cannot use 'float[2]' as a condition"},
      {"  B b; float k = b.a;", "struct field 'a' used as a value"},
      {"  B b; b.a.w = 1;", "struct 'A' has no field 'w'"},
      {"  B b; b.a = B(A(1));", "expected a 'A' here"},
      {"  B bs[2]; float k = bs[1].a;", "struct field 'a' used as a value"},
      {"  B bs[2]; bs[0].a.w = 1;", "struct 'B' has no field 'a.w'"},
      {"  float k = B(A(1)).a.q;", "struct 'A' has no field 'q'"},
      {"  float k = B(A(1)).a;", "struct field 'a' used as a value"},
      {"  color cs[2]; cs[1][3] = 1;", "index 3 is out of range for 'color'"},
      {"  float fs[2]; fs[1][0] = 1;", "cannot assign to a component of an array element"},
      {"  matrix ms[2]; ms[0][1][2] = 1;", "cannot assign to a component of an array element"},
      {"  closure color c = diffuse(N); if (c) exit();", "a closure cannot be a condition: keep an int set"},
      {"  float a[];", "a local array of no length needs an initialiser list"},
      {"  float a[] = 3;", "a local array of no length needs an initialiser list"},
      {"  float d[10][3];", "multi-dimensional arrays are not supported: declare a 1D array"},
      {"  float d[][2] = {1};", "multi-dimensional arrays are not supported"},
      {"  float k = first({{1}, {2}, {3}});", "too many initialisers"},
      {"  set({{1}, {2}});", "argument 1 of 'set' is an output 'A[2]': pass a variable"},
  };
  for (const auto& [line, says] : cases) {
    osltest::RecordingHandler h;
    // The declarations are kept together on the first line and the shader's opening on the second,
    // which puts the case on the third. A line break added to this prelude would shift the line
    // expected below.
    const std::string src = std::string(
                                "struct A { float x; }; struct B { A a; }; float first(A as[2]) { return as[0].x; } "
                                "void set(output A as[2]) { as[0].x = 1; }\nsurface s() {\n") +
                            line + "\n}\n";
    EXPECT_TRUE(osltest::compile(src, h, "/shaders/p.osl").empty()) << line;
    // One mistake, one message: a refused expression must not lead to more errors from whatever
    // uses it.
    ASSERT_EQ(h.messages.size(), 1u) << h.all();
    EXPECT_EQ(h.messages[0].second.rfind("/shaders/p.osl:3: error: ", 0), 0u) << h.messages[0].second;
    EXPECT_NE(h.messages[0].second.find(says), std::string::npos) << h.messages[0].second;
  }
}

}  // namespace

namespace {

// Structs of structs of ... double their fields each level: a chain of
// them is refused where it grows too large, not built until memory ends.
TEST(Programs, StructArrayParametersRefuseDefaultsOfTheWrongShapeAtTheirLine) {
  // The rows pass a list too long, a constructor where a list is needed, no default at all, an
  // element of the wrong shape and a closure other than 0. A closure field has no constant form
  // but the empty one, so diffuse(N) cannot be its default.
  const std::pair<const char*, const char*> cases[] = {
      {"A as[2] = {{1}, {2}, {3}}", "too many initialisers"},
      {"A as[2] = A(1)", "the default of struct array parameter 'as' must be a {} list"},
      {"A as[]", "struct array parameter 'as' of no length needs a {} list default"},
      {"A as[2] = {{1, 2}}", "struct 'A' has 1 fields, not 2"},
      {"C c = {diffuse(N)}", "the default of the closure field 'k' of struct parameter 'c' can only be 0"},
  };
  for (const auto& [param, says] : cases) {
    osltest::RecordingHandler h;
    // The parameter is set on a line by itself, the third, while the shader's name is on the
    // second. The error must therefore point at the parameter and not at the shader that holds it.
    const std::string src =
        std::string("struct A { float x; }; struct C { closure color k; };\nsurface s(\n") + param + ") {}\n";
    EXPECT_TRUE(osltest::compile(src, h, "/shaders/p.osl").empty()) << param;
    ASSERT_EQ(h.messages.size(), 1u) << h.all();
    EXPECT_EQ(h.messages[0].second.rfind("/shaders/p.osl:3: error: ", 0), 0u) << h.messages[0].second;
    EXPECT_NE(h.messages[0].second.find(says), std::string::npos) << h.messages[0].second;
  }
}

// What arrays of structs with array fields cannot yet do is refused at its
// line with the reason, never built wrong.
TEST(Programs, ArraysOfStructsWithArrayFieldsRefuseWhatIsNotBuiltAtItsLine) {
  // Length and struct name are both part of the type: P[2] does not go to a P[3] formal or
  // variable, and R is not P although the two have the same fields. An output argument needs a
  // place to copy back to, which a constructed P(w) does not have and which an array does not
  // offer to a formal for a single element. An index of 2 into float[2] is refused here because it
  // is a constant; in a computed index the same value would be held to the last element at run
  // time.
  const std::pair<const char*, const char*> cases[] = {
      {"surface s() { P ps[2]; ps[1].w++;", "cannot write to the array field 'w' of an element here"},
      {"surface s() { Q qs[2]; qs[1].ps[0].w++;", "cannot write to the array field 'w' of an element here"},
      {"surface s() { Q qs[2]; P a[3]; qs[1].ps = a;", "cannot assign arrays of struct 'P' of other lengths"},
      {"surface s() { Q qs[2]; P a[3] = qs[1].ps;", "cannot assign arrays of struct 'P' of other lengths"},
      {"surface s() { Q qs[2]; R a[2]; qs[1].ps = a;", "expected a 'P' here"},
      {"surface s() { Q qs[2]; float k = f3(qs[1].ps);", "argument 1 of 'f3' must be a 'P[3]'"},
      {"surface s() { Q qs[2]; float k = f3(qs[1].ps[0]);", "argument 1 of 'f3' must be a 'P[3]'"},
      {"surface s() { Q qs[2]; float k = qs[1].ps;", "struct field 'ps' used as a value"},
      {"surface s() { Q qs[2]; o(qs[1].ps);",
       "argument 1 of 'o' is an output 'P': pass a variable, a field or an element of that type"},
      {"surface s() { float w[2]; o(P(w));", "argument 1 of 'o' is an output 'P'"},
      {"surface s() { P ps[2]; ps[1].w += 1;", "cannot use '+=' on an array"},
      {"surface s() { P ps[2]; ps[1].w[2] = 1;", "index 2 is out of range for 'float[2]'"},
      {"surface s() { P ps[2]; float a[3]; ps[1].w = a;", "cannot assign 'float[3]' to 'float[2]'"},
  };
  for (const auto& [line, says] : cases) {
    osltest::RecordingHandler h;
    // Five lines of declarations come first, so a case, which brings its own shader opening, is on
    // the sixth.
    const std::string src =
        std::string(
            "struct P { float w[2]; };\nstruct Q { P ps[2]; };\nstruct R { float w[2]; };\nfloat f3(P a[3]) { "
            "return 1; }\nvoid o(output P p) {}\n") +
        line + "\n}\n";
    EXPECT_TRUE(osltest::compile(src, h, "/shaders/aw.osl").empty()) << line;
    ASSERT_EQ(h.messages.size(), 1u) << h.all();
    EXPECT_EQ(h.messages[0].second.rfind("/shaders/aw.osl:6: error: ", 0), 0u) << h.messages[0].second;
    EXPECT_NE(h.messages[0].second.find(says), std::string::npos) << h.messages[0].second;
  }
}

// A parameter that is an array of structs with array fields is handed to
// the host as a struct array parameter's fields are: one array per field,
// element i of a field of k values at i * k ... i * k + k - 1, inner arrays
// of structs nested alike; the host's values reach each element's place.
TEST(Programs, StructArrayParametersWithArrayFieldsReachTheHostFieldByField) {
  // The second element of qs is left out of its default, so the query can be checked for zeros in
  // the places of what was not given.
  const std::string src =
      "struct P { float w[2]; color c; };\nstruct Q { float k; P ps[2]; };\n"
      "surface s(P ps[2] = {{{1, 2}, 0.5}, {{3, 4}, 1}}, Q qs[2] = {{7, {{{1, 2}, 1}}}}) {\n"
      "  printf(\"%g %g %g %g|%g %g|%g %g\", ps[0].w[0], ps[0].w[1], ps[1].w[0], ps[1].w[1], qs[1].ps[0].w[1], "
      "qs[1].ps[1].w[0], qs[0].ps[0].w[1], qs[1].k);\n}\n";
  osltest::RecordingHandler h;
  const std::string oso = osltest::compile(src, h);
  ASSERT_FALSE(oso.empty()) << h.all();
  OSL::OSLQuery q;
  ASSERT_TRUE(q.load(oso)) << q.error();
  const OSL::OSLQuery::Parameter* ps = q.getparam("ps");
  ASSERT_NE(ps, nullptr);
  // The struct parameter itself is listed without values: it carries the struct's name and its
  // field names in the order declared, from which a host can build names such as ps.w.
  EXPECT_TRUE(ps->isstruct);
  EXPECT_EQ(ps->structname, "P");
  EXPECT_EQ(ps->fields, (std::vector<OSL::ustring>{OSL::ustring("w"), OSL::ustring("c")}));
  const OSL::OSLQuery::Parameter* w = q.getparam("ps.w");
  ASSERT_NE(w, nullptr);
  // Two elements of two floats each are one array of four. There is no array of arrays here, so a
  // host has to divide by the field's own length to find the elements.
  EXPECT_EQ(w->type, OSL::TypeDesc(OSL::TypeDesc::FLOAT, 4));
  EXPECT_EQ(w->fdefault, (std::vector<float>{1, 2, 3, 4}));
  ASSERT_NE(q.getparam("ps.c"), nullptr);
  // A colour field keeps its colour type and counts elements, so it has length 2 and not 6 floats.
  EXPECT_EQ(q.getparam("ps.c")->type,
            OSL::TypeDesc(OSL::TypeDesc::FLOAT, OSL::TypeDesc::VEC3, OSL::TypeDesc::COLOR, 2));
  const OSL::OSLQuery::Parameter* qw = q.getparam("qs.ps.w");
  ASSERT_NE(qw, nullptr);
  // Two outer elements, two inner structs and two floats make 8. The value at [i].ps[j].w[m] lies
  // at (i * 2 + j) * 2 + m.
  EXPECT_EQ(qw->type, OSL::TypeDesc(OSL::TypeDesc::FLOAT, 8));
  // Only the first inner struct was given, so its pair comes first and the remaining six places
  // are zero.
  EXPECT_EQ(qw->fdefault, (std::vector<float>{1, 2, 0, 0, 0, 0, 0, 0}));

  osltest::Runner r;
  // Zeros are bound for qs[0] and distinct values for qs[1], so a wrong stride is visible. By the
  // flat layout qs[1].ps[0].w[1] is at place 5, which holds 12, and qs[1].ps[1].w[0] is at place
  // 6, which holds 13.
  ASSERT_TRUE(r.build(src, {{"ps.w", {5, 6, 7, 8}}, {"qs.ps.w", {0, 0, 0, 0, 11, 12, 13, 14}}, {"qs.k", {0, 9}}}))
      << r.handler.all();
  EXPECT_EQ(osltest::printedBy(r), "5 6 7 8|12 13|0 9");
}

// Arguments are passed by reference and read-only unless declared output;
// the shader's input parameters are read-only: a write to either is
// refused at its line, never let through to the caller's variable.
TEST(Programs, WritesToInputsAreRefusedAtTheirLine) {
  // The offending write stands on a line of its own in each source, and the expected text starts
  // with that line's number. The rows go through the ways a write can happen: plain and compound
  // assignment, an increment, a component, a whole struct, and handing the variable on to an
  // output formal. The last counts as a write even though the assignment itself is inside the
  // other function, which is allowed to make it.
  const std::pair<const char*, const char*> cases[] = {
      {"void h(float a) {\n a = 5; }\nsurface s() { float x = 1; h(x); }",
       "2: error: cannot write to 'a', an input argument of 'h': declare it output"},
      {"void h(float a[2]) {\n a[1] += 5; }\nsurface s() { float x[2]; h(x); }",
       "2: error: cannot write to 'a', an input argument of 'h'"},
      {"struct A { float x; };\nvoid h(A a) {\n a.x++; }\nsurface s() { A x; h(x); }",
       "3: error: cannot write to 'a', an input argument of 'h'"},
      {"struct A { float x; };\nvoid h(A a) {\n a = A(2); }\nsurface s() { A x; h(x); }",
       "3: error: cannot write to 'a', an input argument of 'h'"},
      {"struct A { float x; };\nvoid g(output A a) { a.x = 1; }\nvoid h(A a) {\n g(a); }\nsurface s() { A x; h(x); "
       "}",
       "4: error: cannot write to 'a', an input argument of 'h'"},
      {"void h(color c) {\n c[1] = 0; }\nsurface s() { color x = 1; h(x); }",
       "2: error: cannot write to 'c', an input argument of 'h'"},
      {"struct A { float x; };\nsurface s(A a = {0}) {\n a.x = 1; }", "3: error: cannot write to input parameter 'a'"},
      {"struct A { float x; };\nsurface s(A as[2] = {{0}, {1}}) {\n as[1].x = 1; }",
       "3: error: cannot write to input parameter 'as'"},
      {"struct A { float x; };\nsurface s(A as[2] = {{0}, {1}}) {\n as[1] = A(3); }",
       "3: error: cannot write to input parameter 'as'"},
      {"struct A { float x; };\nvoid g(output A a) { a.x = 1; }\nsurface s(A a = {0}) {\n g(a); }",
       "4: error: cannot pass input parameter 'a' as an output"},
      {"struct A { float x; };\nstruct B { A a; };\nvoid g(output A a) { a.x = 1; }\nsurface s(B b = {{0}}) {\n "
       "g(b.a); }",
       "5: error: cannot pass input parameter 'b' as an output"},
  };
  for (const auto& [src, says] : cases) {
    osltest::RecordingHandler h;
    EXPECT_TRUE(osltest::compile(src, h, "/shaders/ro.osl").empty()) << src;
    ASSERT_EQ(h.messages.size(), 1u) << h.all();
    // The whole beginning is compared, path, line and message together, because the number in the
    // expected text continues the path given to the compiler.
    EXPECT_EQ(h.messages[0].second.rfind(std::string("/shaders/ro.osl:") + says, 0), 0u) << h.messages[0].second;
  }
  // What may be written: outputs, locals of the function (one hiding a
  // formal's name among them), and output parameters.
  EXPECT_EQ(osltest::printed("void h(float a, output float b) { b = a * 2; { float a = 5; a += 1; b += a; } }\nstruct "
                             "A { float x; };\nsurface s(output A o = {0}) { float y = 0; h(1.5, y); o.x = y; "
                             "printf(\"%g %g\", y, o.x); }"),
            "9 9");
}

// Each struct holds two of the one before, so Sn flattens into 2 to the power n + 1 floats: 4096
// for S11, 8192 for S12 and 131072 for S16. The error must name S12 although the variable is an
// S16, which shows that the expansion stops at the first struct over the limit on the way up and
// does not build the largest first.
TEST(Programs, StructsNestedIntoTooManyFieldsAreRefused) {
  std::string src = "struct S0 { float a; float b; };\n";
  for (int i = 1; i <= 16; i++)
    src +=
        "struct S" + std::to_string(i) + " { S" + std::to_string(i - 1) + " a; S" + std::to_string(i - 1) + " b; };\n";
  // S0 to S16 take 17 lines and the shader's opening is the 18th, so the variable is on the 19th.
  // The error is expected there, where the struct is used, and not where S12 is declared.
  src += "surface s() {\n  S16 x;\n}\n";
  osltest::RecordingHandler h;
  EXPECT_TRUE(osltest::compile(src, h, "/shaders/deep.osl").empty());
  ASSERT_EQ(h.messages.size(), 1u) << h.all();
  EXPECT_NE(h.messages[0].second.find("/shaders/deep.osl:19: error: struct 'S12' holds too many fields"),
            std::string::npos)
      << h.messages[0].second;
}

}  // namespace

namespace {

// A sheen reflects the directional albedo of its microfacet model (worked
// out here by integrating it over the hemisphere) at the view, from head
// on to grazing and over its roughness; layer() gives the base what the
// sheen does not reflect, so that a white sheen over a white base reflects
// all the light, and no more, at every angle.
TEST(Programs, ASheenReflectsItsDirectionalAlbedoAndLayerGivesTheRestToTheBase) {
  // The cosine between view and normal, the roughness, and the share a white sheen reflects at
  // that pair. The rows reach from near grazing (0.01) to head on (1), where a smooth sheen
  // reflects nothing and a rough one still 0.2328.
  struct Case {
    float mu, roughness, albedo;
  } cases[] = {
      {0.01f, 0.02f, 0.9574f}, {0.05f, 0.05f, 0.8642f}, {0.3f, 0.4f, 0.6719f}, {0.7f, 0.1f, 0.0762f},
      {0.9f, 0.15f, 0.0434f},  {0.5f, 1.0f, 0.5669f},   {1.0f, 0.02f, 0.0f},   {1.0f, 1.0f, 0.2328f},
  };
  // Built once and run again for each view: only the shading point changes between runs, so the
  // outputs must be read after each run and before the next.
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s(output color a = 0, output color w = 0, output color h = 0) {\n"
              "  float rough = u;\n"
              "  a = kalo_albedo(sheen_bsdf(N, color(0.5, 1, 0.25), rough));\n"
              "  w = kalo_albedo(layer(sheen_bsdf(N, color(1), rough), diffuse(N)));\n"
              "  h = kalo_albedo(layer(sheen_bsdf(N, color(1), rough), color(0.5) * diffuse(N)));\n"
              "}"))
      << r.handler.all();
  // Sets the view and the roughness, then runs the shader. Roughness travels through u, which the
  // shader copies into rough, so no rebuild is needed to change it. The argument mu must lie in 0
  // to 1, or the square root has no real value.
  auto at = [&](float mu, float rough) {
    // The direction has unit length, as (1 - mu * mu) + mu * mu is 1, and it points down towards
    // the surface, so its cosine with the upward axis is mu after the sign is turned.
    r.sg.I = OSL::Vec3{-std::sqrt(1.0f - mu * mu), 0.0f, -mu};
    r.sg.u = rough;
    r.run();
  };
  for (const Case& c : cases) {
    at(c.mu, c.roughness);
    const auto a = r.floats("a"), w = r.floats("w"), h = r.floats("h");
    // Channel 1 is compared because its tint is 1 and so gives the plain albedo. The tolerance is
    // wide here because the expected value was integrated separately; the checks below compare
    // results of the same shader with one another and can be strict.
    EXPECT_NEAR(a[1], c.albedo, 0.006f) << c.mu << " " << c.roughness;
    // The tint must scale the result linearly, so the first and third channels are 0.5 and 0.25 of
    // the second.
    EXPECT_NEAR(a[0], 0.5f * a[1], 1e-6f);
    EXPECT_NEAR(a[2], 0.25f * a[1], 1e-6f);
    // A white base returns whatever reaches it, so the sum is a + (1 - a) = 1 whatever the sheen's
    // share a is.
    EXPECT_NEAR(w[0], 1.0f, 1e-6f) << c.mu << " " << c.roughness;
    // With a base of 0.5, half of what passes the sheen comes back. For an albedo of 0.5669 that
    // is 0.5669 + 0.5 * 0.4331, about 0.783.
    EXPECT_NEAR(h[0], a[1] + 0.5f * (1.0f - a[1]), 1e-6f) << c.mu << " " << c.roughness;
  }
  // Over the whole domain, roughness past its range included: within
  // [0, 1], less reflected the more head on.
  for (float rough : {-1.0f, 0.0f, 0.03f, 0.27f, 0.6f, 1.0f, 4.0f}) {
    // Larger than any permitted albedo, so the first comparison of each sweep holds and only later
    // steps test the direction of change.
    float last = 2.0f;
    // The sweep goes from exact grazing at k = 0 to head on at k = 40, in steps of 0.025 in the
    // cosine, so the albedo may only fall or stay level.
    for (int k = 0; k <= 40; k++) {
      at(k / 40.0f, rough);
      const float e = r.floats("a")[1];
      // Both bounds also catch a result that is not a number, because a comparison with one is
      // false and fails the check.
      EXPECT_GE(e, 0.0f);
      EXPECT_LE(e, 1.0f);
      // The small allowance lets rounding between neighbouring steps pass where the curve is
      // almost flat.
      EXPECT_LE(e, last + 1e-6f) << rough << " " << k;
      last = e;
      EXPECT_LE(r.floats("w")[0], 1.0f + 1e-6f);
    }
  }
}

}  // namespace

namespace {

// A conductor reflects the Fresnel share of its complex index at the view
// (worked out here from the complex reflection coefficients of the two
// polarisations), a generalized Schlick its curve f0 + (f90 - f0)(1 - cos)^e;
// layer() gives the base the rest; a Schlick that transmits is the
// renderer's glass, tinted by the transmission tint.
TEST(Programs, ConductorsAndSchlickCurvesReflectTheirFresnelAtTheView) {
  // A single build serves the six view angles below; the complex index and the curve's end colours
  // are constants in the shader, so only the view changes.
  osltest::Runner r;
  // Output a is the conductor. The others are the same Schlick lobe with exponent 5, with exponent
  // 1 and a tint of 0.5, with exponent 0, and with exponent 5 layered over a grey base. The
  // transmission tint is zero in these, so that nothing but reflection is measured.
  ASSERT_TRUE(
      r.build("surface s(output color a = 0, output color b = 0, output color c = 0, output color d = 0,"
              " output color e = 0) {\n"
              "  color n = color(0.2, 1.1, 2), k = color(3, 2.5, 0.1);\n"
              "  a = kalo_albedo(conductor_bsdf(N, vector(0), 0.2, 0.4, n, k, \"ggx\"));\n"
              "  color f0 = color(0.04, 0.5, 1), f90 = color(1, 0.8, 0.5);\n"
              "  b = kalo_albedo(generalized_schlick_bsdf(N, vector(0), color(1), color(0), 0.3, 0.3, f0, f90, 5, "
              "\"ggx\"));\n"
              "  c = kalo_albedo(generalized_schlick_bsdf(N, vector(0), color(0.5), color(0), 0.3, 0.3, f0, f90, 1, "
              "\"ggx\"));\n"
              "  d = kalo_albedo(generalized_schlick_bsdf(N, vector(0), color(1), color(0), 0.3, 0.3, f0, f90, 0, "
              "\"ggx\"));\n"
              "  e = kalo_albedo(layer(generalized_schlick_bsdf(N, vector(0), color(1), color(0), 0.3, 0.3, f0, f90, "
              "5, \"ggx\"), color(0.5) * diffuse(N)));\n"
              "}"))
      << r.handler.all();
  // These repeat the constants written in the shader above; changing one side without the other
  // breaks the comparison.
  const float n[3] = {0.2f, 1.1f, 2.0f}, k[3] = {3.0f, 2.5f, 0.1f};
  const float f0[3] = {0.04f, 0.5f, 1.0f}, f90[3] = {1.0f, 0.8f, 0.5f};
  // Both ends are included: at 1 the term (1 - mu) is 0 and at 0 it is 1, so the curves must give
  // f0 and f90 themselves.
  for (float mu : {1.0f, 0.8f, 0.5f, 0.2f, 0.05f, 0.0f}) {
    r.sg.I = OSL::Vec3{-std::sqrt(1.0f - mu * mu), 0.0f, -mu};
    r.run();
    const auto a = r.floats("a"), b = r.floats("b"), c = r.floats("c"), d = r.floats("d"), e = r.floats("e");
    for (int ch = 0; ch < 3; ch++) {
      // The metal's index is n + ik, and s2 is the squared sine of the view angle. The reference
      // is worked out in double so that its own rounding stays far below the tolerance.
      const std::complex<double> eta(n[ch], k[ch]), s2(1.0 - double(mu) * mu, 0.0);
      // By Snell's law this root is the index times the cosine inside the metal, which is complex
      // because the metal absorbs. Both coefficients below share it.
      const std::complex<double> root = std::sqrt(eta * eta - s2);
      const std::complex<double> rs = (double(mu) - root) / (double(mu) + root);
      const std::complex<double> rp = (eta * eta * double(mu) - root) / (eta * eta * double(mu) + root);
      // std::norm is the squared magnitude, so each term is a reflected share of energy, and
      // unpolarised light takes the mean of the two. At grazing, mu = 0, both ratios have
      // magnitude 1 and the share is 1.
      const double fresnel = 0.5 * (std::norm(rs) + std::norm(rp));
      EXPECT_NEAR(a[ch], fresnel, 2e-4) << "conductor at " << mu << " channel " << ch;
      // At mu = 0.5 the power is 0.03125, so the first channel is 0.04 + 0.96 * 0.03125 = 0.07. In
      // the third channel f90 is below f0, so there the curve falls towards grazing.
      const float schlick5 = f0[ch] + (f90[ch] - f0[ch]) * std::pow(1.0f - mu, 5.0f);
      EXPECT_NEAR(b[ch], schlick5, 1e-5f) << "Schlick at " << mu;
      // Exponent 1 makes the curve a straight line in the cosine, and the tint halves it: at mu =
      // 0.5 the first channel is 0.5 * (0.04 + 0.48) = 0.26.
      EXPECT_NEAR(c[ch], 0.5f * (f0[ch] + (f90[ch] - f0[ch]) * (1.0f - mu)), 1e-5f) << "Schlick^1 at " << mu;
      // A power of 0 gives 1 at each angle, so the curve is f90 throughout. At mu = 1 this means 0
      // to the power 0, which has to count as 1 and not drop the result to f0.
      EXPECT_NEAR(d[ch], f90[ch], 1e-6f) << "Schlick^0 is f90";
      // The grey base returns half of what the Schlick lobe leaves: with 0.07 reflected, 0.07 +
      // 0.5 * 0.93 = 0.535.
      EXPECT_NEAR(e[ch], schlick5 + 0.5f * (1.0f - schlick5), 1e-5f) << "layered at " << mu;
    }
  }
  // Here the second tint, the one for transmission, is 0.5 instead of 0. The closure then prints
  // as one refraction lobe weighted by that tint, with no separate reflection lobe beside it.
  EXPECT_EQ(
      osltest::printed("surface s() { printf(\"%s\", generalized_schlick_bsdf(N, vector(0), color(1), color(0.5), "
                       "0.1, 0.1, color(0.04), color(1), 5, \"ggx\")); }"),
      "(0.5, 0.5, 0.5) * refraction");
}

}  // namespace
