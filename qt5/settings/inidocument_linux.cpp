/*
 * Gives LF as the default line end for lines added to a document that has none of its own.
 */
#include "settings/inidocument.h"

QByteArray IniDocument::platformLineEnd()
{
    return QByteArrayLiteral("\n");
}
