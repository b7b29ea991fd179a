#pragma once

#include <wx/fileconf.h>

// The one persistent settings store: the four preferences that the procedure-step
// messages carry. Keys live at the root; callers read with the defaults below.
//
// On Linux the store is a wxFileConfig in the XDG configuration folder
// ($XDG_CONFIG_HOME, else ~/.config)/tarvo-wl-scu/tarvo-wl-scu.conf, so that it never
// collides with the user data directory ~/.tarvo-wl-scu that the start-up creates.
// A system-wide /etc/tarvo-wl-scu.conf, if present, supplies values not set per user.
class DefaultsController : public wxFileConfig
{
public:
    static DefaultsController& instance();

    static constexpr const char* keySopiudByScu = "SopiudByScu";
    static constexpr const char* keyPerformingPhysicianName = "PerformingPhysicianName";
    static constexpr const char* keyOperatorsName = "OperatorsName";
    static constexpr const char* keyProtocolName = "ProtocolName";

    static constexpr bool defaultSopiudByScu = false;
    static constexpr const char* defaultPerformingPhysicianName = "Phys.Name";
    static constexpr const char* defaultOperatorsName = "Op.Name";
    static constexpr const char* defaultProtocolName = "PROTOCOL UNDEFINED";

    // Where the per-user values are kept (the folder is created on first use).
    static wxString userFilePath();

    ~DefaultsController() override;

private:
    DefaultsController();
};
