#include "common/savefile.h"

#include <QSaveFile>

bool commitWhole(QSaveFile &file)
{
    // The new file is discarded when the save file goes; its error string
    // keeps the reason (cancelWriting() would put its own in place).
    if (!file.flush())
        return false;
    return file.commit();
}
