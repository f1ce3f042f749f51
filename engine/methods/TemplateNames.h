#pragma once
// Names of the template files of the engine's loaders: the sized names of a product, the default
// subset's defect maps and the merged defect template. Every name is built whole; nothing is cut.
#include <cstdint>
#include <string>

namespace template_names {

// "<width>x<height>".
std::wstring SizeTag(int64_t width, int64_t height);
// "_L<x>T<y>_<width>x<height>".
std::wstring RegionTag(int64_t x, int64_t y, int64_t width, int64_t height);

// workDir + "Correct/Default/": the directory of the default defect maps and the merged template.
std::wstring DefaultSubsetDirectory(const std::wstring& workDir);
// Default subset directory + kind ("factory" or "useredit") + "_defect" + "_WxH.dft" (product 128:
// ".fct"), W x H the full frame.
std::wstring DefaultDefectMapPath(const std::wstring& workDir, const wchar_t* kind, int32_t productCode,
                                  int64_t fullWidth, int64_t fullHeight);
// Default subset directory + "merge_defect" + "_WxH.dft" (product 128: ".fct"), W x H the template's.
std::wstring MergedDefectPath(const std::wstring& workDir, int32_t productCode, int64_t width, int64_t height);

} // namespace template_names
