/* The shared library's own translation unit; the engine's objects come from the engine archive. */
int trelvo_library_unit;
