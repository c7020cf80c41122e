// The M180 transport's receive step: whatever the register sends, cut into
// reads anywhere, goes through the buffer, the splitter and the handling of
// every frame. The channel stays closed, so every answer goes nowhere.

#include "fuzzsupport.h"

#include "cashregtransport/m180regtransport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    // The first byte: how many of the next bytes give the read sizes (low
    // three bits), whether a tail is stale at once, whether the core has
    // answered the cheque (so the QR blocks have a symbol to send).
    const quint8 control = input.isEmpty() ? 0 : quint8(input.at(0));
    const int cutCount = control & 7;
    const QByteArray cuts = input.mid(1, cutCount);
    const QByteArray stream = input.mid(1 + cutCount);

    CashboxSettings settings;
    settings.type = CashboxSettings::M_180;
    M180RegTransport transport(settings);
    M180RegTransport::Timing timing = transport.timing();
    timing.staleTailMs = (control & 8) ? 0 : 60000;
    transport.setTiming(timing);
    if (control & 16)
        transport.closeBill(1, QStringLiteral("https://check.egais.ru?id=1"),
                            QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    if (transport.isOpen())
        std::abort();

    int position = 0;
    int cut = 0;
    while (position < stream.size()) {
        const int read = cuts.isEmpty() ? stream.size() : 1 + quint8(cuts.at(cut++ % cuts.size()));
        transport.receive(stream.mid(position, read));
        position += read;
    }
    // An empty read, as a pass with nothing to read makes.
    transport.receive(QByteArray());
    return 0;
}
