/*
 * Gathers scanner keystrokes into one code. Return hands the code out and empties the buffer, even
 * when nothing was typed.
 */
#include "records/scanbuffer.h"

#include "records/conversions.h"

#include <Qt>

bool ScanBuffer::isScannerKey(int key)
{
    return key == Qt::Key_Return || !scannerKeyCharacter(key).isNull();
}

bool ScanBuffer::takeKey(int key, QString *code)
{
    if (key == Qt::Key_Return) {
        // The layout is fixed on the whole code, before the buffer is cleared.
        const QString ended = fixKeyboardLayout(m_text);
        m_text.clear();
        if (code)
            *code = ended;
        return true;
    }
    const QChar character = scannerKeyCharacter(key);
    if (!character.isNull())
        m_text.append(character);
    return false;
}
