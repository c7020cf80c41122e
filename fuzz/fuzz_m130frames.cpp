// The M130 register's bytes as the link reads them (control frames, stuffed
// data frames with their check bytes), then every answer reader on the data.

#include "fuzzsupport.h"

#include "cashregtransport/m130barcoderesponse.h"
#include "cashregtransport/m130cancelbillresponse.h"
#include "cashregtransport/m130closequeryresponse.h"
#include "cashregtransport/m130indicateresponse.h"
#include "cashregtransport/m130link.h"
#include "cashregtransport/m130pingresponse.h"
#include "cashregtransport/m130waitqrresponse.h"
#include "interfaces/abstractinterface.h"

#include <cstdlib>

namespace {

// A register line in memory: reads take from the input, writes are dropped.
class MemoryChannel : public AbstractInterface
{
public:
    // open() is empty here, so the constructor itself marks the channel as open.
    explicit MemoryChannel(const QByteArray &input)
        : m_input(input)
    {
        opened = true;
    }

    void prepare() override { }
    void open(AbstractSettings *) override { }
    void close() override { opened = false; }
    void flush() override { }
    QString typeName() override { return QStringLiteral("memory"); }
    QString portName() override { return QStringLiteral("memory"); }
    void write(const QByteArray &) override { }
    // Never blocks: the argument is ignored, and a used-up input looks like a silent line.
    bool waitForData(const int &) override { return !m_input.isEmpty(); }
    QByteArray readAll() override { return read(0xFFFF); }
    // Takes at most maxSize bytes off the front, so no byte is read twice: with 5 bytes left,
    // read(3) gives 3, the next gives 2, and then the array is empty.
    QByteArray read(quint16 maxSize) override
    {
        const QByteArray taken = m_input.left(maxSize);
        m_input.remove(0, taken.size());
        return taken;
    }

    int left() const { return m_input.size(); }

private:
    QByteArray m_input;
};

// Reads the same bytes as every kind of answer, whichever they really are; the results are
// dropped, as only the reading itself is tried.
void readAnswers(const QByteArray &data)
{
    const M130GeneralResponse general(data, 0);
    M130PingResponse(data).crDate();
    M130BarcodeResponse(general).text();
    M130CloseQueryResponse(general).crDate();
    M130WaitQrResponse(general).block();
    M130IndicateResponse(data).hasError();
    M130CancelBillResponse(data).hasError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No more bytes can arrive than the channel holds, so waiting would only slow each run. The
    // waits are static and hold for every link.
    M130Link::waits = M130Link::Waits{0, 0, 0, 0, 0, 0};
    const QByteArray input = Fuzz::bytes(data, size);
    readAnswers(input);

    MemoryChannel channel(input);
    M130Link link(&channel);
    // A register may send several messages in a row.
    while (channel.left() > 0) {
        const int before = channel.left();
        QByteArray out;
        const int result
            = link.waitDataFromKKM(M130RegMessage::linkAddress, M130Link::maxDataLength, out);
        // Data never exceeds maxDataLength, and any result other than Ok must leave out empty.
        if (out.size() > M130Link::maxDataLength || (result != M130Link::Ok && !out.isEmpty()))
            std::abort();
        if (result == M130Link::Ok)
            readAnswers(out);
        // A call that took no byte would meet the same input again, and the loop might never end.
        if (channel.left() == before)
            break;
    }
    return 0;
}
