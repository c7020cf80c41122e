#ifndef SCANBUFFER_H
#define SCANBUFFER_H

#include <QString>

// The code that a barcode scanner types as keystrokes, collected key by key:
// the characters of scannerKeyCharacter go into the buffer, Return ends the
// code, every other key (the keypad's Enter too) is dropped. The ended code
// comes out through fixKeyboardLayout, so a code typed in the Russian layout
// reads as scanned.
//
//     QString code;
//     if (m_scan.takeKey(event->key(), &code))
//         useCode(code);
class ScanBuffer
{
public:
    // Whether the key belongs to a scanned code (a character or Return).
    static bool isScannerKey(int key);

    // Takes the key code of one key press; true when it was Return, and then
    // code (when given) holds the ended code and the buffer is empty again.
    bool takeKey(int key, QString *code = nullptr);

    // The characters taken since the last code ended.
    QString text() const { return m_text; }
    void clear() { m_text.clear(); }

private:
    QString m_text;
};

#endif // SCANBUFFER_H
