#ifndef M130SENDDATA_H
#define M130SENDDATA_H

#include "cashregtransport/m130generalrequest.h"

// One block of the transfer of the QR image, the URL or the signature that
// the register prints under a cheque.
class M130SendData : public M130GeneralRequest
{
public:
    // block echoes the number the register asked for; stop is 1 in the
    // closing block; image is 1 when blockData is the QR image, whose
    // height, bytes per line and width in pixels follow (for a text block
    // lineSize is its length, the others 0).
    M130SendData(quint16 block, quint8 stop, int image, quint8 height, quint8 lineSize,
                 quint8 width, const QByteArray &blockData);

    QByteArray buildFrame() override;

    quint16 block() const { return m_block; }
    quint8 stop() const { return m_stop; }
    int image() const { return m_image; }
    quint8 height() const { return m_height; }
    quint8 lineSize() const { return m_lineSize; }
    quint8 width() const { return m_width; }
    QByteArray blockData() const { return m_blockData; }

private:
    quint16 m_block = 0;
    quint8 m_stop = 0;
    int m_image = 0;
    quint8 m_height = 0;
    quint8 m_lineSize = 0;
    quint8 m_width = 0;
    QByteArray m_blockData;
};

#endif // M130SENDDATA_H
