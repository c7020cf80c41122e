#include "settings/inidocument.h"

QByteArray IniDocument::platformLineEnd()
{
    // As QSettings writes its files here, and as Notepad reads them.
    return QByteArrayLiteral("\r\n");
}
