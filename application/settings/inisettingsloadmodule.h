#ifndef INISETTINGSLOADMODULE_H
#define INISETTINGSLOADMODULE_H

#include "settings/abstractsettingsloadmodule.h"

// The settings in the program's ini file, "tessarin_egais.ini" in the
// program folder.
class IniSettingsLoadModule : public AbstractSettingsLoadModule
{
public:
    // Reads the file into the process-wide values; values assigned and not
    // yet saved are kept. A missing file loads nothing and is no failure.
    bool load() override;
    // Writes the keys assigned since the last save (Settings::save); false
    // when the file could not be written.
    bool save() override;
};

#endif // INISETTINGSLOADMODULE_H
