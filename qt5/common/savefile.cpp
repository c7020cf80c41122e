#include "common/savefile.h"

#include <QSaveFile>

bool commitWhole(QSaveFile &file)
{
    // The new file is discarded when the save file goes; its error string
    // keeps the reason (cancelWriting() would put its own in place).
    if (!flushWhole(file))
        return false;
    return file.commit();
}

bool flushWhole(QFileDevice &file)
{
    if (file.flush())
        return true;
    file.flush();
    return false;
}
