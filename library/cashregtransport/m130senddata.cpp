/*
 * Lays the block's fields and bytes out as the payload, which the general request then frames.
 */
#include "cashregtransport/m130senddata.h"

M130SendData::M130SendData(quint16 block, quint8 stop, int image, quint8 height, quint8 lineSize,
                           quint8 width, const QByteArray &blockData)
    : M130GeneralRequest(WaitQr)
    , m_block(block)
    , m_stop(stop)
    , m_image(image)
    , m_height(height)
    , m_lineSize(lineSize)
    , m_width(width)
    , m_blockData(blockData)
{
    buildFrame();
}

QByteArray M130SendData::buildFrame()
{
    // The constructor has already built the frame once; without this a second call would append
    // the payload twice.
    m_data.clear();
    {
        const auto out = stream();
        *out << m_stop << quint32(0) << m_block << quint8(m_image) << m_height << m_lineSize
             << m_width;
        // Written raw, because << would put a length before the bytes.
        out->writeRawData(m_blockData.constData(), m_blockData.size());
    }
    return M130GeneralRequest::buildFrame();
}
