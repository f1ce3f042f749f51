#pragma once
// Parameter block of the OD_ML filter, held by CalibrationConfig and handed to the filter as one
// record. Every field sits at its natural alignment; the record is 128 bytes. A zero field takes the
// filter's own default when the filter is set up.
#include <cstddef>
#include <cstdint>

struct OdmlParams {
    bool EnableP = false;               // Cfg_OdmlEnableP
    bool EnableW = false;               // Cfg_OdmlEnableW
    bool IsFirstP = false;              // Cfg_OdmlIsFirstP
    bool IsDual = false;                // Cfg_OdmlIsDual
    bool EnableControlTrailing = false; // Cfg_OdmlEnableControlTrailing
    bool EnableAutoProcessors = false;  // Cfg_OdmlEnableAutoProcessors
    int32_t ProcessorNum = 0;           // Cfg_OdmlProcessorNum
    uint16_t Pro[4] = {};               // Cfg_OdmlPro_1..4: protected pixel values
    uint8_t ProX = 0;                   // Cfg_OdmlProX
    uint8_t ProY = 0;                   // Cfg_OdmlProY
    uint8_t PA[4] = {};                 // Cfg_OdmlPA_1..4
    uint8_t PB[4] = {};                 // Cfg_OdmlPB_1..4
    int32_t PK[4] = {};                 // Cfg_OdmlPK_1..4
    uint8_t PF[4] = {};                 // Cfg_OdmlPF_1..4
    uint8_t PG[4] = {};                 // Cfg_OdmlPG_1..4
    double PT[4] = {};                  // Cfg_OdmlPT_1..4
    uint8_t PP = 0;                     // Cfg_OdmlPP
    uint8_t PPA = 0;                    // Cfg_OdmlPPA
    uint8_t PPB = 0;                    // Cfg_OdmlPPB
    uint8_t PS = 0;                     // Cfg_OdmlPS
    uint8_t WA = 0;                     // Cfg_OdmlWA
    uint8_t WB = 0;                     // Cfg_OdmlWB
    uint8_t WC = 0;                     // Cfg_OdmlWC
    uint8_t WD = 0;                     // Cfg_OdmlWD
    int32_t WK = 0;                     // Cfg_OdmlWK
    int32_t WL = 0;                     // Cfg_OdmlWL
    uint8_t WP = 0;                     // Cfg_OdmlWP
    uint8_t WPA = 0;                    // Cfg_OdmlWPA
    uint8_t WPB = 0;                    // Cfg_OdmlWPB
    int32_t WPK = 0;                    // Cfg_OdmlWPK
    double WPT = 0.0;                   // Cfg_OdmlWPT
    uint8_t WPC = 0;                    // Cfg_OdmlWPC
    uint8_t WPD = 0;                    // Cfg_OdmlWPD
    uint8_t WPC2 = 0;                   // Cfg_OdmlWPC2
    uint8_t WPD2 = 0;                   // Cfg_OdmlWPD2
    uint8_t WPF = 0;                    // Cfg_OdmlWPF
    uint8_t WPG = 0;                    // Cfg_OdmlWPG
    uint8_t Disabled = 0;               // no key; always 0

    // The configuration's defaults: all zero, then the two passes, P first, parity-keeping mode.
    void SetDefaults()
    {
        *this = OdmlParams{};
        EnableP = EnableW = IsFirstP = IsDual = true;
    }
};

static_assert(sizeof(bool) == 1);
static_assert(offsetof(OdmlParams, ProcessorNum) == 8);
static_assert(offsetof(OdmlParams, Pro) == 12);
static_assert(offsetof(OdmlParams, PA) == 22);
static_assert(offsetof(OdmlParams, PK) == 32);
static_assert(offsetof(OdmlParams, PF) == 48);
static_assert(offsetof(OdmlParams, PT) == 56);
static_assert(offsetof(OdmlParams, PP) == 88);
static_assert(offsetof(OdmlParams, WK) == 96);
static_assert(offsetof(OdmlParams, WP) == 104);
static_assert(offsetof(OdmlParams, WPK) == 108);
static_assert(offsetof(OdmlParams, WPT) == 112);
static_assert(offsetof(OdmlParams, WPC) == 120);
static_assert(offsetof(OdmlParams, Disabled) == 126);
static_assert(sizeof(OdmlParams) == 128);
