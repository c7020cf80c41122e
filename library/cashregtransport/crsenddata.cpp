/*
 * Packs one transfer block: a fixed 15-byte payload head, then the block's bytes as given.
 */
#include "cashregtransport/crsenddata.h"

CrSendData::CrSendData(qint16 block, bool stop, bool image, quint8 height, quint8 lineSize,
                       quint8 width, const QByteArray &data)
    : CrGeneralRequest(TypeCode)
    , m_block(block)
    , m_stop(stop)
    , m_image(image)
    , m_height(height)
    , m_lineSize(lineSize)
    , m_width(width)
    , m_blockData(data)
{
    buildFrame();
}

QByteArray CrSendData::buildFrame()
{
    m_data.clear();
    appendU32(m_data, 0);
    appendU32(m_data, 0);
    // The cast keeps the bit pattern, so -1 would go out as FF FF.
    appendU16(m_data, quint16(m_block));
    appendU8(m_data, m_stop ? 1 : 0);
    appendU8(m_data, m_image ? 1 : 0);
    appendU8(m_data, m_height);
    appendU8(m_data, m_lineSize);
    appendU8(m_data, m_width);
    // No separate count is written for these bytes; the payload length minus 15 gives it.
    m_data.append(m_blockData);
    return CrGeneralRequest::buildFrame();
}
