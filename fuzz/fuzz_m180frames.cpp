// The M180 register's frames: the receive buffer cutting a byte stream into
// frames, and every reader of the register's frames on each of them.

#include "fuzzsupport.h"

#include "cashregtransport/crbarcoderesponse.h"
#include "cashregtransport/crboxcontrolresponse.h"
#include "cashregtransport/crcancelbillresponse.h"
#include "cashregtransport/crclosequeryresponse.h"
#include "cashregtransport/crforceclosebillresponse.h"
#include "cashregtransport/crindicateresponse.h"
#include "cashregtransport/crpingresponse.h"
#include "cashregtransport/crstatequeryresponse.h"
#include "cashregtransport/crwaitpdfresponse.h"
#include "cashregtransport/crwaitqrresponse.h"
#include "cashregtransport/m180framesplitter.h"

#include <cstdlib>

namespace {

void readAll(const QByteArray &bytes)
{
    const CrGeneralResponse general(bytes, 0);
    if (general.frameType() != CashRegMessage::frameTypeOf(bytes))
        std::abort();
    // The transport reads a frame as the class its type names; here every
    // class reads every frame.
    const CrPingResponse ping(general);
    const CrBarcodeResponse barcode(general);
    const CrCloseQueryResponse close(general);
    const CrWaitQrResponse waitQr(general);
    const CrCancelBillResponse cancel(general);
    const CrBoxControlResponse control(general);
    const CrWaitPdfResponse waitPdf(general);
    const CrIndicateResponse indicate(general);
    const CrStateQueryResponse state(general);
    const CrForceCloseBillResponse forceClose(general);
    // Each checks the frame as the general reader did.
    const auto sameCheck = [&](const CrGeneralResponse &response) {
        if (response.hasError() != general.hasError()
            || response.frameType() != general.frameType())
            std::abort();
    };
    sameCheck(ping);
    sameCheck(barcode);
    sameCheck(close);
    sameCheck(waitQr);
    sameCheck(cancel);
    sameCheck(control);
    sameCheck(waitPdf);
    sameCheck(indicate);
    sameCheck(state);
    sameCheck(forceClose);
    // Dates are valid or null, never half made.
    if (!ping.crDate().isNull() && !ping.crDate().isValid())
        std::abort();
    if (!close.crDate().isNull() && !close.crDate().isValid())
        std::abort();
    if (barcode.text().size() > 24)
        std::abort();
}

// Cuts the stream into reads of the sizes the first bytes give, as a serial
// line would; the frames and the tail must add up to the stream.
void split(const QByteArray &stream, const QByteArray &cuts, M180FrameSplitter::Direction direction)
{
    const bool fromRegister = direction == M180FrameSplitter::FromRegister;
    M180FrameSplitter splitter(direction);
    QByteArray joined;
    QByteArray skipped;
    int emptyFrames = 0;
    int position = 0;
    int cut = 0;
    while (position < stream.size()) {
        const int size = cuts.isEmpty() ? stream.size() : 1 + quint8(cuts.at(cut++ % cuts.size()));
        splitter.append(stream.mid(position, size));
        position += size;
        skipped += splitter.takeSkipped();
        while (splitter.hasFrame()) {
            const QByteArray frame = splitter.takeFrame();
            if (M180FrameSplitter::frameSize(frame, 0, direction) != frame.size())
                std::abort();
            if (fromRegister) {
                if (!M180FrameSplitter::mayStartRegisterFrame(frame))
                    std::abort();
                emptyFrames += frame.size() == CashRegMessage::HeadSize ? 1 : 0;
                readAll(frame);
            }
            joined += frame;
        }
    }
    // Every byte is in a frame, skipped or in the tail; from the register,
    // an empty frame's sum byte may go with it.
    const int unaccounted
        = stream.size() - joined.size() - skipped.size() - splitter.partial().size();
    if (unaccounted < 0 || unaccounted > (fromRegister ? emptyFrames : 0))
        std::abort();
    if (!fromRegister && joined + splitter.partial() != stream)
        std::abort();
    if (!splitter.dropPartial().isEmpty() && splitter.hasPartial())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    readAll(input);
    // The first byte says how many of the next ones give the read sizes.
    const int cutCount = input.isEmpty() ? 0 : quint8(input.at(0)) % 8;
    const QByteArray cuts = input.mid(1, cutCount);
    const QByteArray stream = input.mid(1 + cutCount);
    split(stream, cuts, M180FrameSplitter::FromRegister);
    split(stream, cuts, M180FrameSplitter::ToRegister);

    // The frame of one type leaves the others in order.
    M180FrameSplitter splitter;
    splitter.append(stream);
    const int before = splitter.size();
    const QByteArray taken = splitter.takeFrame(CrWaitQrResponse::TypeCode);
    if (splitter.size() + taken.size() != before)
        std::abort();
    return 0;
}
