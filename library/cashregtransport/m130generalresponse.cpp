/*
 * Holds the checks and field readers that the register's answers share. A derived parse first
 * calls checkData or checkShortAnswer and reads fields only if that succeeds, because the readers
 * do no bounds checks that report an error.
 */
#include "cashregtransport/m130generalresponse.h"

#include "sys/sysutils.h"

#include <algorithm>

M130GeneralResponse::M130GeneralResponse(const QByteArray &data, quint8 command)
    : M130RegMessage(data, command)
{
    // Only the basic check runs here; a derived constructor calls its own parse once its members
    // exist.
    M130GeneralResponse::parse();
}

M130GeneralResponse::~M130GeneralResponse() = default;

void M130GeneralResponse::parse()
{
    error = m_data.size() < 3 || m_data.at(0) != 0x03;
    // The command is kept even when error is set; 0xC1, for example, comes out as -63.
    m_frameCommand = m_data.size() > 1 ? int(qint8(m_data.at(1))) : 0;
}

std::unique_ptr<QDataStream> M130GeneralResponse::stream()
{
    auto reader = std::make_unique<QDataStream>(m_data);
    reader->setByteOrder(QDataStream::LittleEndian);
    return reader;
}

QDateTime M130GeneralResponse::dateFromBcd(const QByteArray &bytes)
{
    if (bytes.size() != 6)
        return QDateTime();
    int value[6];
    for (int i = 0; i < 6; ++i)
        value[i] = bcdByte(quint8(bytes.at(i)));
    // Day comes first: 05 03 24 14 30 00 is 5 March 2024, 14:30:00.
    const QDate date(2000 + value[2], value[1], value[0]);
    const QTime time(value[3], value[4], value[5]);
    // Qt would take a bad time as midnight: an invalid date and time that is
    // not null stands for either.
    if (!date.isValid() || !time.isValid())
        return QDateTime(QDate(), QTime(0, 0), Qt::LocalTime);
    return QDateTime(date, time, Qt::LocalTime);
}

bool M130GeneralResponse::checkData(int length)
{
    // The size is compared first, so the two at() calls are not reached with data of another
    // length.
    error = m_data.size() != length || m_data.at(0) != 0x03 || quint8(m_data.at(1)) != m_command;
    return !error;
}

bool M130GeneralResponse::checkShortAnswer()
{
    if (checkData(4) && m_data.at(2) != 0)
        error = true;
    return !error;
}

quint8 M130GeneralResponse::byteAt(int offset) const
{
    return quint8(m_data.at(offset));
}

quint64 M130GeneralResponse::bcdAt(int offset, int width) const
{
    QByteArray bytes = m_data.mid(offset, width);
    std::reverse(bytes.begin(), bytes.end());
    return SysUtils::fromBcd(bytes);
}

quint8 M130GeneralResponse::bcdByte(quint8 value)
{
    // Half-bytes above 9 are not rejected: 0x1A gives 1 * 10 + 10 = 20.
    return quint8((value >> 4) * 10 + (value & 0x0F));
}

QByteArray M130GeneralResponse::textAt(int offset, int width) const
{
    const QByteArray field = m_data.mid(offset, width);
    const int end = field.indexOf('\0');
    return end < 0 ? field : field.left(end);
}
