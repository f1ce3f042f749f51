#pragma once
// Writing side of the defect frames store: one "defect frames" file per selected pair, numbered
// from 1, block 0 the light frame and block 1 the dark frame (the search reads them back through
// LoadFindDefectFrames). Files are replaced only when written whole.
#include <cstdint>
#include <string>

namespace generation {

// The header fields a stored pair takes from the host.
struct DefectFramesHeader {
    uint16_t ProductCode = 0;
    uint8_t BinningMode = 0;
    uint8_t Pga = 0;
};

// The store directory of a template directory (ends in '/').
std::wstring DefectFramesDirectory(const std::wstring& templateDirectory);
// The file of pair `number` (1-based) in the store directory.
std::wstring DefectFramesFilePath(const std::wstring& storeDirectory, int64_t number);

// Writes pair `number` from a light and a dark frame of width x height, creating the directory.
// ErrOk; ErrFailed for frames or a directory the file cannot take; otherwise the save's code.
int32_t SaveDefectFramesPair(const std::wstring& storeDirectory, int64_t number, const DefectFramesHeader& header,
                             int32_t width, int32_t height, const uint16_t* light, const uint16_t* dark);

// Puts frame into block `block` (0 light, 1 dark) of pair `number`. A file that does not hold two
// blocks of width x height pixels of this kind is started afresh with frame in both blocks.
// Results as SaveDefectFramesPair.
int32_t UpdateDefectFramesPair(const std::wstring& storeDirectory, int64_t number, const DefectFramesHeader& header,
                               int32_t width, int32_t height, uint32_t block, const uint16_t* frame);

} // namespace generation
