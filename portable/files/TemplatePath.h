#pragma once
// Names of the template files of the portable core: directory (work directory, "Correct", subset) and file name
// (kind word, ROI tag, size tag, prefix, energy tag, extension). Every input gives a name; a query without a
// result text, detector or geometry writes nothing.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "PortableRecords.h"

namespace vexa_calib_portable {

class ImageSizeMode;

class TemplatePath {
public:
    TemplatePath() = default;
    virtual ~TemplatePath() = default;
    TemplatePath(const TemplatePath&) = delete;
    TemplatePath& operator=(const TemplatePath&) = delete;

    // Writes the name (name_only) or the path into *query->result. override: null or two values (exposure mode,
    // second value) that offset names use in place of FpdParams values[6] and values[11].
    virtual void BuildPath(const TemplatePathQuery* query, const FpdParams* fpd, const ImageSizeMode* geometry,
                           const uint32_t* override);

protected:
    uint8_t useDefaultSubset_ = 0; // the subset directory is "Default" whatever is configured
    std::string prefix_;           // after the size tag
    std::string kindWord_;         // start of the file name
    std::string extension_;        // end of the file name
};

class TemplatePathOfOffset : public TemplatePath {
public:
    void BuildPath(const TemplatePathQuery* query, const FpdParams* fpd, const ImageSizeMode* geometry,
                   const uint32_t* override) override;
};

class TemplatePathOfGain : public TemplatePath {
public:
    void BuildPath(const TemplatePathQuery* query, const FpdParams* fpd, const ImageSizeMode* geometry,
                   const uint32_t* override) override;
};

class TemplatePathOfDefect : public TemplatePath {
public:
    void BuildPath(const TemplatePathQuery* query, const FpdParams* fpd, const ImageSizeMode* geometry,
                   const uint32_t* override) override;
};

class TemplatePathOfLag2 : public TemplatePath {
public:
    void BuildPath(const TemplatePathQuery* query, const FpdParams* fpd, const ImageSizeMode* geometry,
                   const uint32_t* override) override;
};

// Whether the offset template of this detector and exposure mode is a matrix file.
bool IsMatrixOffsetTemplate(const FpdParams& fpd, uint32_t mode);
std::string IntToString(int32_t value);
// The pieces one after the other.
std::string Concat(std::initializer_list<std::string_view> pieces);
std::string UIntToString(uint32_t value);
// "Default" when useDefault is set or the detector's subset is empty, else the subset.
std::string SubsetName(const FpdParams& fpd, bool useDefault);
// WorkDir + "Correct/" + subset, ending in '/'.
std::string TemplateDirectory(const FpdParams& fpd, const std::string& subset);
// TemplateDirectory of the alternative subset (texts[3]) when it is set, else of SubsetName(fpd, false).
std::string SizeDirectory(const FpdParams& fpd);
// The file can be opened for reading.
bool FileExists(const std::string& path);

} // namespace vexa_calib_portable
