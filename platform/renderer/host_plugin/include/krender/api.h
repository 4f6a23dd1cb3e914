// Visibility of the renderer's host plug-in interface (krender<year>).
#pragma once

#define KRENDER_API __attribute__((visibility("default")))
