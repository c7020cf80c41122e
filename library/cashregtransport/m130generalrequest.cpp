/*
 * Turns the payload a request has written into a finished frame, putting 0x03 and the command in
 * front of it.
 */
#include "cashregtransport/m130generalrequest.h"

#include <QDebug>

M130GeneralRequest::M130GeneralRequest(quint8 command)
    : M130RegMessage(command)
{
}

M130GeneralRequest::~M130GeneralRequest() = default;

std::unique_ptr<QDataStream> M130GeneralRequest::stream()
{
    // Append keeps what is already in m_data, so a payload can be written through several writers
    // in turn.
    auto writer = std::make_unique<QDataStream>(&m_data, QIODevice::WriteOnly | QIODevice::Append);
    writer->setByteOrder(QDataStream::LittleEndian);
    return writer;
}

QByteArray M130GeneralRequest::buildFrame()
{
    QByteArray data = m_data;
    data.prepend(char(m_command));
    data.prepend(char(0x03));
    // Head, 0x00, end mark and check byte: nine bytes around the stuffed data.
    const int stuffedSize = data.size() + data.count(char(0x7F));
    // Each 0x7F takes two bytes once stuffed. A stuffed size of 591 just fits, 591 + 9 = 600; 592
    // is refused.
    if (stuffedSize + 9 > maxFrameSize) {
        qWarning().noquote() << QStringLiteral(
                                    "M130: command %1 with %2 bytes of data does not fit a frame")
                                    .arg(m_command)
                                    .arg(data.size());
        m_data.clear();
        return m_data;
    }
    m_data = dataFrame(frameCounter(), data);
    return m_data;
}
