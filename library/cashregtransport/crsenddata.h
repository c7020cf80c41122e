#ifndef CRSENDDATA_H
#define CRSENDDATA_H

#include "cashregtransport/crgeneralrequest.h"

// One block of the transfer of a cheque's QR code, URL and signature to the
// register, answering the register's request for that block.
class CrSendData : public CrGeneralRequest
{
public:
    static constexpr quint32 TypeCode = 0xBBAA0099;

    // block echoes the number the register asked for; stop marks the closing
    // block; image tells an image block (height, bytes per line and width of
    // the picture) from a text block (lineSize the text's byte count).
    CrSendData(qint16 block, bool stop, bool image, quint8 height, quint8 lineSize, quint8 width,
               const QByteArray &data);

    qint16 block() const { return m_block; }
    bool isStop() const { return m_stop; }
    bool isImage() const { return m_image; }
    quint8 height() const { return m_height; }
    quint8 lineSize() const { return m_lineSize; }
    quint8 width() const { return m_width; }
    QByteArray blockData() const { return m_blockData; }

    QByteArray buildFrame() override;

private:
    qint16 m_block;
    bool m_stop;
    bool m_image;
    quint8 m_height;
    quint8 m_lineSize;
    quint8 m_width;
    QByteArray m_blockData;
};

#endif // CRSENDDATA_H
