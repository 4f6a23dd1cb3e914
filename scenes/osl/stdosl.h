// The constants the demo's shaders use; the functions are built in.
#ifndef STDOSL_H
#define STDOSL_H
#define M_PI 3.1415926535897932
#endif
