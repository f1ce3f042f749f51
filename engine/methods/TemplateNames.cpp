// Names of the engine's template files.
#include "engine/methods/TemplateNames.h"

#include "settings/ProductTraits.h"

#include <algorithm>
#include <iterator>

namespace template_names {

// Composes the size and region tags and the default defect-map paths by joining strings, without
// touching the disk. SizeTag feeds both the region tag and the defect file tail, so changing its
// format renames all of them.
std::wstring SizeTag(int64_t width, int64_t height)
{
    return std::to_wstring(width) + L"x" + std::to_wstring(height);
}

std::wstring RegionTag(int64_t x, int64_t y, int64_t width, int64_t height)
{
    return L"_L" + std::to_wstring(x) + L"T" + std::to_wstring(y) + L"_" + SizeTag(width, height);
}

std::wstring DefaultSubsetDirectory(const std::wstring& workDir)
{
    // Needs workDir to end in a separator: "/data/" gives "/data/Correct/Default/".
    return workDir + L"Correct/Default/";
}

namespace {

std::wstring DefectFileTail(int32_t productCode, int64_t width, int64_t height)
{
    // A 1024x1024 map ends in "_1024x1024.dft"; a product named without size gets ".fct" and its
    // dimensions are ignored.
    return !NamesTemplatesWithoutSize(productCode) ? L"_" + SizeTag(width, height) + L".dft" : std::wstring(L".fct");
}

} // namespace

std::wstring DefaultDefectMapPath(const std::wstring& workDir, const wchar_t* kind, int32_t productCode,
                                  int64_t fullWidth, int64_t fullHeight)
{
    return DefaultSubsetDirectory(workDir) + kind + L"_defect" + DefectFileTail(productCode, fullWidth, fullHeight);
}

std::wstring MergedDefectPath(const std::wstring& workDir, int32_t productCode, int64_t width, int64_t height)
{
    return DefaultSubsetDirectory(workDir) + L"merge_defect" + DefectFileTail(productCode, width, height);
}

} // namespace template_names
