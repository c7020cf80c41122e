/*
 * Builds the frame that registers one scanned code: the constructor runs buildFrame, which lays
 * out a fixed payload around the BCD code and leaves the framing to the base class.
 */
#include "cashregtransport/m130barcodemessage.h"

#include "sys/sysutils.h"

#include <algorithm>

namespace {

const int codeDigits = 18;
const quint64 largestCode = 999999999999999999ULL;
// One unit, in thousandths.
const quint32 oneUnit = 1000;

} // namespace

M130BarcodeMessage::M130BarcodeMessage(const QString &code, quint8 status)
    : M130GeneralRequest(Barcode)
    , m_code(code)
    , m_status(status)
{
    buildFrame();
}

quint64 M130BarcodeMessage::codeNumber(const QString &code)
{
    bool ok = false;
    const quint64 number = code.toULongLong(&ok, 10);
    return ok && number <= largestCode ? number : 0;
}

QByteArray M130BarcodeMessage::buildFrame()
{
    // After the first build m_data holds a whole frame, so a rebuild has to start from nothing.
    m_data.clear();
    QByteArray code = SysUtils::toBcd(codeNumber(m_code), codeDigits);
    std::reverse(code.begin(), code.end());
    {
        // The block ends the writer, which points at m_data, before the base class replaces those
        // bytes.
        const auto out = stream();
        *out << quint8(0) << m_status << quint16(0);
        out->writeRawData(code.constData(), code.size());
        *out << oneUnit << quint8(0) << quint32(0) << quint8(0);
        out->writeRawData(QByteArray(32, '\0').constData(), 32);
        *out << quint8(0) << quint8(0);
    }
    return M130GeneralRequest::buildFrame();
}
