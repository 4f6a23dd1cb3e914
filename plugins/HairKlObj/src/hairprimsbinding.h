// The binding of the maker's hair-primitive library: loaded by absolute
// path from the folder of this deliverable (never by bare name, which the
// system would look up along a search path others can write to), its eight
// functions bound by name, the thin calls through them. A library lacking
// any name is never used and not tried again in this process.
#pragma once

#include <cstdint>
#include <string>

#include "hairklprims/hairprimsapi.h"

namespace HairKl {

// HairKlPrims<year>.so in this module's folder, or "" when that folder is
// not known (the library is then not loaded).
std::string defaultHairPrimsPath();
// Where the next binding looks ("" goes back to the default). For hosts
// that keep the library elsewhere and for tests; a path that is not
// absolute is never loaded.
void setHairPrimsPath(const std::string& path);
std::string hairPrimsPath();

// True when bound (binding now if nothing was tried yet).
bool bindHairPrims();
// Releases a bound library; a failed binding stays failed.
void unbindHairPrims();
bool hairPrimsBound();
bool hairPrimsFailed();
// The handle of the loaded library (null when none), for tests.
void* hairPrimsModule();
// Forgets a failed binding (tests only: a process binds at most once).
void forgetHairPrimsFailure();

// The calls through the bound functions: bound first on demand, the empty
// result when the library cannot be bound.
std::intptr_t createHairVoxelPrimitive(std::intptr_t a);
std::intptr_t createHairVoxelPrimitives(std::intptr_t a, std::intptr_t b, std::intptr_t c);
std::intptr_t createHairStaticRenderInstance(std::intptr_t a);
std::intptr_t importDRA(std::intptr_t a);
void setDRA(const WCHAR* path);
KUtils::KRenderInstance* createHairStaticRenderInstanceByID(int hairIndex, const HairInstanceParams* params,
                                                            int materialOverride);
KUtils::KRenderInstance* createHairMovingRenderInstanceByID(int hairIndex, const HairInstanceParams* params,
                                                            int materialOverride);
void releaseDRA();

// The year of the host build, from the one source compiled per year.
int buildHostYear();

}  // namespace HairKl
