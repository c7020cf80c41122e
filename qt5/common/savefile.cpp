#include "common/savefile.h"

#include <QSaveFile>

bool commitWhole(QSaveFile &file)
{
    if (!file.flush()) {
        // Discarded when the save file goes.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
