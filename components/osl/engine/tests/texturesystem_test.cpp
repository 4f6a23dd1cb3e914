// The texture system of the engine's shading system: one per shading
// system, gone with it, and answering no lookup or query of any form.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kalotest/tempfolder.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/rendererservice.h"
#include "oslengine/texturesystem.h"

namespace {

using KaloOSL::KaloTextureSystem;

// The engine under test, with each message passed to error() copied into a list instead of shown.
// The last test prints the first entry when its shader does not build, so a failure there says
// why.
struct Engine : KaloOSL::OSLIntegrator {
  std::vector<std::string> errors;
  void error(const char* t) override { errors.push_back(t); }
};

// Follows the number of live texture systems through the life of one engine: create, rebuild,
// grow, release, create again, destroy. The counts are compared with the number taken at the
// start, not with fixed values, so systems alive elsewhere in the process do not disturb the test.
TEST(TextureSystem, OnePerShadingSystemAndGoneWithIt) {
  const int before = KaloTextureSystem::liveCount();
  KaloOSL::KaloRendererService services(2);
  {
    // The engine lives in a block of its own so that its destructor has run before the final
    // count. The services are declared outside it and outlive it, because the engine only holds a
    // pointer to them.
    Engine e;
    e.services = &services;
    // Nothing exists until createShadingSystem: setting the services alone makes no texture
    // system.
    EXPECT_EQ(e.textureSystem(), nullptr);
    e.createShadingSystem(2);
    ASSERT_NE(e.textureSystem(), nullptr);
    EXPECT_EQ(KaloTextureSystem::liveCount(), before + 1);
    // The shading system was created with it.
    EXPECT_EQ(e.shadingSystem()->texturesys(), e.textureSystem());
    // Kept to tell "the same system" from "another one in its place", which the count alone cannot
    // show.
    KaloTextureSystem* first = e.textureSystem();
    // Group builds and releases of a render keep it.
    for (int render = 0; render < 2; render++) {
      e.buildShaderGroup();
      e.releaseContexts();
    }
    // Two threads are already provided for, so ensureThreads has nothing to do and answers false,
    // and the pointer and the count stay as they were.
    EXPECT_FALSE(e.ensureThreads(2));
    EXPECT_EQ(e.textureSystem(), first);
    EXPECT_EQ(KaloTextureSystem::liveCount(), before + 1);
    // More threads: a new shading system with a new texture system, the old
    // one deleted.
    EXPECT_TRUE(e.ensureThreads(4));
    // The pointer is not compared with `first` here, since a new object may be given the address
    // of the deleted one. The count shows the replacement: had the old system been kept, it would
    // be before + 2.
    EXPECT_EQ(KaloTextureSystem::liveCount(), before + 1);
    EXPECT_EQ(e.shadingSystem()->texturesys(), e.textureSystem());
    e.releaseShadingSystem();
    EXPECT_EQ(e.textureSystem(), nullptr);
    EXPECT_EQ(KaloTextureSystem::liveCount(), before);
    // A released engine can be set up again. This second system is deliberately left in place, so
    // that the engine's destructor has one to delete when the block ends.
    e.createShadingSystem(1);
    EXPECT_EQ(KaloTextureSystem::liveCount(), before + 1);
  }
  // The engine's destruction takes its texture system along.
  EXPECT_EQ(KaloTextureSystem::liveCount(), before);
}

// Records the one-point lookups that reach it, answering as its base.
struct Recording : KaloTextureSystem {
  // One recorded lookup. The options are held by value because the caller passes them by
  // reference, and for a batch they are made anew for each lane.
  struct Call {
    std::string name;
    float s, t, dsdx;
    OIIO::TextureOpt options;
  };
  std::vector<Call> calls;
  using KaloTextureSystem::texture;
  // Overriding this one overload would hide the base's other texture() forms, the batch ones among
  // them, so the using-declaration above brings them back. The base's batch form reaches this
  // override through the virtual call, which is how the lanes get recorded.
  bool texture(OIIO::ustring filename, OIIO::TextureOpt& options, float s, float t, float dsdx, float dtdx, float dsdy,
               float dtdy, int nchannels, float* result, float* dresultds, float* dresultdt) override {
    calls.push_back({filename.string(), s, t, dsdx, options});
    return KaloTextureSystem::texture(filename, options, s, t, dsdx, dtdx, dsdy, dtdy, nchannels, result, dresultds,
                                      dresultdt);
  }
};

// The batch form is checked by what it asks of the one-point form: one call per lane whose bit is
// set, in rising lane order, with that lane's coordinates and options.
TEST(TextureSystem, ABatchAsksThePointFormForEachActiveLane) {
  Recording ts;
  OIIO::TextureOptBatch batch;
  // Each lane gets values of its own, so a call made with another lane's data is noticed. Lane 3,
  // for example, has s = 3, t = 13, d = 1.5 and an sblur of 0.75.
  float s[OIIO::Tex::BatchWidth], t[OIIO::Tex::BatchWidth], d[OIIO::Tex::BatchWidth];
  for (int i = 0; i < OIIO::Tex::BatchWidth; i++) {
    s[i] = static_cast<float>(i);
    t[i] = 10.0f + static_cast<float>(i);
    d[i] = 0.5f * static_cast<float>(i);
    batch.sblur[i] = 0.25f * static_cast<float>(i);
  }
  float result[4 * OIIO::Tex::BatchWidth];
  // Bits 1 and 3 give the mask 10. The gap at lane 2 and the idle lane 0 show that the bits choose
  // the lanes, not merely their number: a loop over the first two lanes would record s = 0 and 1
  // instead of 1 and 3.
  const OIIO::Tex::RunMask lanes = (1u << 1) | (1u << 3);
  // The array d stands in for all four derivatives, of which Recording keeps only dsdx. The batch
  // answers false because the point form it asks does so for both lanes.
  EXPECT_FALSE(ts.texture(OIIO::ustring("grid.tx"), batch, lanes, s, t, d, d, d, d, 4, result, nullptr, nullptr));
  ASSERT_EQ(ts.calls.size(), 2u);
  for (std::size_t k = 0; k < 2; k++) {
    const int lane = k == 0 ? 1 : 3;
    EXPECT_EQ(ts.calls[k].name, "grid.tx");
    EXPECT_EQ(ts.calls[k].s, s[lane]);
    EXPECT_EQ(ts.calls[k].t, t[lane]);
    EXPECT_EQ(ts.calls[k].dsdx, d[lane]);
    EXPECT_EQ(ts.calls[k].options.sblur, batch.sblur[lane]);
  }
}

// Services that leave lookups to a texture system and have none of their
// own ask the shading system's; their own wins where they have one.
TEST(TextureSystem, ServicesWithoutTheirOwnAskTheShadingSystems) {
  // Services that answer nothing themselves, as the published base does.
  struct Plain : OSL::RendererServices {
    // Hands the given texture system, or null, to the base class. That pointer is the only
    // difference between the two objects tested below.
    explicit Plain(OIIO::TextureSystem* t) : RendererServices(t) {}
    // The shader used here reads only u and v and asks for no transform, so answering false to the
    // matrix requests has no effect on the lookup.
    bool get_matrix(OSL::ShaderGlobals*, OSL::Matrix44&, OSL::TransformationPtr, float) override { return false; }
    bool get_matrix(OSL::ShaderGlobals*, OSL::Matrix44&, OSL::TransformationPtr) override { return false; }
    bool get_matrix(OSL::ShaderGlobals*, OSL::Matrix44&, OSL::ustring, float) override { return false; }
  };
  KaloTest::TempFolder dir("kalo_osltexsys");
  ASSERT_TRUE(dir.made());
  const std::string file = dir.write("t.osl", "shader t(output color Cout = 0) { Cout = texture(\"grid.tx\", u, v); }");
  // Two recorders, one given to the shading system and one to the services, so that the test can
  // tell which of them a lookup reached.
  Recording system, theirs;
  Plain plain(nullptr), own(&theirs);
  // The first pass uses services without a texture system and expects the lookup in `system`. The
  // second uses services that carry `theirs` and expects it there, although the shading system is
  // still given `system`.
  for (Plain* services : {&plain, &own}) {
    system.calls.clear();
    theirs.calls.clear();
    OSL::ShadingSystem* ss = OSL::ShadingSystem::create(services, &system, nullptr);
    // This engine only turns the source into compiled text. It never creates a shading system of
    // its own; the text is loaded into `ss` by hand.
    Engine compiler;
    compiler.includePath = dir.path;
    compiler.setShaderFile(file);
    ASSERT_FALSE(compiler.compileShader().getHead());
    // The name given here is the one Shader() looks up below, so the two must agree.
    ASSERT_TRUE(ss->LoadMemoryCompiledShader("t", compiler.compiledText()));
    ss->ShaderGroupBegin("g");
    ASSERT_TRUE(ss->Shader("shader", "t", "l"));
    ss->ShaderGroupEnd();
    // Execution needs a context, and a context needs the thread's information, so they are made in
    // this order and given back in the reverse one before the shading system is destroyed.
    OSL::PerThreadInfo* info = ss->create_thread_info();
    OSL::ShadingContext* ctx = ss->get_context(info);
    OSL::ShaderGlobals sg{};
    // Two different values, so that swapped coordinates would be noticed in the recorded call.
    sg.u = 0.25f;
    sg.v = 0.75f;
    ss->execute(ctx, *ss->state(), sg);
    // The roles swap with the pass: whichever recorder is not expected to be asked must have
    // stayed empty.
    Recording& asked = services == &plain ? system : theirs;
    const Recording& other = services == &plain ? theirs : system;
    ASSERT_EQ(asked.calls.size(), 1u);
    EXPECT_EQ(asked.calls[0].name, "grid.tx");
    EXPECT_EQ(asked.calls[0].s, 0.25f);
    EXPECT_EQ(asked.calls[0].t, 0.75f);
    EXPECT_TRUE(other.calls.empty());
    ss->release_context(ctx);
    ss->destroy_thread_info(info);
    OSL::ShadingSystem::destroy(ss);
  }
}

// Runs the lookup and query forms from one table against a buffer filled with a marker value. A
// form passes if it answers false and leaves the buffer alone, so a caller that ignores the answer
// still finds its own data there.
TEST(TextureSystem, EveryLookupFormAnswersFalseAndWritesNothing) {
  KaloTextureSystem owned;
  OIIO::TextureSystem& ts = owned;  // through the base, as a caller has it
  const OIIO::ustring name("grid.tx");
  OIIO::TextureOpt opt;
  const Imath::V3f p(0.5f, 0.5f, 0.5f), d(0.01f, 0.0f, 0.0f);
  // An address that is not null but is no texture handle either. The system gives out no handles
  // itself, as checked below, so this is how the by-handle forms are reached; they must answer
  // without looking behind the pointer.
  auto* handle = reinterpret_cast<OIIO::TextureSystem::TextureHandle*>(&owned);
  // Sized for the largest request in the table, four channels for each lane of a full batch.
  float result[4 * OIIO::Tex::BatchWidth];
  // The exact comparison is sound because 7 is representable as a float and is only stored and
  // read back, never computed with.
  auto untouched = [&] {
    for (float r : result)
      if (r != 7.0f) return false;
    return true;
  };
  auto reset = [&] {
    for (float& r : result) r = 7.0f;
  };
  // The form's name is printed when a check fails, since the loop below has one pair of checks for
  // the whole table.
  struct Lookup {
    const char* form;
    std::function<bool()> call;
  };
  OIIO::TextureOptBatch batch;
  // The 2D forms take one float per lane in s and t, while v3 holds three per lane for the points
  // and directions of the 3D, environment and shadow forms.
  float s[OIIO::Tex::BatchWidth], t[OIIO::Tex::BatchWidth], v3[3 * OIIO::Tex::BatchWidth];
  for (int i = 0; i < OIIO::Tex::BatchWidth; i++) s[i] = t[i] = 0.5f;
  for (float& x : v3) x = 0.5f;
  const OIIO::Tex::RunMask all = OIIO::Tex::RunMaskOn;
  // The lambdas capture by reference and run only in the loop below, so each sees the buffer as
  // reset() has just left it. The entries run in table order, which puts has_error after the
  // failed lookups: they must not have left an error behind.
  const Lookup lookups[] = {
      {"texture", [&] { return ts.texture(name, opt, 0.5f, 0.5f, 0, 0, 0, 0, 4, result); }},
      {"texture by handle", [&] { return ts.texture(handle, nullptr, opt, 0.5f, 0.5f, 0, 0, 0, 0, 4, result); }},
      {"texture3d", [&] { return ts.texture3d(name, opt, p, d, d, d, 4, result); }},
      {"texture3d by handle", [&] { return ts.texture3d(handle, nullptr, opt, p, d, d, d, 4, result); }},
      {"shadow", [&] { return ts.shadow(name, opt, p, d, d, result); }},
      {"shadow by handle", [&] { return ts.shadow(handle, nullptr, opt, p, d, d, result); }},
      {"environment", [&] { return ts.environment(name, opt, p, d, d, 4, result); }},
      {"environment by handle", [&] { return ts.environment(handle, nullptr, opt, p, d, d, 4, result); }},
      {"texture batch", [&] { return ts.texture(name, batch, all, s, t, s, t, s, t, 4, result); }},
      {"texture batch by handle", [&] { return ts.texture(handle, nullptr, batch, all, s, t, s, t, s, t, 4, result); }},
      {"texture3d batch", [&] { return ts.texture3d(name, batch, all, v3, v3, v3, v3, 4, result); }},
      {"texture3d batch by handle",
       [&] { return ts.texture3d(handle, nullptr, batch, all, v3, v3, v3, v3, 4, result); }},
      {"environment batch", [&] { return ts.environment(name, batch, all, v3, v3, v3, 4, result); }},
      {"environment batch by handle",
       [&] { return ts.environment(handle, nullptr, batch, all, v3, v3, v3, 4, result); }},
      {"shadow batch", [&] { return ts.shadow(name, batch, all, v3, v3, v3, result); }},
      {"shadow batch by handle", [&] { return ts.shadow(handle, nullptr, batch, all, v3, v3, v3, result); }},
      // An empty run mask looks nothing up and still does not succeed.
      {"texture batch, no lanes", [&] { return ts.texture(name, batch, 0, s, t, s, t, s, t, 4, result); }},
      {"get_texels",
       [&] { return ts.get_texels(name, opt, 0, 0, 1, 0, 1, 0, 1, 0, 4, OIIO::TypeDesc::FLOAT, result); }},
      {"get_texels by handle",
       [&] { return ts.get_texels(handle, nullptr, opt, 0, 0, 1, 0, 1, 0, 1, 0, 4, OIIO::TypeDesc::FLOAT, result); }},
      {"get_texture_info",
       [&] { return ts.get_texture_info(name, 0, OIIO::ustring("resolution"), OIIO::TypeDesc::TypeInt, result); }},
      {"get_texture_info by handle",
       [&] {
         return ts.get_texture_info(handle, nullptr, 0, OIIO::ustring("channels"), OIIO::TypeDesc::TypeInt, result);
       }},
      {"attribute", [&] { return ts.attribute("max_memory_MB", 100.0f); }},
      {"attribute int", [&] { return ts.attribute("autotile", 64); }},
      {"attribute double", [&] { return ts.attribute("max_memory_MB", 100.0); }},
      {"attribute text", [&] { return ts.attribute("searchpath", "/tmp"); }},
      {"attribute typed", [&] { return ts.attribute("autotile", OIIO::TypeDesc::TypeInt, result); }},
      {"getattribute typed", [&] { return ts.getattribute("autotile", OIIO::TypeDesc::TypeInt, result); }},
      {"getattribute float", [&] { return ts.getattribute("max_memory_MB", result[0]); }},
      {"good", [&] { return ts.good(handle); }},
      {"is_udim", [&] { return ts.is_udim(name); }},
      {"is_udim by handle", [&] { return ts.is_udim(handle); }},
      {"has_error", [&] { return ts.has_error(); }},
  };
  for (const Lookup& l : lookups) {
    // The buffer is refilled before each call, so a stray write is charged to the form that made
    // it and not to those after it.
    reset();
    EXPECT_FALSE(l.call()) << l.form;
    EXPECT_TRUE(untouched()) << l.form;
  }
  // These overloads write to an int, a double, a string or a pointer, which the float buffer
  // cannot watch, so they get variables of their own with recognisable starting values.
  int i = 5;
  double dbl = 5;
  std::string text = "kept";
  char* chars = nullptr;
  EXPECT_FALSE(ts.getattribute("autotile", i));
  EXPECT_FALSE(ts.getattribute("max_memory_MB", dbl));
  EXPECT_FALSE(ts.getattribute("searchpath", text));
  EXPECT_FALSE(ts.getattribute("searchpath", &chars));
  EXPECT_EQ(i, 5);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(chars, nullptr);
  // A default TypeDesc is the unknown type, the answer for an attribute that does not exist.
  EXPECT_EQ(ts.getattributetype("autotile"), OIIO::TypeDesc());
  // No per-thread information, handles, image descriptions or cache.
  EXPECT_EQ(ts.get_perthread_info(), nullptr);
  EXPECT_EQ(ts.create_thread_info(), nullptr);
  // Destroying the null that create_thread_info returned has to be harmless, since callers pair
  // the two calls.
  ts.destroy_thread_info(nullptr);
  EXPECT_EQ(ts.get_texture_handle(name), nullptr);
  EXPECT_TRUE(ts.filename_from_handle(handle).empty());
  EXPECT_EQ(ts.imagespec(name), nullptr);
  EXPECT_EQ(ts.imagespec(handle, nullptr), nullptr);
  OIIO::ImageSpec imageSpec;
  EXPECT_FALSE(ts.get_imagespec(name, 0, imageSpec));
  EXPECT_FALSE(ts.get_imagespec(handle, nullptr, 0, imageSpec));
  EXPECT_EQ(ts.resolve_udim(name, 0.5f, 0.5f), nullptr);
  EXPECT_EQ(ts.resolve_udim(handle, nullptr, 0.5f, 0.5f), nullptr);
  // Unlike the lookups, the inventory does write its outputs. It starts with one file and a 3 by 3
  // grid and must end with no files and 0 by 0, or a caller would walk tiles that are not there.
  std::vector<OIIO::ustring> files{name};
  int nu = 3, nv = 3;
  ts.inventory_udim(name, files, nu, nv);
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(nu + nv, 0);
  EXPECT_EQ(ts.imagecache(), nullptr);
  // The texts it is asked for.
  EXPECT_EQ(ts.resolve_filename("grid.tx"), "not implemented");
  // The text is there even though has_error is false, so a text that is not empty is no sign of an
  // error.
  EXPECT_EQ(ts.geterror(), "not implemented");
  EXPECT_EQ(ts.getstats(), "not implemented");
  // Invalidation and resets do nothing and do not fail.
  ts.invalidate(name);
  ts.invalidate_all(true);
  ts.close(name);
  ts.close_all();
  ts.reset_stats();
}

// pointOptions takes the per-lane arrays at the given lane and copies the fields shared by the
// batch, translating the batch's enumerations into those of the one-point options.
TEST(TextureSystem, ABatchLaneBecomesThatPointsOptions) {
  OIIO::TextureOptBatch b;
  // Each array has its own slope or offset, so a mixed-up axis shows. Lane 3 has blurs of about
  // 0.3, 0.6 and 0.9 and widths of 4, 5 and 6.
  for (int i = 0; i < OIIO::Tex::BatchWidth; i++) {
    b.sblur[i] = 0.1f * static_cast<float>(i);
    b.tblur[i] = 0.2f * static_cast<float>(i);
    b.rblur[i] = 0.3f * static_cast<float>(i);
    b.swidth[i] = 1.0f + static_cast<float>(i);
    b.twidth[i] = 2.0f + static_cast<float>(i);
    b.rwidth[i] = 3.0f + static_cast<float>(i);
    b.rnd[i] = 0.05f * static_cast<float>(i);
  }
  const float missing[3] = {1, 0, 1};
  b.firstchannel = 2;
  b.subimage = 1;
  b.subimagename = OIIO::ustring("layer");
  // The three axes get three different wrap modes, so that a mode copied to the wrong axis is
  // noticed.
  b.swrap = OIIO::Tex::Wrap::Periodic;
  b.twrap = OIIO::Tex::Wrap::Mirror;
  b.rwrap = OIIO::Tex::Wrap::Clamp;
  b.mipmode = OIIO::Tex::MipMode::NoMIP;
  b.interpmode = OIIO::Tex::InterpMode::Closest;
  b.anisotropic = 4;
  // The batch holds this as an integer and the one-point options as a bool. Zero is used because
  // the bool is true by default, so a field that was not copied would show.
  b.conservative_filter = 0;
  b.fill = 0.25f;
  b.missingcolor = missing;
  // The first lane, one inside and the last, to cover both ends of the arrays.
  for (int lane : {0, 3, OIIO::Tex::BatchWidth - 1}) {
    const OIIO::TextureOpt o = KaloTextureSystem::pointOptions(b, lane);
    EXPECT_EQ(o.sblur, b.sblur[lane]) << lane;
    EXPECT_EQ(o.tblur, b.tblur[lane]) << lane;
    EXPECT_EQ(o.rblur, b.rblur[lane]) << lane;
    EXPECT_EQ(o.swidth, b.swidth[lane]) << lane;
    EXPECT_EQ(o.twidth, b.twidth[lane]) << lane;
    EXPECT_EQ(o.rwidth, b.rwidth[lane]) << lane;
    EXPECT_EQ(o.rnd, b.rnd[lane]) << lane;
    EXPECT_EQ(o.firstchannel, 2);
    EXPECT_EQ(o.subimage, 1);
    EXPECT_EQ(o.subimagename, "layer");
    EXPECT_EQ(o.swrap, OIIO::TextureOpt::WrapPeriodic);
    EXPECT_EQ(o.twrap, OIIO::TextureOpt::WrapMirror);
    EXPECT_EQ(o.rwrap, OIIO::TextureOpt::WrapClamp);
    EXPECT_EQ(o.mipmode, OIIO::TextureOpt::MipModeNoMIP);
    EXPECT_EQ(o.interpmode, OIIO::TextureOpt::InterpClosest);
    EXPECT_EQ(o.anisotropic, 4);
    EXPECT_FALSE(o.conservative_filter);
    EXPECT_EQ(o.fill, 0.25f);
    // Compares the pointers, not the colours: the options refer to the batch's own array, which
    // therefore has to outlive them.
    EXPECT_EQ(o.missingcolor, missing);
  }
}

// A shader whose services leave the lookup to the texture system gets
// nothing: the lookup fails (with its message) and the missing colour.
TEST(TextureSystem, AShaderAskingTheTextureSystemGetsNothing) {
  // Checks the same refusal from the shader's side, through a whole engine: the source is written
  // to a folder, compiled, built into a group and run at one point.
  KaloTest::TempFolder dir("kalo_osltexsys");
  ASSERT_TRUE(dir.made());
  const std::string file = dir.write("t.osl",
                                     "shader t(output color Cout = 0, output float a = 0.5) {"
                                     " Cout = texture(\"grid.tx\", u, v, \"missingcolor\", color(0.1, 0.2, 0.3),"
                                     " \"alpha\", a); }");
  KaloOSL::KaloRendererService services(1);
  Engine e;
  e.services = &services;
  e.includePath = dir.path;
  e.setShaderFile(file);
  e.createShadingSystem(1);
  e.buildShaderGroup();
  // The first message is printed only if there is one, as the list may be empty even when the
  // shader is not valid.
  ASSERT_TRUE(e.shaderValid()) << (e.errors.empty() ? "" : e.errors[0]);
  KUtils::Color c, alpha;
  e.executeAtUV(0.5f, 0.5f, 0, 0, 0, c, alpha, nullptr);
  // The colour starts as 0 in the shader, so these values can only have come from the call's
  // "missingcolor" argument.
  EXPECT_FLOAT_EQ(c.r, 0.1f);
  EXPECT_FLOAT_EQ(c.g, 0.2f);
  EXPECT_FLOAT_EQ(c.b, 0.3f);
  EXPECT_EQ(alpha.r, 0.0f);  // the missing alpha
}

}  // namespace
