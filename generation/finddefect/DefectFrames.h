#pragma once
// Frames of the defect search's store and raw u16 dumps.
//
// A store holds one light and one dark frame per 1-based index: the frames file
// directory + index + ".dff" ("defect frames" template, block 0 light, block 1 dark), or raw files
// directory + "dftlight/" + index + ".raw" and directory + "dftdark/" + index + ".raw" laid in by an
// operator. A raw file holds either the whole width x height frame or only the part inside the four
// margins; the latter is placed inside the margins of a zeroed frame.
#include <cstdint>

namespace finddefect {

// Results of LoadFindDefectFrames.
enum FindDefectFramesResult : int32_t {
    FramesOk = 0,
    FramesRawFailed = 1,    // raw file missing, of another size, unreadable, or bad arguments
    FramesFileFailed = -179 // frames file missing, of another kind or size, or blocks too short
};

// Fills lightOut and darkOut (width x height u16 each; a null buffer is not read) with the frames of
// `index`. With fromRaw the raw files are read; a raw file of the inner size is accepted only when
// the margins are >= 0 and leave at least one column and row; with dumpResized such a frame is also
// written to directory + "newsize/" + word + "/" + index + ".raw" (a failed dump is ignored). The
// frames file must have the size width x height, the type "defect frames" and two blocks of at least
// width x height x 2 bytes. The buffers may be partly written on failure.
int32_t LoadFindDefectFrames(uint16_t* lightOut, uint16_t* darkOut, int32_t width, int32_t height, int32_t left,
                             int32_t top, int32_t right, int32_t bottom, const wchar_t* directory, int32_t index,
                             bool fromRaw, bool dumpResized);

// Writes count values (2 x count bytes, little-endian, nothing else) to path, replacing the file
// only when the whole write succeeds. false for a null buffer or path, count < 1, or a failed write.
bool SaveU16Buffer(const uint16_t* data, int32_t count, const wchar_t* path);

} // namespace finddefect
