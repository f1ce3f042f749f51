#pragma once
// Readers that fill CalibrationConfig from calib.ini and gr.ini. Every key is read first from its
// base section and then a second time from the mode section, whose values override the base ones;
// a key missing everywhere keeps the default that CalibrationConfig::SetDefaults gave it.
// A null section argument means ModeSectionName(config); a given section, even "", is used as it
// stands, and "" means no mode pass. Nothing here writes a file or logs.
#include <string>

#include "settings/CalibrationConfig.h"

// The mode section chosen by the mode flags; "" when none applies or config is null.
std::string ModeSectionName(const CalibrationConfig* config);

// Loads calib.ini (required) and gr.ini (optional) into the cached parsers unless the same two
// paths are loaded already, then reads the update flag and the five child enables from "else".
bool OpenConfigFiles(CalibrationConfig* config, const std::string& calibPath, const std::string& grPath);

// The whole calib.ini read (with limits), then ReadDefectConfig and ReadGrConfig with the same
// mode section. false for a null record, when calib.ini cannot be opened, or when a fresh load
// (Cfg_EnableUpdateIni) fails.
bool ReadCalibConfig(CalibrationConfig* config, const std::string& calibPath, const std::string& grPath,
                     const char* section);

// Section "defect" of calib.ini into the record's DefectConfig.
bool ReadDefectConfig(DefectConfig* defect, CalibrationConfig* config, const char* section);

// Section "std" of gr.ini into the record's grid-line group. Integer fields are clamped into the
// range of their key and of their field.
bool ReadGrConfig(GridLineConfig* grGroup, CalibrationConfig* config, const char* section);
