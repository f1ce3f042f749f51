#pragma once
// Stand-in for the detector kit's system library libKorvax.so. The host links it so that it is
// loaded into every host process; the engine locates it to find the directory that holds the
// algorithm library libTessaril.so.
#ifdef __cplusplus
extern "C" {
#endif

// Version of the system library; the host calls it at start, which keeps the library a real
// dependency of the host program.
__attribute__((visibility("default"))) int KorvaxSystemVersion(void);

#ifdef __cplusplus
}
#endif
